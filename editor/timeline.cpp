/*
 * Keeps the decisions of a result list in time order and paints them as a strip of camera colours
 * with an effect lane, a time scale and a cursor. Update reads the lines it has not seen yet
 * through ParseDecision and files them with Add; Draw then walks the sorted decisions once from
 * left to right. The sorted order is what both DecisionAt and Draw depend on. Drawing goes through
 * a small canvas that drops pixels outside the picture, so callers need not clip.
 */
#include "editor/timeline.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "editor/resultlist.h"

namespace {

// The kinds a video or audio effect's value selects, as the editor's registries try them: the
// first name the value begins with (letter case aside).
constexpr std::array<std::string_view, 12> kEffectKinds = {
    "Basic", "Zoom", "Fade", "PIP", "Mix", "Stack", "HMirror", "Perspective", "Crop", "Text",
    "AudioFade", "AudioBasic"};

// The casts to unsigned char matter: tolower is undefined for negative values, which a plain char
// can hold.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A value may go on after the name, as a prefix is enough. A value that fits no kind is returned
// whole and gets the default colour when drawn.
std::string EffectKind(std::string_view value)
{
    for (std::string_view kind : kEffectKinds)
        if (StartsWithNoCase(value, kind))
            return std::string(kind);
    return std::string(value);
}

// These kinds show part of the picture; they set the CutOut flag and do not appear in the effect
// lane.
bool IsCutOut(std::string_view kind) { return kind == "Zoom" || kind == "Crop" || kind == "Perspective"; }

// Digits and the colon, 3 x 5 pixels, one row a line, the high bit on the left.
constexpr std::array<std::array<std::uint8_t, 5>, 11> kGlyphs = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
    {0, 2, 0, 2, 0},
}};

// Writes straight into the picture it refers to, which has to outlive it. Right and bottom edges
// are exclusive, and an empty range draws nothing.
class TCanvas {
public:
    explicit TCanvas(TImg& picture) : p_(picture) {}
    int Width() const { return p_.Width; }
    int Height() const { return p_.Height; }
    void Pixel(int x, int y, TTimeline::TColour c)
    {
        if (x < 0 || y < 0 || x >= p_.Width || y >= p_.Height)
            return;
        // Four bytes a pixel, blue first. The row offset is widened before the multiplication so
        // that a large picture does not overflow int.
        std::uint8_t* px = p_.Data + static_cast<std::ptrdiff_t>(y) * p_.Stride + 4 * x;
        px[0] = c.Blue;
        px[1] = c.Green;
        px[2] = c.Red;
        px[3] = 0;
    }
    void Column(int x, int top, int bottom, TTimeline::TColour c)
    {
        for (int y = top; y < bottom; y++)
            Pixel(x, y, c);
    }
    void Fill(int left, int top, int right, int bottom, TTimeline::TColour c)
    {
        for (int x = left; x < right; x++)
            Column(x, top, bottom, c);
    }
    // Width of text in the small font at scale.
    static int TextWidth(std::string_view text, int scale) { return static_cast<int>(text.size()) * 4 * scale - scale; }
    // Has to hold before Text is called, which uses the characters as glyph indices unchecked.
    static bool Drawable(std::string_view text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
    }
    void Text(int left, int top, std::string_view text, int scale, TTimeline::TColour c)
    {
        // Each character takes three columns and a gap, times the scale. TextWidth takes off the
        // last gap, so two characters at scale 1 are 7 wide.
        for (char ch : text) {
            const auto& glyph = kGlyphs[ch == ':' ? 10 : ch - '0'];
            // The mask 4 >> col runs through 4, 2 and 1 from the left, so a row value of 5 sets
            // the outer two columns.
            for (int row = 0; row < 5; row++)
                for (int col = 0; col < 3; col++)
                    if (glyph[row] & (4 >> col))
                        Fill(left + col * scale, top + row * scale, left + (col + 1) * scale, top + (row + 1) * scale, c);
            left += 4 * scale;
        }
    }

private:
    TImg& p_;
};

// Halfway to white, channel by channel: {31, 119, 180} becomes {143, 187, 217}.
TTimeline::TColour Lighter(TTimeline::TColour c)
{
    return {static_cast<std::uint8_t>((c.Red + 255) / 2), static_cast<std::uint8_t>((c.Green + 255) / 2),
            static_cast<std::uint8_t>((c.Blue + 255) / 2)};
}

TTimeline::TColour TextColourOn(TTimeline::TColour c)
{
    // The weights add up to 1000, so luma runs to 255000 and the limit means a brightness of 140.
    // {188, 189, 34} gives 171031 and black text, {31, 119, 180} gives 99642 and white.
    const int luma = 299 * c.Red + 587 * c.Green + 114 * c.Blue;
    return luma > 140000 ? TTimeline::TColour{0, 0, 0} : TTimeline::TColour{255, 255, 255};
}

std::string TimeLabel(std::int64_t seconds)
{
    // 3725 seconds give 1, 2 and 5, printed as "1:02:05"; below an hour the hours are left out.
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    char text[32];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                      static_cast<long long>(s));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
    return text;
}

// The smallest step of the list, in milliseconds, that is at least min_px wide.
std::int64_t TickStep(std::int64_t end_ms, int width, int min_px)
{
    // A step is step * width / end_ms pixels wide, and the test is multiplied out to stay in
    // integers. For 600000 ms on 600 pixels and 12 pixels at least, 12000 ms are needed, so 15000
    // is chosen.
    static constexpr std::array<std::int64_t, 16> steps = {
        100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 1200000, 1800000, 3600000};
    for (std::int64_t step : steps)
        if (step * width >= static_cast<std::int64_t>(min_px) * end_ms)
            return step;
    std::int64_t step = steps.back();
    // Beyond an hour the step doubles until it is wide enough. The width must be above 0 or this
    // would not end; Draw returns early otherwise.
    while (step * width < static_cast<std::int64_t>(min_px) * end_ms)
        step *= 2;
    return step;
}

}  // namespace

// Gathers into a local result, so decision is untouched when the line is not a decision.
bool TTimeline::ParseDecision(const std::string& line, TDecision& decision)
{
    TResultList::TDecision read;
    if (TResultList::ReadLine(line, read) != TResultList::TLine::Decision)
        return false;
    TDecision result;
    result.Time = read.Time;
    for (const ee::TParameter& pair : read.Output) {
        // Prefix and length together mean the whole name is "Camera", in either letter case.
        if (StartsWithNoCase(pair.Name, "Camera") && pair.Name.size() == 6) {
            result.Camera = pair.Value;
        } else if (StartsWithNoCase(pair.Name, "Effect") || StartsWithNoCase(pair.Name, "AudioEffect")) {
            std::string kind = EffectKind(pair.Value);
            if (IsCutOut(kind))
                result.CutOut = true;
            else
                result.Effects.push_back(std::move(kind));
        }
    }
    decision = std::move(result);
    return true;
}

void TTimeline::Clear()
{
    decisions_.clear();
    lines_seen_ = 0;
    oldest_line_.clear();
}

// Takes the place after decisions of equal time, so the one added last is the one that DecisionAt
// finds.
void TTimeline::Add(TDecision decision)
{
    // Decisions come in time order; one out of order still lands in its place.
    auto at = std::upper_bound(decisions_.begin(), decisions_.end(), decision.Time,
                               [](std::int32_t t, const TDecision& d) { return t < d.Time; });
    decisions_.insert(at, std::move(decision));
}

void TTimeline::Update(const std::deque<std::string>& results)
{
    // A shorter list or another oldest line means the list was replaced, and it is read again from
    // the start. The order of the tests keeps back() from being called on an empty list.
    if (results.size() < lines_seen_ || (lines_seen_ > 0 && results.back() != oldest_line_))
        Clear();
    if (results.empty())
        return;
    if (lines_seen_ == 0)
        oldest_line_ = results.back();
    // The newest lines are at the front: read the unseen ones oldest first.
    for (std::size_t i = results.size() - lines_seen_; i-- > 0;) {
        // With five lines of which three are seen, i runs over 1 and 0, so the older of the two
        // new lines is added first.
        TDecision decision;
        if (ParseDecision(results[i], decision))
            Add(std::move(decision));
    }
    // Counts lines, not decisions, since the next call uses it as a position in the list.
    lines_seen_ = results.size();
}

// The last decision at or before the time, or null before the first. The pointer goes into the
// vector, so Clear or Add can invalidate it.
const TTimeline::TDecision* TTimeline::DecisionAt(std::int32_t time_ms) const
{
    auto at = std::upper_bound(decisions_.begin(), decisions_.end(), time_ms,
                               [](std::int32_t t, const TDecision& d) { return t < d.Time; });
    return at == decisions_.begin() ? nullptr : &*(at - 1);
}

TTimeline::TColour TTimeline::CameraColour(const std::string& camera)
{
    static constexpr std::array<TColour, 10> palette = {{
        {23, 190, 207}, {31, 119, 180}, {255, 127, 14}, {44, 160, 44}, {214, 39, 40},
        {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {188, 189, 34}, {127, 127, 127},
    }};
    if (camera.empty())
        return kNoCamera;
    char* stop = nullptr;
    const long long number = std::strtoll(camera.c_str(), &stop, 10);
    std::size_t index;
    // The whole text was a number. Its last digit picks the colour, and adding 10 brings negative
    // numbers into range: -3 gives index 7.
    if (*stop == '\0') {
        index = static_cast<std::size_t>((number % 10 + 10) % 10);
    } else {
        // Names are hashed, so the same name keeps its colour from one drawing to the next.
        std::size_t hash = 0;
        for (unsigned char c : camera)
            hash = hash * 31 + c;
        index = hash % palette.size();
    }
    return palette[index];
}

TTimeline::TColour TTimeline::CutOutColour(const std::string& camera) { return Lighter(CameraColour(camera)); }

TTimeline::TColour TTimeline::EffectColour(const std::string& kind)
{
    if (kind == "Fade" || kind == "AudioFade")
        return {240, 240, 240};
    if (kind == "Mix")
        return {255, 215, 0};
    if (kind == "PIP")
        return {0, 200, 255};
    if (kind == "Text")
        return {255, 80, 200};
    return {180, 180, 180};
}

// Paints in layers: background, strip and lane, cuts and numbers, time scale, and the cursor last
// so that it lies on top. A negative cursor_ms or decided_ms switches that feature off.
void TTimeline::Draw(TImg& picture, std::int32_t end_ms, std::int32_t cursor_ms, std::int32_t decided_ms) const
{
    TCanvas canvas(picture);
    const int width = canvas.Width();
    const int height = canvas.Height();
    if (width <= 0 || height <= 0 || picture.IsEmpty())
        return;
    // Without a given end, one second past the last decision is shown, added in 64 bits to avoid
    // overflow.
    const std::int64_t end = end_ms > 0 ? end_ms : static_cast<std::int64_t>(LastTime()) + 1000;

    // For a height of 60 the band is 33 rows, its cut-out part starts at 22, the lane covers 34 to
    // 44 and the axis starts at 45. The limits to height let parts vanish in a low picture.
    const int band = std::max(1, height * 11 / 20);
    const int cut_top = band * 2 / 3;
    const int lane_top = std::min(height, band + 1);
    const int lane_bottom = std::min(height, lane_top + std::max(1, height / 6));
    const int axis_top = std::min(height, lane_bottom + 1);
    const TColour background{24, 24, 24};
    canvas.Fill(0, 0, width, height, background);

    // The strip, one column at a time, each showing the decision at its centre time.
    std::size_t next = 0;
    const TDecision* current = nullptr;
    const TDecision* previous_column = nullptr;
    std::vector<std::pair<int, const TDecision*>> runs;  // first column of each camera run
    for (int x = 0; x < width; x++) {
        // Twice the column plus one over twice the width is the column's centre: with 100 columns
        // over 1000 ms, column 0 stands for 5 ms.
        const std::int64_t t = (2 * static_cast<std::int64_t>(x) + 1) * end / (2 * static_cast<std::int64_t>(width));
        // Time grows with x, so next just moves forward. Several decisions within one column leave
        // the last of them current.
        while (next < decisions_.size() && decisions_[next].Time <= t)
            current = &decisions_[next++];
        if (decided_ms >= 0 && t > decided_ms)
            continue;  // the background: not decided yet
        if (!current) {
            canvas.Column(x, 0, band, kNoCamera);
            continue;
        }
        const TColour colour = CameraColour(current->Camera);
        canvas.Column(x, 0, cut_top, colour);
        canvas.Column(x, cut_top, band, current->CutOut ? CutOutColour(current->Camera) : colour);
        // The lane has room for one colour, so the first effect of the decision decides it.
        if (!current->Effects.empty())
            canvas.Column(x, lane_top, lane_bottom, EffectColour(current->Effects.front()));
        // A run goes on through decisions that keep the camera, so no cut line is drawn for a mere
        // change of effect.
        if (!previous_column || previous_column->Camera != current->Camera)
            runs.emplace_back(x, current);
        previous_column = current;
    }
    // A cut: a dark line where the camera changes; the camera's number where its run is wide enough.
    const int scale = band >= 30 ? 3 : band >= 16 ? 2 : 1;
    for (std::size_t i = 0; i < runs.size(); i++) {
        const int left = runs[i].first;
        const int right = i + 1 < runs.size() ? runs[i + 1].first : width;
        if (left > 0)
            canvas.Column(left, 0, band, {0, 0, 0});
        const std::string& camera = runs[i].second->Camera;
        // The number must be drawable and fit the upper part in height and its run in width: "12"
        // at scale 3 is 21 wide and needs a run of 25 columns.
        if (TCanvas::Drawable(camera) && 5 * scale + 2 <= cut_top &&
            TCanvas::TextWidth(camera, scale) + 4 <= right - left)
            canvas.Text(left + 3, (cut_top - 5 * scale) / 2, camera, scale, TextColourOn(CameraColour(camera)));
    }

    // The time scale: small ticks, and longer ones with their time where there is room.
    if (axis_top < height) {
        const TColour tick{150, 150, 150};
        const TColour label{220, 220, 220};
        const std::int64_t minor = TickStep(end, width, 12);
        const int label_width = TCanvas::TextWidth(TimeLabel(end / 1000), 1);
        // Sized by the label of the end time plus a gap, and at least a second, as labels count
        // whole seconds.
        const std::int64_t major = std::max<std::int64_t>(1000, TickStep(end, width, label_width + 30));
        const bool labels = height - axis_top >= 7;
        for (std::int64_t t = 0; t <= end; t += minor) {
            // At t = end this is the column just past the picture, which the canvas drops.
            const int x = static_cast<int>(t * width / end);
            const bool is_major = t % major == 0;
            canvas.Column(x, axis_top, std::min(height, axis_top + (is_major ? 3 : 2)), is_major ? label : tick);
            if (is_major && labels) {
                const std::string text = TimeLabel(t / 1000);
                // A label that would run over the right edge is left out whole.
                if (x + 2 + TCanvas::TextWidth(text, 1) <= width)
                    canvas.Text(x + 2, axis_top + 1, text, 1, label);
            }
        }
    }

    if (cursor_ms >= 0 && cursor_ms <= end) {
        // A cursor right at the end would fall one column outside, so it is held to the last one.
        const int x = static_cast<int>(std::min<std::int64_t>(width - 1, cursor_ms * width / end));
        canvas.Column(x, 0, height, kCursor);
    }
}
