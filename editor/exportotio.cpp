/*
 * Builds an OpenTimelineIO document as one JSON string by joining text fragments, without a JSON
 * library. WriteOtio goes through the shots once per layer index to make the video tracks, adds an
 * audio track when the model has a sound source, then wraps the tracks in a stack and a timeline.
 * The writer class nests its results: Time feeds Range, and Range feeds Item, which frames gaps,
 * clips, tracks and the stack alike. Positions are whole timeline frames, and the times share one
 * rate taken from the settings.
 */
#include "editor/exportotio.h"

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

// The loop variable is unsigned, so bytes from 0x80 up are not mistaken for control characters and
// pass through unchanged: UTF-8 text stays UTF-8.
std::string Json(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string Number(double value)
{
    // JSON has no notation for NaN or infinity, so both are written as 0.0.
    if (!std::isfinite(value))
        value = 0;
    char text[48];
    // Seventeen significant digits bring the same double back when read. A rate of 25 prints as
    // "25" and leaves this function as "25.0".
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string out = text;
    // JSON readers that tell integers from reals read a rate as a real.
    if (out.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return out;
}

// A percent-encoded file URL of an absolute path.
std::string FileUrl(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            // The high four bits pick the first digit and the low four the second, so a space
            // (0x20) becomes %20. Multi-byte characters are encoded byte by byte.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Keeps a reference to the model, so it must not outlive it. The rate is the settings' fraction as
// a real: 30000 over 1001 gives about 29.97.
class TWriter {
public:
    explicit TWriter(const TShotModel& model)
        : model_(model), rate_(double(model.Settings().Rate.Num) / double(model.Settings().Rate.Den))
    {
    }

    std::string Time(int64_t frames) const
    {
        return "{\"OTIO_SCHEMA\": \"RationalTime.1\", \"rate\": " + Number(rate_) +
               ", \"value\": " + Number(double(frames)) + "}";
    }
    std::string Range(int64_t start, int64_t duration) const
    {
        return "{\"OTIO_SCHEMA\": \"TimeRange.1\", \"duration\": " + Time(duration) +
               ", \"start_time\": " + Time(start) + "}";
    }
    // The common fields of every item, after its own.
    std::string Item(const std::string& schema, const std::string& name, const std::string& own,
                     const std::string& effects, const std::string& markers,
                     const std::string& metadata, const std::string& range) const
    {
        // The own fields are pasted straight before "effects", so a non-empty text must end in a
        // comma. Effects, markers and metadata come without their brackets, while range is a
        // complete JSON value, "null" included. Only the name is escaped here.
        return "{\"OTIO_SCHEMA\": \"" + schema + "\", " + own + "\"effects\": [" + effects +
               "], \"enabled\": true, \"markers\": [" + markers + "], \"metadata\": {" + metadata +
               "}, \"name\": " + Json(name) + ", \"source_range\": " + range + "}";
    }
    std::string Gap(int64_t frames, const std::string& metadata = {}) const
    {
        return Item("Gap.1", "", "", "", "", metadata, Range(0, frames));
    }
    std::string Reference(const TSource& source) const
    {
        // The whole file, in the timeline's frames.
        std::string available = "null";
        // Without a rate or a length the available range stays null, which leaves the extent of
        // the media unknown.
        if (source.Rate > 0 && source.Length > 0) {
            const double seconds = double(source.Length) * source.Scale / source.Rate;
            // For example, 250 source frames at rate 25 and scale 1 last 10 seconds, or 300 frames
            // of a timeline at 30. The floor drops a partial last frame, and the small addend
            // keeps a product such as 299.9999999 from losing a whole one.
            available = Range(0, int64_t(std::floor(seconds * rate_ + 1e-6)));
        }
        const size_t slash = source.Path.find_last_of('/');
        return "{\"OTIO_SCHEMA\": \"ExternalReference.1\", \"available_range\": " + available +
               ", \"metadata\": {}, \"name\": " +
               Json(source.Path.substr(slash == std::string::npos ? 0 : slash + 1)) +
               ", \"target_url\": " + Json(FileUrl(source.Path)) + "}";
    }
    static std::string Rect(const TRect& r)
    {
        return "[" + Number(r.X0) + ", " + Number(r.Y0) + ", " + Number(r.X1) + ", " + Number(r.Y1) + "]";
    }
    static std::string Effect(const std::string& name, const std::string& metadata)
    {
        // The details go under "montavo" in the metadata; an empty text gives an empty object
        // there.
        return "{\"OTIO_SCHEMA\": \"Effect.1\", \"effect_name\": " + Json(name) +
               ", \"metadata\": {\"montavo\": {" + metadata + "}}, \"name\": " + Json(name) + "}";
    }

    // One layer of a shot as a clip, or a gap where it shows no camera.
    std::string Layer(const TShot& shot, size_t index, int64_t frames) const
    {
        // The first key decides camera, colour, mirroring and corners for the whole shot; later
        // keys contribute only window, place and opacity. A shot therefore needs at least one key,
        // and each key's look needs a layer at this index.
        const TLayer& layer = shot.Keys.front().second.Layers[index];
        const TSource* source = layer.Camera >= 0 ? model_.Find(layer.Camera) : nullptr;
        // Keys: where the layer's window, place and opacity change within the shot.
        std::string keys;
        // Key frames count from the start of the shot: a change at timeline frame 130 in a shot
        // that begins at 100 is written as 30.
        for (const auto& [step, look] : shot.Keys) {
            const TLayer& l = look.Layers[index];
            keys += std::string(keys.empty() ? "" : ", ") + "{\"frame\": " +
                    std::to_string(model_.TimelineFrame(step) - model_.TimelineFrame(shot.First)) +
                    ", \"window\": " + Rect(l.Window) + ", \"place\": " + Rect(l.Place) +
                    ", \"opacity\": " + Number(l.Opacity) + "}";
        }
        const std::string metadata = "\"montavo\": {\"camera\": " + std::to_string(layer.Camera) +
                                     ", \"keys\": [" + keys + "]}";
        // The gap has the length the clip would have had, so what follows on the track keeps its
        // position.
        if (!source || source->Path.empty())
            return Gap(frames, "\"montavo\": {\"colour\": " + Json(TShotModel::ColourHex(layer.Colour)) +
                                   ", \"opacity\": " + Number(layer.Opacity) + "}");
        std::string effects;
        auto add = [&](const std::string& effect) { effects += (effects.empty() ? "" : ", ") + effect; };
        if (layer.Mirror)
            add(Effect("Mirror", ""));
        if (layer.Rectified) {
            std::string corners;
            for (double c : layer.Corners)
                corners += (corners.empty() ? "" : ", ") + Number(c);
            add(Effect("Corner pin", "\"board\": [" + corners + "]"));
        }
        // One key that departs from the default rectangle is enough, so a shot that starts plain
        // and zooms later gets the effect too. The effect holds the first key's rectangles; the
        // changes are in the clip's keys.
        bool moves = false;
        for (const auto& [step, look] : shot.Keys)
            moves = moves || !(look.Layers[index].Window == TRect{}) || !(look.Layers[index].Place == TRect{});
        if (moves)
            add(Effect(index == 0 ? "Zoom" : "Picture in picture", "\"window\": " + Rect(layer.Window) +
                                                                      ", \"place\": " + Rect(layer.Place)));
        // The range starts where the source stands at the shot's first step and lasts as long as
        // the shot does on the timeline.
        const int64_t in = model_.TimelineSourceFrame(*source, shot.First);
        return Item("Clip.1", "Camera " + std::to_string(layer.Camera),
                    "\"media_reference\": " + Reference(*source) + ", ", effects, "", metadata,
                    Range(in, frames));
    }

private:
    const TShotModel& model_;
    double rate_;
};

// A decision said in a line: its pairs.
std::string Said(const TParameters& output)
{
    // Pairs a=1 and b=2 give "a=1, b=2". Nothing is escaped here, so the result must go through
    // Json before it is written.
    std::string text;
    for (const auto& pair : output)
        text += (text.empty() ? "" : ", ") + pair.Name + "=" + pair.Value;
    return text;
}

}  // namespace

std::string WriteOtio(const TShotModel& model)
{
    const TShotModel::TSettings& settings = model.Settings();
    const std::vector<TShot>& shots = model.Shots();
    const TWriter w(model);
    const int64_t length = model.TimelineLength();

    // Starting at one gives a model without shots its "Shots" track all the same, and with it a
    // place for the decision markers.
    size_t layers = 1;
    for (const TShot& shot : shots)
        layers = std::max(layers, shot.Keys.front().second.Layers.size());

    std::vector<std::string> tracks;
    for (size_t index = 0; index < layers; ++index) {
        std::string children;
        // Frames owed to this track by shots that lack the layer. Neighbouring ones merge: shots
        // of 50 and 30 frames without it give a single gap of 80.
        int64_t gap = 0;
        auto add = [&](const std::string& child) { children += (children.empty() ? "\n      " : ",\n      ") + child; };
        auto flush = [&] {
            if (gap > 0)
                add(w.Gap(gap));
            gap = 0;
        };
        for (const TShot& shot : shots) {
            // The length is the difference of two converted positions, not a converted duration,
            // so rounding cannot add up from shot to shot. A shot that reaches no new frame has
            // length 0 and is left out.
            const int64_t frames = model.TimelineFrame(shot.End) - model.TimelineFrame(shot.First);
            if (frames <= 0)
                continue;
            if (index >= shot.Keys.front().second.Layers.size()) {
                gap += frames;
                continue;
            }
            // The owed gap has to go in before the clip, or the clip would move to an earlier
            // time.
            flush();
            add(w.Layer(shot, index, frames));
        }
        // A gap at the end keeps this track as long as the others.
        flush();
        // Each decision as a marker on the shots' track, at the frame it is first shown.
        std::string markers;
        if (index == 0)
            for (const TShotModel::TShown& decision : model.Decisions()) {
                const std::string said = Said(decision.Output);
                // The marked range has duration 0: it marks a moment. The time in milliseconds is
                // kept in the metadata, because the frame number is coarser than the step.
                markers += std::string(markers.empty() ? "\n      " : ",\n      ") +
                           "{\"OTIO_SCHEMA\": \"Marker.2\", \"color\": \"GREEN\", \"comment\": " +
                           Json(said) + ", \"marked_range\": " +
                           w.Range(model.TimelineFrame(decision.Step), 0) +
                           ", \"metadata\": {\"montavo\": {\"time_ms\": " +
                           std::to_string(decision.Step * settings.StepMs) + "}}, \"name\": " +
                           Json("Decision: " + said) + "}";
            }
        // Further layers are numbered from two, so index 1 becomes "V2". A null range means the
        // whole track.
        tracks.push_back(w.Item("Track.1", index == 0 ? "Shots" : "V" + std::to_string(index + 1),
                                "\"children\": [" + children + "], \"kind\": \"Video\", ", "", markers,
                                "", "null"));
    }
    // The sound is a single clip under the whole timeline, not cut at the shots; an empty timeline
    // gets no audio track.
    if (const TSource* sound = model.Sound(); sound && length > 0) {
        const int64_t in = model.TimelineSourceFrame(*sound, 0);
        const std::string clip = w.Item("Clip.1", "Sound of camera " + std::to_string(sound->Camera),
                                        "\"media_reference\": " + w.Reference(*sound) + ", ", "", "",
                                        "", w.Range(in, length));
        tracks.push_back(w.Item("Track.1", "Sound", "\"children\": [\n      " + clip + "], \"kind\": \"Audio\", ",
                                "", "", "", "null"));
    }
    std::string stack;
    for (const std::string& track : tracks)
        stack += (stack.empty() ? "\n    " : ",\n    ") + track;
    const std::string title = settings.Title.empty() ? "Montavo" : settings.Title;
    return "{\"OTIO_SCHEMA\": \"Timeline.1\",\n \"global_start_time\": " + w.Time(0) +
           ",\n \"metadata\": {\"montavo\": {\"step_ms\": " + std::to_string(settings.StepMs) +
           ", \"width\": " + std::to_string(settings.OutputWidth) + ", \"height\": " +
           std::to_string(settings.OutputHeight) + "}},\n \"name\": " + Json(title) +
           ",\n \"tracks\": " +
           w.Item("Stack.1", "tracks", "\"children\": [" + stack + "], ", "", "", "", "null") + "}\n";
}
