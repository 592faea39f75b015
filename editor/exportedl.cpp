/*
 * Turns the shot model into the text of an edit decision list, in one pass over the shots and
 * without changing the model. A shot becomes a cut or, where its top layer ramps into or out of a
 * neighbouring shot's picture, a dissolve. The lambdas share one running event number and the reel
 * last shown, so the shots must be visited in order. Record positions stay in edit steps until an
 * event line is formatted; there the model places them on timeline frames and EdlTimecode turns
 * these into text.
 */
#include "editor/exportedl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using TLayer = TShotModel::TLayer;
using TLook = TShotModel::TLook;
using TRect = TShotModel::TRect;
using TShot = TShotModel::TShot;
using TSource = TShotModel::TSource;

// A negative camera is black, whatever ax says. The name is cut to the eight characters of the
// reel column, which leaves five digits after CAM.
std::string Reel(int32_t camera, bool ax = false)
{
    if (camera < 0)
        return "BL";
    if (ax)
        return "AX";
    std::string reel = "CAM" + std::to_string(camera);
    return reel.substr(0, 8);
}

}  // namespace

std::string EdlTimecode(int64_t frame, int fps)
{
    // Zero or less falls back to 25 frames a second before the rate is built.
    if (fps <= 0)
        fps = 25;
    return EdlTimecode(frame, TShotModel::TRate{fps, 1, false});
}

std::string EdlTimecode(int64_t frame, const TShotModel::TRate& rate)
{
    // Timecode counts whole frames a second: 30 for 29.97, 24 for 23.976.
    const int64_t fps = std::max<int64_t>(1, (rate.Num + rate.Den - 1) / rate.Den);
    // Clamping comes first because the remainders below would turn negative for a frame before the
    // start.
    frame = std::max<int64_t>(frame, 0);
    if (rate.Drop) {
        // Drop frame: the numbers :00 and :01 (twice as many at 59.94) are left out of every
        // minute but each tenth, so that the timecode keeps to the clock.
        const int64_t drop = fps / 15;
        // At 30 a second drop is 2, a block of ten minutes has 18000 - 18 = 17982 frames and a
        // minute that drops has 1798. Frame 1799 stays and reads 00:00:59;29; frame 1800 gives 2 *
        // ((1800 - 2) / 1798) = 2, becomes 1802 and reads 00:01:00;02.
        const int64_t per_ten = fps * 600 - 9 * drop, per_minute = fps * 60 - drop;
        const int64_t tens = frame / per_ten, rest = frame % per_ten;
        // The first minute of a block keeps all its numbers, so the first drop comes when rest
        // reaches drop + per_minute. Frame 17982 has tens 1 and rest 0, gains 18 and reads
        // 00:10:00;00.
        frame += 9 * drop * tens + (rest > drop ? drop * ((rest - drop) / per_minute) : 0);
    }
    const int64_t f = frame % fps, seconds = frame / fps;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld",
                  static_cast<long long>(seconds / 3600 % 100), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), rate.Drop ? ';' : ':', static_cast<long long>(f));
    return text;
}

std::string WriteEdl(const TShotModel& model)
{
    const TShotModel::TSettings& settings = model.Settings();
    const std::vector<TShot>& shots = model.Shots();
    const TShotModel::TRate& rate = settings.Rate;
    const bool ax = settings.AxReels;
    std::string title = settings.Title.empty() ? "MONTAVO" : settings.Title;
    // A line break in the title would start a line of its own in the list, so control characters
    // become spaces.
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::string out = "TITLE: " + title + "\nFCM: " + (rate.Drop ? "DROP FRAME" : "NON-DROP FRAME") + "\n";
    {
        std::string said = TShotModel::RateText(rate);
        for (char& c : said)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        char line[200];
        std::snprintf(line, sizeof line,
                      "* FRAME RATE %s; THE EDIT'S STEPS OF %d MS PLACED ON THE NEAREST FRAME "
                      "(EDGES MOVED BY %.1f MS AT MOST, NEVER ADDING UP)\n",
                      said.c_str(), int(settings.StepMs), model.RoundingMs());
        out += line;
    }
    out += "\n";
    auto tc = [&](int64_t frame) { return EdlTimecode(frame, rate); };
    auto rec = [&](int64_t step) { return model.TimelineFrame(step); };

    // The shot's reel: the camera of its bottom layer, black without one.
    auto reel_of = [](const TShot& shot) {
        // The first key decides the reel for the whole shot. A colour layer has a negative camera
        // and gives -1, as an empty look does, so both end up on the black reel.
        const TLook& look = shot.Keys.front().second;
        return look.Layers.empty() || look.Layers[0].Camera < 0 ? -1 : look.Layers[0].Camera;
    };
    auto source_in = [&](int32_t camera, int64_t frame) -> int64_t {
        // Black and cameras the model does not know have no source time, so their events start at
        // frame 0.
        const TSource* source = camera >= 0 ? model.Find(camera) : nullptr;
        return source ? model.TimelineSourceFrame(*source, frame) : 0;
    };
    // Source and record times in the timeline's frames; rec_in and rec_out are steps.
    auto event_line = [&](int number, int32_t camera, const std::string& kind, int64_t src_in,
                          int64_t src_out, int64_t rec_in, int64_t rec_out, const char* channel = "V") {
        char line[200];
        std::snprintf(line, sizeof line, "%03d  %-8s %-5s %-8s %s %s %s %s\n", number,
                      Reel(camera, ax).c_str(), channel, kind.c_str(), tc(src_in).c_str(),
                      tc(src_out).c_str(), tc(rec(rec_in)).c_str(), tc(rec(rec_out)).c_str());
        return std::string(line);
    };
    // Frames on the timeline from step first to step end.
    auto span = [&](int64_t first, int64_t end) { return rec(end) - rec(first); };
    // A dissolve's length has three digits.
    auto dissolve = [](int64_t frames) {
        // Seven frames give "D    007", which fills the eight characters of the kind column; a
        // longer dissolve than 999 frames is written as 999.
        const std::string digits = std::to_string(std::clamp<int64_t>(frames, 0, 999));
        return "D    " + std::string(3 - digits.size(), '0') + digits;
    };
    auto clip_name = [&](int32_t camera) {
        const TSource* source = camera >= 0 ? model.Find(camera) : nullptr;
        if (!source || source->Path.empty())
            return std::string();
        const size_t slash = source->Path.find_last_of('/');
        return "* FROM CLIP NAME: " + source->Path.substr(slash == std::string::npos ? 0 : slash + 1) + "\n";
    };
    auto comments = [&](const TShot& shot) {
        std::string text;
        std::vector<std::string> said;
        auto say = [&](const std::string& line) {
            // A shot with many keys would repeat the same remark at each of them, so a line is
            // kept once per shot, in the order first met.
            if (std::find(said.begin(), said.end(), line) == said.end()) {
                said.push_back(line);
                text += "* " + line + "\n";
            }
        };
        for (const auto& [frame, look] : shot.Keys) {
            for (size_t i = 0; i < look.Layers.size(); ++i) {
                const TLayer& l = look.Layers[i];
                if (i == 0 && !(l.Window == TRect{} && l.Place == TRect{}))
                    say("EFFECT: ZOOM OR CROP OF " + Reel(l.Camera));
                if (l.Mirror)
                    say("EFFECT: MIRRORED " + Reel(l.Camera));
                if (l.Rectified)
                    say("EFFECT: RECTIFIED BOARD OF " + Reel(l.Camera));
                if (i > 0 && l.Camera >= 0 && !(l.Place == TRect{}))
                    say("EFFECT: PICTURE IN PICTURE OF " + Reel(l.Camera));
                else if (i > 0 && l.Camera >= 0)
                    say("EFFECT: MIX WITH " + Reel(l.Camera));
                else if (i > 0)
                    say("EFFECT: FADE TO " + TShotModel::ColourHex(l.Colour));
            }
            for (const TEffectText::TLine& line : look.Texts) {
                std::string t = line.Text;
                for (char& c : t)
                    if (static_cast<unsigned char>(c) < 0x20)
                        c = ' ';
                say("TEXT: " + t);
            }
            for (const std::string& note : look.Notes)
                say("NOTE: " + note);
        }
        return text;
    };
    // The opacity of a shot's top colour or camera layer, first and last.
    auto top_ramp = [](const TShot& shot, int32_t& camera, double& from, double& to) {
        const TLook& first = shot.Keys.front().second;
        // Only a full-frame layer over another one can be a ramp; with fewer layers, or an inset
        // on top, the result is false and the outputs stay unset. The end opacity comes from the
        // last key, which must have a layer too.
        if (first.Layers.size() < 2)
            return false;
        const TLayer& top = first.Layers.back();
        if (!(top.Place == TRect{}))
            return false;
        camera = top.Camera;
        from = top.Opacity;
        to = shot.Keys.back().second.Layers.back().Opacity;
        return true;
    };

    int number = 0;
    // -2 is neither a camera nor black (-1), so the first shot cannot be taken for a dissolve out
    // of an earlier one.
    int32_t previous_reel = -2;
    // A cut to reel out_of at the shot's first step and a dissolve from it into reel into over
    // the shot, into's event running on to step end.
    auto dissolve_event = [&](int32_t out_of, int32_t into, const TShot& shot, int64_t end) {
        // Both lines carry the same number: a dissolve is stated as a cut of no length to the
        // outgoing reel, followed by the incoming reel with the length of the transition.
        ++number;
        out += event_line(number, out_of, "C", source_in(out_of, shot.First), source_in(out_of, shot.First),
                          shot.First, shot.First);
        const int64_t in = source_in(into, shot.First);
        out += event_line(number, into, dissolve(span(shot.First, shot.End)), in, in + span(shot.First, end),
                          shot.First, end);
        out += "* DISSOLVE FROM " + Reel(out_of) + " TO " + Reel(into) + "\n";
        out += clip_name(into);
        previous_reel = into;
    };
    for (size_t i = 0; i < shots.size(); ++i) {
        const TShot& shot = shots[i];
        const int32_t reel = reel_of(shot);
        int32_t top = 0;
        double from = 0, to = 0;
        const bool ramp = top_ramp(shot, top, from, to);
        // Into the next shot: the top layer rises to what the next shot shows.
        if (ramp && from < to && to >= 0.5 && i + 1 < shots.size() && reel_of(shots[i + 1]) == top) {
            // Say camera 2 rises from 0.1 to 0.9 over camera 1 in steps 100 to 110 and is the next
            // shot's reel up to step 200. One event for camera 2 then runs from 100 to 200, with a
            // dissolve as long as steps 100 to 110. That uses up the next shot, so i moves past
            // it.
            const TShot& next = shots[i + 1];
            dissolve_event(reel, top, shot, next.End);
            out += comments(shot) + comments(next);
            ++i;
            continue;
        }
        // Out of the previous shot: the top layer falls away from what it showed.
        if (ramp && from > to && from >= 0.5 && top == previous_reel && number > 0) {
            // The roles are swapped here: the falling top layer is the outgoing reel and the
            // bottom layer comes in. The test against previous_reel is needed because a dissolve
            // can only leave a picture the list was already showing.
            dissolve_event(top, reel, shot, shot.End);
            out += comments(shot);
            continue;
        }
        ++number;
        if (span(shot.First, shot.End) <= 0)
            continue;  // shorter than a frame of the timeline
        const int64_t in = source_in(reel, shot.First);
        out += event_line(number, reel, "C", in, in + span(shot.First, shot.End), shot.First, shot.End);
        out += clip_name(reel) + comments(shot);
        previous_reel = reel;
    }
    // The sound is one source's throughout, as the render plays it: one event on both audio
    // channels beside the pictures' events.
    const TSource* sound = model.Sound();
    if (sound && settings.Frames > 0) {
        // The sound takes the next number and runs from step 0 to settings.Frames, which counts
        // steps and becomes frames in span and event_line like the edge of a shot.
        ++number;
        const int64_t in = model.TimelineSourceFrame(*sound, 0);
        out += "\n" + event_line(number, sound->Camera, "C", in, in + span(0, settings.Frames), 0,
                                 settings.Frames, "AA");
        const size_t slash = sound->Path.find_last_of('/');
        out += "* FROM CLIP NAME: " + sound->Path.substr(slash == std::string::npos ? 0 : slash + 1) + "\n";
        out += "* SOUND: " + Reel(sound->Camera) + " THROUGHOUT (NOT CUT)\n";
    }
    return out;
}
