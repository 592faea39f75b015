/*
 * Turns a list of timed output descriptions into shots with keyframes, and converts between steps,
 * source frames and timeline frames. Build places the decisions on steps, splits the edit where a
 * decision begins or a source ends, and has Describe read each stretch into layers. AddKey then
 * extends the last shot, adds a key to it or opens a new one. The stored video stack passes from
 * stretch to stretch, so they must be described in time order. The settings are completed in the
 * constructor, and the conversions divide by them.
 */
#include "editor/shotmodel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>

#include "editor/editor.h"
#include "editor/shotgeometry.h"
#include "imaging/effect.h"
#include "imaging/effectbasic.h"
#include "imaging/effectcrop.h"
#include "imaging/effectfade.h"
#include "imaging/effecthmirror.h"
#include "imaging/effectmix.h"
#include "imaging/effectperspective.h"
#include "imaging/effectpip.h"
#include "imaging/effectstack.h"
#include "imaging/effectzoom.h"
#include "platform/textcase.h"

namespace {

using TLayer = TShotModel::TLayer;
using TLayers = std::vector<TLayer>;
using TRect = TShotModel::TRect;
using shotgeometry::ClipLayer;
using shotgeometry::MapLayers;

// Compares what keyframes cannot change. Windows, places and opacities are left out on purpose: a
// difference in those becomes a key inside the shot, while a difference found here starts a new
// shot. Layers are compared by position, so the same cameras in another order are another shape.
bool SameShape(const TShotModel::TLook& a, const TShotModel::TLook& b)
{
    if (a.Layers.size() != b.Layers.size() || a.Notes != b.Notes || a.Texts.size() != b.Texts.size())
        return false;
    for (size_t i = 0; i < a.Layers.size(); ++i) {
        const TLayer &x = a.Layers[i], &y = b.Layers[i];
        if (x.Camera != y.Camera || x.Colour != y.Colour || x.Mirror != y.Mirror ||
            x.Rectified != y.Rectified || x.Corners != y.Corners)
            return false;
    }
    for (size_t i = 0; i < a.Texts.size(); ++i) {
        const TEffectText::TLine &x = a.Texts[i], &y = b.Texts[i];
        if (x.Text != y.Text || x.FontName != y.FontName || x.PositionX != y.PositionX ||
            x.PositionY != y.PositionY || x.Horizontal != y.Horizontal ||
            x.Vertical != y.Vertical || x.Size != y.Size || x.Color != y.Color)
            return false;
    }
    return true;
}

// With the shape equal, comparing whole layers adds the windows, places and opacities.
bool SameLook(const TShotModel::TLook& a, const TShotModel::TLook& b)
{
    return SameShape(a, b) && a.Layers == b.Layers;
}

}  // namespace

TShotModel::TShotModel(std::vector<TSource> sources, TSettings settings)
    : sources_(std::move(sources)), settings_(std::move(settings))
{
    // The order of these defaults matters: the step is needed by ChooseRate below, and the output
    // size falls back on the frame size, which has to be positive by then.
    if (settings_.StepMs <= 0)
        settings_.StepMs = 40;
    if (settings_.FrameWidth <= 0 || settings_.FrameHeight <= 0) {
        settings_.FrameWidth = std::max(settings_.FrameWidth, 1);
        settings_.FrameHeight = std::max(settings_.FrameHeight, 1);
    }
    if (settings_.OutputWidth <= 0)
        settings_.OutputWidth = settings_.FrameWidth;
    if (settings_.OutputHeight <= 0)
        settings_.OutputHeight = settings_.FrameHeight;
    if (settings_.Rate.Num <= 0 || settings_.Rate.Den <= 0)
        settings_.Rate = ChooseRate(sources_, settings_.StepMs);
}

namespace {

// The rates editors and EDLs offer, lowest first.
constexpr TShotModel::TRate kStandardRates[] = {
    {24000, 1001, false}, {24, 1, false}, {25, 1, false}, {30000, 1001, true}, {30, 1, false},
    {50, 1, false},       {60000, 1001, true}, {60, 1, false}};

double Fps(const TShotModel::TRate& rate) { return double(rate.Num) / double(rate.Den); }

// The distance is the logarithm of the ratio, so half the rate is as far off as double the rate. A
// tie keeps the lower rate, as the table is in rising order and the comparison is strict. Expects
// fps above 0.
TShotModel::TRate NearestStandard(double fps)
{
    TShotModel::TRate best = kStandardRates[0];
    for (const TShotModel::TRate& rate : kStandardRates)
        if (std::abs(std::log(Fps(rate) / fps)) < std::abs(std::log(Fps(best) / fps)))
            best = rate;
    return best;
}

}  // namespace

TShotModel::TRate TShotModel::ChooseRate(const std::vector<TSource>& sources, int32_t step_ms)
{
    for (const TSource& source : sources) {
        // Sources that are no file, or have no usable rate, do not decide; the first one that
        // passes does.
        if (!source.Video || source.Path.empty() || source.Rate == 0 || source.Scale == 0)
            continue;
        // A source of 2997/100 is within the tolerance of 30000/1001 and takes that exact
        // fraction. One of 1500/100 is far from its nearest standard rate and is kept, reduced by
        // the common divisor to 15/1.
        const double fps = double(source.Rate) / double(source.Scale);
        const TRate standard = NearestStandard(fps);
        // 0.2 %: containers round 30000/1001 in many ways.
        if (std::abs(Fps(standard) / fps - 1) < 0.002)
            return standard;
        const int64_t g = std::gcd(int64_t(source.Rate), int64_t(source.Scale));
        return {int64_t(source.Rate) / g, int64_t(source.Scale) / g, false};
    }
    // No source decides, so a step of 40 ms gives 1000 / 40 = 25 frames per second. The maximum
    // keeps the divisor above 0.
    return NearestStandard(1000.0 / std::max(1, step_ms));
}

TShotModel::TRate TShotModel::ParseRate(std::string_view text)
{
    std::string t(text);
    for (char& c : t)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    bool drop = true, said = false;
    // The longer suffix has to be tried first: "29.97ndf" also ends in "df", and cutting just that
    // would leave "29.97n". A text that is nothing but a suffix is not cut and fails as a number
    // below.
    for (const char* suffix : {"ndf", "df"}) {
        const std::string s = suffix;
        if (t.size() > s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0) {
            drop = s == "df";
            said = true;
            t.erase(t.size() - s.size());
            break;
        }
    }
    TRate rate;
    const size_t slash = t.find('/');
    char* end = nullptr;
    if (slash != std::string::npos) {
        const long long num = std::strtoll(t.c_str(), &end, 10);
        // The number must end right at the slash. An empty numerator passes here as 0 and is
        // refused with the range check below, as is an empty denominator.
        if (end != t.c_str() + slash)
            return {};
        const long long den = std::strtoll(t.c_str() + slash + 1, &end, 10);
        if (*end || num <= 0 || den <= 0 || num > 1000000 || den > 1000000)
            return {};
        rate = {num, den, false};
    } else {
        const double fps = std::strtod(t.c_str(), &end);
        // The negated comparison refuses NaN, and the upper limit refuses infinity.
        if (t.empty() || *end || !(fps > 0) || fps > 1000)
            return {};
        const TRate standard = NearestStandard(fps);
        // Wide enough for rates written with two decimals: "23.98" is 0.004 from 24000/1001. Other
        // texts must be whole numbers, so "12.5" is refused here but can be given as "25/2".
        if (std::abs(Fps(standard) - fps) < 0.006)
            rate = standard;
        else if (std::abs(fps - std::round(fps)) < 1e-9)
            rate = {int64_t(std::lround(fps)), 1, false};
        else
            return {};
    }
    // Reduced before the drop-frame test, so that "60000/2002" is recognised as 30000/1001.
    const int64_t g = std::gcd(rate.Num, rate.Den);
    rate.Num /= g;
    rate.Den /= g;
    // Drop frame exists for 29.97 and 59.94 only.
    const bool ntsc = rate.Den == 1001 && (rate.Num == 30000 || rate.Num == 60000);
    // Asking for drop frame at another rate is an error; without a suffix such a rate just gets no
    // drop frame.
    if (said && drop && !ntsc)
        return {};
    // Drop frame is the default at these two rates, and "ndf" turns it off.
    rate.Drop = ntsc && drop;
    return rate;
}

std::string TShotModel::RateText(const TRate& rate)
{
    // Whole rates print as "25"; 30000/1001 prints as "29.97 drop frame" or "29.97 non-drop".
    if (rate.Den == 1)
        return std::to_string(rate.Num);
    char text[32];
    std::snprintf(text, sizeof text, "%.5g%s", Fps(rate),
                  rate.Den == 1001 ? (rate.Drop ? " drop frame" : " non-drop") : "");
    return text;
}

int64_t TShotModel::TimelineFrame(int64_t step) const
{
    // Nearest frame to step x step_ms, in integers: 64 bits hold days of recording.
    const int64_t num = step * settings_.StepMs * settings_.Rate.Num;
    const int64_t den = 1000 * settings_.Rate.Den;
    // Half a denominator is added before dividing, which rounds to the nearest frame. Step 3 of 40
    // ms at 30000/1001 has num 3600000 and den 1001000, so 8201000 / 2002000 gives frame 4.
    return (2 * num + den) / (2 * den);
}

int64_t TShotModel::TimelineSourceFrame(const TSource& source, int64_t step) const
{
    // Time within the source. Up to the moment its frame 0 is due the result is frame 0, never a
    // negative frame.
    const int64_t time = step * settings_.StepMs - source.Offset;
    if (time <= 0)
        return 0;
    const int64_t num = time * settings_.Rate.Num, den = 1000 * settings_.Rate.Den;
    return (2 * num + den) / (2 * den);
}

double TShotModel::RoundingMs() const
{
    double worst = 0;
    const double frame_ms = 1000.0 / Fps(settings_.Rate);
    // The error repeats with the least common period of steps and frames; a few thousand
    // steps cover every rate offered.
    const int64_t steps = std::min<int64_t>(std::max<int64_t>(settings_.Frames, 1), 6000);
    // Steps up to and including the last are tried, because the end of the edit is an edge as
    // well.
    for (int64_t step = 0; step <= steps; ++step)
        worst = std::max(worst, std::abs(double(TimelineFrame(step)) * frame_ms -
                                         double(step * settings_.StepMs)));
    return worst;
}

const TShotModel::TSource* TShotModel::Find(int32_t camera) const
{
    // The first source with this camera number and video wins; one with just sound is passed over.
    for (const TSource& source : sources_)
        if (source.Camera == camera && source.Video)
            return &source;
    return nullptr;
}

int64_t TShotModel::SourceFrame(const TSource& source, int64_t frame) const
{
    // The frame of the source the editor shows at this step, counted in steps.
    const int64_t time = frame * settings_.StepMs - source.Offset;
    if (time <= 0)
        return 0;
    // Rounds to the nearest step, halves upwards: with 40 ms steps and an offset of 100, frame 5
    // is at 100 ms, and (200 + 40) / 80 gives 3.
    return (2 * time + settings_.StepMs) / (2 * int64_t(settings_.StepMs));
}

bool TShotModel::Shows(int32_t camera, int64_t frame) const
{
    const TSource* source = Find(camera);
    if (!source)
        return false;
    // A looping source has no end, and without a rate no end can be worked out.
    if (source->Loop || source->Rate == 0)
        return true;
    const int64_t time = frame * settings_.StepMs - source->Offset;
    // Before its start a source shows its frame 0, provided it has a frame at all.
    if (time <= 0)
        return source->Length > 0;
    const int64_t numerator = time * source->Rate;
    const int64_t denominator = int64_t(source->Scale) * 1000;
    // The nearest source frame must exist. At 25/1 with 100 frames, 3960 ms gives frame 99 and
    // shows, while 3980 ms rounds up to 100 and does not.
    return (2 * numerator + denominator) / (2 * denominator) < source->Length;
}

// Frame -1 switches off the test for ended sources, and the stack starts empty, so a stored layer
// shows here just when this same description stores it.
TShotModel::TLook TShotModel::Describe(const TParameters& output) const
{
    std::map<int32_t, TLayers> stack;
    return Describe(output, -1, stack);
}

// Applies the parameters in their order, each effect changing the layers built so far, so a zoom
// after an inset enlarges the inset too. Layers stored by a stack effect stay in stack for later
// calls.
TShotModel::TLook TShotModel::Describe(const TParameters& output, int64_t frame,
                                                 std::map<int32_t, TLayers>& stack) const
{
    TLook look;
    TLayers& layers = look.Layers;
    // A source with video comes before a stored stack layer of the same number. An ended source or
    // an unknown number gives no layers; a stored layer is handed out as a copy.
    auto picture_of = [&](int32_t camera) -> TLayers {
        if (Find(camera)) {
            if (frame >= 0 && !Shows(camera, frame))
                return {};
            TLayer layer;
            layer.Camera = camera;
            return {layer};
        }
        auto it = stack.find(camera);
        return it != stack.end() ? it->second : TLayers{};
    };
    // A note is kept once, however many effects ask for it; SameShape compares the notes, so their
    // order counts.
    auto note = [&](const std::string& text) {
        if (std::find(look.Notes.begin(), look.Notes.end(), text) == look.Notes.end())
            look.Notes.push_back(text);
    };
    const double W = settings_.FrameWidth, H = settings_.FrameHeight;

    TEffectBasic basic;
    // Numbers that cannot be read must not stop the description; the starting picture then comes
    // from the camera that basic holds at that point.
    try {
        basic.SetVideoParameters(output, {});
    } catch (const std::exception&) {
    }
    layers = picture_of(basic.Camera);

    // The registry is filled on the first call and shared by later ones; the effects used below
    // are new objects made from it.
    static const TEffects& prototypes = [] () -> TEffects& {
        static TEffects effects;
        RegisterVideoEffects(effects);
        return effects;
    }();

    for (const ee::TParameter& pair : output) {
        // A name beginning with "AudioEffect" fails the next test, so it leaves this note and no
        // layer.
        if (platform::AsciiStartsWithNoCase(pair.Name, "AudioEffect"))
            note("the sound's fade is left out: the sound track keeps its level");
        if (!platform::AsciiStartsWithNoCase(pair.Name, "Effect"))
            continue;
        std::unique_ptr<TEffect> effect = prototypes.CreateByName(pair.Value);
        if (!effect)
            continue;
        bool active = false;
        try {
            active = effect->SetVideoParameters(output, pair.Value);
        } catch (const std::exception&) {
            note(pair.Value + ": parameters that are no numbers, left out");
            continue;
        }
        if (!active)
            continue;
        const std::string name = effect->Name;
        // A basic effect replaces the layers gathered so far instead of adding to them.
        if (auto* b = dynamic_cast<TEffectBasic*>(effect.get())) {
            layers = picture_of(b->Camera);
        } else if (auto* z = dynamic_cast<TEffectZoom*>(effect.get())) {
            // The window in whole pixels, as the effect takes it.
            const float fw = float(W), fh = float(H), ratio = z->Ratio;
            // Computed in float and cut to whole pixels. For a width of 640, centre 0.5 and ratio
            // 2, px0 is 320 - 160 = 160 and px1 is 480. The clamp bounds the value when the ratio
            // is tiny.
            const double px0 = std::trunc(std::clamp(fw * z->CenterX - (fw * 0.5f) / ratio, -1e6f, 1e6f));
            const double py0 = std::trunc(std::clamp(fh * z->CenterY - (fh * 0.5f) / ratio, -1e6f, 1e6f));
            const double px1 = std::trunc(fw / ratio + float(px0));
            const double py1 = std::trunc(fh / ratio + float(py0));
            // A window without a whole pixel, or with NaN edges, would make the scales below
            // meaningless, so the zoom is passed over.
            if (!(px1 > px0) || !(py1 > py0))
                continue;
            if (px0 < 0 || py0 < 0 || px1 > W || py1 > H)
                note("a zoom beyond the picture's edge shows black where the render shows "
                     "white");
            // In the example above the origin is 0.25 and the scale 640 / 320 = 2, so the middle
            // half fills the picture.
            MapLayers(layers, px0 / W, py0 / H, W / (px1 - px0), H / (py1 - py0));
        } else if (auto* c = dynamic_cast<TEffectCrop*>(effect.get())) {
            TLayers kept;
            for (TLayer layer : layers)
                if (ClipLayer(layer, {c->Left, c->Top, c->Right, c->Bottom}))
                    kept.push_back(layer);
            layers.swap(kept);
            // Moves the cropped part to the left top without enlarging it: a crop from 0.25 to
            // 0.75 ends up at 0..0.5.
            MapLayers(layers, c->Left, c->Top, 1, 1);
        } else if (auto* f = dynamic_cast<TEffectFade*>(effect.get())) {
            TLayer colour;
            // A fade is a full-size layer of plain colour on top; the mask keeps the three colour
            // bytes.
            colour.Colour = f->Color & 0xFFFFFF;
            colour.Opacity = f->Percent / 100.0;
            layers.push_back(colour);
        } else if (auto* m = dynamic_cast<TEffectMix*>(effect.get())) {
            TLayers other = picture_of(m->Camera);
            if (other.empty())
                other.push_back(TLayer{});  // a camera that shows nothing mixes in black
            for (TLayer& layer : other) {
                // Multiplied, since stored stack layers can have an opacity of their own: 0.5
                // mixed at 50 percent becomes 0.25.
                layer.Opacity *= m->Percent / 100.0;
                layers.push_back(layer);
            }
        } else if (auto* p = dynamic_cast<TEffectPIP*>(effect.get())) {
            // The inset's size is cut to whole pixels: 0.333 of 640 is 213.12, so w is 213 / 640.
            const double w = std::floor(W * p->RatioX) / W, h = std::floor(H * p->RatioY) / H;
            const TRect inset{p->CenterX - w / 2, p->CenterY - h / 2, p->CenterX + w / 2,
                              p->CenterY + h / 2};
            if (p->Transparent != 0)
                note(name + ": the inset's own transparency is not kept");
            TLayers other = picture_of(p->Camera);
            if (other.empty())
                other.push_back(TLayer{});
            for (TLayer layer : other) {
                TRect& r = layer.Place;
                // Places run over the whole picture, so scaling them by w and h and shifting them
                // fits them into the inset; the windows stay as they are.
                r = {inset.X0 + r.X0 * w, inset.Y0 + r.Y0 * h, inset.X0 + r.X1 * w,
                     inset.Y0 + r.Y1 * h};
                // An inset reaching over the edge loses that part, and its window shrinks with it.
                if (ClipLayer(layer, {}))
                    layers.push_back(layer);
            }
        } else if (auto* s = dynamic_cast<TEffectStack*>(effect.get())) {
            // Stores a copy of the layers as they are now, so effects further on in the
            // description do not change it.
            stack[s->Layer] = layers;
        } else if (dynamic_cast<TEffectHMirror*>(effect.get())) {
            // The window is measured in the mirrored picture, so it turns over with the place:
            // 0..0.25 becomes 0.75..1. Mirroring twice restores both.
            for (TLayer& layer : layers) {
                layer.Mirror = !layer.Mirror;
                layer.Place = {1 - layer.Place.X1, layer.Place.Y0, 1 - layer.Place.X0, layer.Place.Y1};
                layer.Window = {1 - layer.Window.X1, layer.Window.Y0, 1 - layer.Window.X0,
                                layer.Window.Y1};
            }
        } else if (auto* q = dynamic_cast<TEffectPerspective*>(effect.get())) {
            // The corners refer to a camera's full picture, so straightening is taken on just for
            // a single camera layer that no zoom, crop, inset or mirror has changed.
            const bool plain = layers.size() == 1 && layers[0].Camera >= 0 &&
                               !layers[0].Rectified && !layers[0].Mirror &&
                               layers[0].Window == TRect{} && layers[0].Place == TRect{};
            if (!settings_.Corners) {
                note("the board is shown as its camera sees it: frei0r's corner filter "
                     "(frei0r.c0rners) is not installed");
            } else if (!plain) {
                note("a rectified board over a composed picture, left out");
            } else {
                TLayer& layer = layers[0];
                layer.Rectified = true;
                layer.Corners = {q->X1, q->Y1, q->X2, q->Y2, q->X3, q->Y3, q->X4, q->Y4};
                // BoardPlace works in pixels of the composed picture, and the division turns its
                // result into fractions.
                const TEffectPerspective::TPlace board = q->BoardPlace(int32_t(W), int32_t(H));
                layer.Place = {board.left / W, board.top / H, (board.left + board.width) / W,
                               (board.top + board.height) / H};
            }
        } else if (auto* t = dynamic_cast<TEffectText*>(effect.get())) {
            for (const TEffectText::TLine& line : t->Lines())
                look.Texts.push_back(line);
        }
    }
    return look;
}

// Compares with the last key, not with the shot's first one. An equal look adds nothing, and one
// of equal shape adds a key. Build sets the shot's end after the call, whichever way it went.
void TShotModel::AddKey(int64_t frame, TLook look)
{
    if (!shots_.empty() && SameShape(shots_.back().Keys.back().second, look)) {
        if (!SameLook(shots_.back().Keys.back().second, look))
            shots_.back().Keys.emplace_back(frame, std::move(look));
        return;
    }
    TShot shot;
    shot.First = frame;
    shot.End = frame;
    shot.Keys.emplace_back(frame, std::move(look));
    shots_.push_back(std::move(shot));
}

// Starts afresh on each call. The map at points into decisions, so that vector must not change
// once it is sorted.
void TShotModel::Build(std::vector<TDecision> decisions)
{
    shots_.clear();
    const int64_t frames = settings_.Frames;
    const int64_t step = settings_.StepMs;
    // A decision is shown from the first step at or after its time.
    std::map<int64_t, const TParameters*> at;
    // Stable, so decisions of equal time keep their order and the later one overwrites the earlier
    // in the map.
    std::stable_sort(decisions.begin(), decisions.end(),
                     [](const TDecision& a, const TDecision& b) { return a.Time < b.Time; });
    for (const TDecision& decision : decisions) {
        // Rounds up to a step: with 40 ms steps, time 40 is shown from step 1 and time 41 from
        // step 2.
        const int64_t frame = decision.Time <= 0 ? 0 : (int64_t(decision.Time) + step - 1) / step;
        if (frame < frames)
            at[frame] = &decision.Output;
    }
    // Copies the outputs, as decisions is gone when this method returns.
    decisions_.clear();
    for (const auto& [frame, output] : at)
        decisions_.push_back({frame, *output});
    // The two ends enclose the edit. With no frames they fall together, one bound is left, and no
    // shot is made.
    std::vector<int64_t> bounds = {0, frames};
    for (const auto& [frame, output] : at)
        bounds.push_back(frame);
    // A source that ends shows black from its end on: the shot ends there.
    for (const TSource& source : sources_) {
        if (!source.Video || source.Loop || source.Rate == 0)
            continue;
        // An estimate in floating point; the walk starts two steps before it and asks Shows, so
        // the bound follows the same rounding as the layers. For 100 frames at 25/1 and 40 ms
        // steps it starts at 98 and stops at 100.
        const double end_ms = double(source.Length) * source.Scale * 1000 / source.Rate + source.Offset;
        int64_t frame = std::max<int64_t>(0, int64_t(end_ms / double(step)) - 2);
        while (frame < frames && Shows(source.Camera, frame))
            ++frame;
        if (frame > 0 && frame < frames)
            bounds.push_back(frame);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    static const TParameters kNothing;
    std::map<int32_t, TLayers> stack;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int64_t first = bounds[i], end = bounds[i + 1];
        if (first >= frames)
            break;
        // The last decision at or before first holds for this stretch; before the first decision
        // the empty description stands in.
        auto it = at.upper_bound(first);
        const TParameters& output = it == at.begin() ? kNothing : *std::prev(it)->second;
        AddKey(first, Describe(output, first, stack));
        // Set on the last shot even when AddKey added nothing, which is how a shot grows over
        // stretches that look the same.
        shots_.back().End = end;
    }
}

const TShotModel::TSource* TShotModel::Sound() const
{
    for (const TSource& source : sources_)
        if (source.Audio && !source.Path.empty())
            return &source;
    return nullptr;
}

std::string TShotModel::ColourHex(uint32_t colour)
{
    char text[16];
    // Red is the low byte, so 0x0000FF becomes "#ff0000".
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    return text;
}
