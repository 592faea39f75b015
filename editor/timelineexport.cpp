/*
 * Turns a list of timed camera decisions into an edit that other programs can open: an MLT project
 * in XML and an edit decision list in text. ReadResultList parses the facts, Build cuts the time
 * line into shots, and Mlt and Edl write those shots out, so Build has to run before either
 * writer. In between, Describe replays the effects of one decision on a stack of layers, where
 * places and windows are fractions of the picture and not pixels. Decisions that differ in
 * position, window or opacity but not in shape become keys of one shot instead of new shots. Time
 * is counted in steps of StepMs throughout, and one step is one frame of the exported project.
 */
#include "editor/timelineexport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include "editor/editor.h"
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
#include "platform/exception.h"
#include "platform/textcase.h"

namespace {

using TLayer = TTimelineExport::TLayer;
using TLayers = std::vector<TLayer>;
using TRect = TTimelineExport::TRect;

// ---- result lists ---------------------------------------------------------------------------

class TFactReader {
public:
    explicit TFactReader(std::string_view text) : text_(text) {}

    void Blanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips blanks first and consumes c when it is next. Without a match the blanks stay consumed
    // but the character does not, so a caller can test for one character and then for another, as
    // ReadResultList does with "]" and ",".
    bool Take(char c)
    {
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool AtEnd()
    {
        Blanks();
        return pos_ == text_.size();
    }
    // Reads an optional minus and decimal digits; value is set on success and left as it was on
    // failure. A plus sign or a lone "-" fails for want of digits.
    bool Integer(int32_t& value)
    {
        Blanks();
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        int64_t number = 0;
        size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            number = number * 10 + (text_[pos_] - '0');
            // Stops before the 64-bit sum can overflow, however many digits follow. One more than
            // INT32_MAX is let through here because -2147483648 is valid; the range check after
            // the sign is applied then turns down 2147483648 without a minus.
            if (number > INT32_MAX + int64_t(1))
                return false;
            ++pos_;
            ++digits;
        }
        if (digits == 0)
            return false;
        if (text_[start] == '-')
            number = -number;
        if (number < INT32_MIN || number > INT32_MAX)
            return false;
        value = static_cast<int32_t>(number);
        return true;
    }
    // A term as the facts write it: a quoted atom with Prolog's escapes, or a bare text up to
    // the next "," or ")".
    bool Term(std::string& out)
    {
        Blanks();
        out.clear();
        if (pos_ < text_.size() && text_[pos_] == '\'')
            return Quoted(out);
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ')' &&
               text_[pos_] != '(' && text_[pos_] != '\'')
            ++pos_;
        size_t end = pos_;
        // Blanks inside a bare text are kept, those before the closing character are not: "wide
        // shot )" gives "wide shot". A bare text that comes out empty is an error, while the
        // quoted atom '' is a valid empty value.
        while (end > start && (text_[end - 1] == ' ' || text_[end - 1] == '\t'))
            --end;
        if (end == start)
            return false;
        out.assign(text_.substr(start, end - start));
        return true;
    }

private:
    // Entered with pos_ on the opening quote. A doubled quote stands for one quote, any other
    // quote ends the atom, and text that runs out before the closing quote fails. On failure out
    // may hold the part read so far.
    bool Quoted(std::string& out)
    {
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\'') {
                if (pos_ < text_.size() && text_[pos_] == '\'') {
                    out += '\'';
                    ++pos_;
                    continue;
                }
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char e = text_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
            case 'x': {
                const bool hex = e == 'x';
                // For an octal escape the character just taken is already its first digit, so it
                // is put back for the loop below. The x of a hexadecimal escape is no digit and
                // stays consumed.
                if (!hex)
                    --pos_;
                unsigned value = 0;
                size_t digits = 0;
                while (pos_ < text_.size() && digits < 8) {
                    const char d = text_[pos_];
                    int v = -1;
                    if (d >= '0' && d <= '7') v = d - '0';
                    else if (hex && d >= '8' && d <= '9') v = d - '0';
                    else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                    if (v < 0)
                        break;
                    value = value * (hex ? 16 : 8) + unsigned(v);
                    ++pos_;
                    ++digits;
                }
                if (digits == 0 || pos_ >= text_.size() || text_[pos_] != '\\' || value > 0xFF)
                    return false;
                ++pos_;
                out += static_cast<char>(value);
                break;
            }
            case '\n': break;  // a continued line
            default: out += e; break;  // \\ \' \" \`
            }
        }
        return false;
    }

    // A view, not a copy: the text handed to the constructor has to outlive the reader. pos_ is
    // the next character to read and does not pass the end of the text.
    std::string_view text_;
    size_t pos_ = 0;
};

constexpr std::string_view kOutputFact = "event_output(";

// ---- geometry -------------------------------------------------------------------------------

// Clips a layer's place to clip, taking the same part of its window; false when nothing is
// left.
bool ClipLayer(TLayer& layer, const TRect& clip)
{
    const TRect p = layer.Place, w = layer.Window;
    const double pw = p.X1 - p.X0, ph = p.Y1 - p.Y0;
    // Written as a negated comparison so that a NaN extent fails here as well as an empty or
    // reversed one. This also keeps the divisions below from dividing by zero.
    if (!(pw > 0) || !(ph > 0))
        return false;
    TRect c{std::max(p.X0, clip.X0), std::max(p.Y0, clip.Y0), std::min(p.X1, clip.X1),
            std::min(p.Y1, clip.Y1)};
    if (!(c.X1 > c.X0) || !(c.Y1 > c.Y0))
        return false;
    // Window units per unit of place. A place of -0.5 to 1.5 showing the window 0 to 1 gives 0.5;
    // clipped to 0 to 1, the window becomes 0 + 0.5 * 0.5 = 0.25 to 0 + 1.5 * 0.5 = 0.75.
    const double sx = (w.X1 - w.X0) / pw, sy = (w.Y1 - w.Y0) / ph;
    layer.Window = {w.X0 + (c.X0 - p.X0) * sx, w.Y0 + (c.Y0 - p.Y0) * sy,
                    w.X0 + (c.X1 - p.X0) * sx, w.Y0 + (c.Y1 - p.Y0) * sy};
    layer.Place = c;
    return true;
}

// Moves every layer by p -> (p - origin) x scale, then keeps what lies in the picture.
void MapLayers(TLayers& layers, double ox, double oy, double sx, double sy)
{
    TLayers kept;
    for (TLayer layer : layers) {
        TRect& p = layer.Place;
        p = {(p.X0 - ox) * sx, (p.Y0 - oy) * sy, (p.X1 - ox) * sx, (p.Y1 - oy) * sy};
        // The default rectangle is the whole picture. Layers that end up entirely outside are
        // dropped, so the list may shrink or become empty; the order of the rest, bottom to top,
        // is kept.
        if (ClipLayer(layer, {}))
            kept.push_back(layer);
    }
    layers.swap(kept);
}

// Where the whole (rectified, mirrored) picture of a layer lands for its window to fill its
// place.
TRect WholePicture(const TLayer& layer)
{
    // Undoes the clipping for a filter that scales the picture as a whole. A window of 0.25 to
    // 0.75 filling the place 0 to 1 gives a scale of 2, so the whole picture runs from -0.5 to
    // 1.5. The lower bound on the window's extent avoids a division by zero.
    const TRect p = layer.Place, w = layer.Window;
    const double sx = (p.X1 - p.X0) / std::max(w.X1 - w.X0, 1e-9);
    const double sy = (p.Y1 - p.Y0) / std::max(w.Y1 - w.Y0, 1e-9);
    return {p.X0 - w.X0 * sx, p.Y0 - w.Y0 * sy, p.X0 + (1 - w.X0) * sx, p.Y0 + (1 - w.Y0) * sy};
}

// The projective map of the unit square onto the quadrilateral (x1, y1) .. (x4, y4), corners
// clockwise from the left top, as the 3 x 3 matrix (row-major) of (u, v, 1).
std::array<double, 9> SquareToQuad(const std::array<double, 8>& q)
{
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6],
                 y3 = q[7];
    // Both sums are zero for a parallelogram; then g and h are zero too and the map is affine.
    // Otherwise g and h carry the perspective. When den is close to zero they stay zero instead of
    // growing without bound.
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    double g = 0, h = 0;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (std::abs(den) > 1e-12) {
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    // Checked at one corner: (u, v) = (1, 0) gives the x numerator x1 - x0 + g * x1 + x0 = x1 * (1
    // + g) over the denominator g + 1, which is x1.
    return {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
}

std::array<double, 9> Inverse(const std::array<double, 9>& m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    // The cofactors of the first row, used for the determinant and again for the first column of
    // the result. A matrix with a determinant close to zero yields the identity, so a degenerate
    // board leaves the picture as it is.
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (std::abs(det) < 1e-15)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double k = 1 / det;
    return {A * k, -(b * i - c * h) * k, (b * f - c * e) * k,
            B * k, (a * i - c * g) * k,  -(a * f - c * d) * k,
            C * k, -(a * h - b * g) * k, (a * e - b * d) * k};
}

// frei0r's corner filter places the picture's corners at four points, each coordinate given
// as (c + 1) / 3 for c from -1 to 2 picture sizes. Straightening the board puts the corners
// where the inverse of the board's map sends them.
std::array<double, 8> CornerFilterValues(const std::array<double, 8>& board)
{
    const std::array<double, 9> m = Inverse(SquareToQuad(board));
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::array<double, 8> out{};
    for (int k = 0; k < 4; ++k) {
        const double x = corners[k][0], y = corners[k][1];
        // The third homogeneous coordinate; dividing by it is what makes the map projective. For a
        // board from 0.25 to 0.75 both ways, corner 0 goes to -0.5 and corner 1 to 1.5, which
        // gives (-0.5 + 1) / 3 = 0.167 and (1.5 + 1) / 3 = 0.833.
        const double w = m[6] * x + m[7] * y + m[8];
        const double u = (m[0] * x + m[1] * y + m[2]) / w;
        const double v = (m[3] * x + m[4] * y + m[5]) / w;
        out[size_t(2 * k)] = std::clamp((u + 1) / 3, 0.0, 1.0);
        out[size_t(2 * k + 1)] = std::clamp((v + 1) / 3, 0.0, 1.0);
    }
    return out;
}

// Tells whether two looks can share a shot. It compares what the writers take from a shot's first
// key: the number of layers, their cameras, colours, mirroring and rectification, the texts and
// the notes. Window, place and opacity are left out because they can change from key to key. Mlt
// indexes the layers of later keys by those of the first, so the equal layer count is a
// precondition there.
bool SameShape(const TTimelineExport::TLook& a, const TTimelineExport::TLook& b)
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

bool SameLook(const TTimelineExport::TLook& a, const TTimelineExport::TLook& b)
{
    return SameShape(a, b) && a.Layers == b.Layers;
}

// ---- text output ----------------------------------------------------------------------------

std::string Number(double value)
{
    // A tiny value, including negative zero, is written as a plain "0" instead of "-0" or an
    // exponent form.
    if (std::abs(value) < 5e-7)
        value = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string Pixels(double value)
{
    // Anything that would round to zero at three decimals becomes zero, which avoids "-0". The
    // text has a decimal point, so stripping zeros stops there at the latest: 960.000 becomes
    // "960" and 12.500 becomes "12.5".
    if (std::abs(value) < 5e-4)
        value = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string out = text;
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

// Escapes text for element content and for attributes in double quotes. XML 1.0 does not admit
// most control characters even when escaped, so those other than newline and tab become blanks.
std::string Xml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// An XML comment may not hold "--".
std::string Comment(std::string_view text)
{
    std::string out(text);
    // The search resumes at the position of the replacement and not behind it, because its last
    // dash can pair up with the one that follows: "---" becomes "- --" and then "- - -".
    for (size_t at = out.find("--"); at != std::string::npos; at = out.find("--", at))
        out.replace(at, 2, "- -");
    if (!out.empty() && out.back() == '-')
        out += ' ';
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return "<!-- " + out + " -->";
}

// The lowest byte is red and the third is blue, so 0x0000FF gives "#ff0000". A fourth byte is
// ignored.
std::string ColourHex(uint32_t colour)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    return text;
}

// Escapes the value but not the name, so a name has to be plain text that XML accepts in an
// attribute.
std::string Property(const std::string& name, const std::string& value, int indent)
{
    return std::string(size_t(indent), ' ') + "<property name=\"" + name + "\">" + Xml(value) +
           "</property>\n";
}

// A value per key, written as "|=" (step) keyframes relative to the shot's first frame, or
// as one value when it never changes.
std::string Keyframes(const std::vector<std::pair<int64_t, std::string>>& values)
{
    // Needs at least one value, since front() is read without a check. A shot has a key from the
    // moment AddKey creates it, which meets this.
    bool constant = true;
    for (const auto& [frame, value] : values)
        constant = constant && value == values.front().second;
    if (constant)
        return values.front().second;
    std::string out;
    std::string last;
    for (size_t i = 0; i < values.size(); ++i) {
        // A step keyframe holds until the next one, so repeats can go. The keys (0, A), (5, A),
        // (10, B) are written as "0|=A;10|=B".
        if (i > 0 && values[i].second == last)
            continue;
        if (!out.empty())
            out += ';';
        out += std::to_string(values[i].first) + "|=" + values[i].second;
        last = values[i].second;
    }
    return out;
}

std::string CameraName(int32_t camera) { return "camera" + std::to_string(camera); }

// Names the reel of a camera in the edit decision list; a negative number stands for black, "BL".
// Cutting to eight characters keeps the name within its column in event_line.
std::string Reel(int32_t camera)
{
    if (camera < 0)
        return "BL";
    std::string reel = "CAM" + std::to_string(camera);
    return reel.substr(0, 8);
}

}  // namespace

// ---- TTimelineExport ------------------------------------------------------------------------

TTimelineExport::TTimelineExport(std::vector<TSource> sources, TSettings settings)
    : sources_(std::move(sources)), settings_(std::move(settings))
{
    // Times are divided by the step in SourceFrame, Build and Edl, so zero or less is replaced by
    // 40 ms, that is 25 frames a second.
    if (settings_.StepMs <= 0)
        settings_.StepMs = 40;
    if (settings_.FrameWidth <= 0 || settings_.FrameHeight <= 0) {
        settings_.FrameWidth = std::max(settings_.FrameWidth, 1);
        settings_.FrameHeight = std::max(settings_.FrameHeight, 1);
    }
    // Has to follow the repair of the frame size, because an output size that is not given is
    // copied from it.
    if (settings_.OutputWidth <= 0)
        settings_.OutputWidth = settings_.FrameWidth;
    if (settings_.OutputHeight <= 0)
        settings_.OutputHeight = settings_.FrameHeight;
}

// Returns the first source with this number that has video, or null. Describe relies on the null:
// a number with no such source is looked up among the stacked pictures instead. The pointer goes
// into sources_ and holds as long as that vector is unchanged.
const TTimelineExport::TSource* TTimelineExport::Find(int32_t camera) const
{
    for (const TSource& source : sources_)
        if (source.Camera == camera && source.Video)
            return &source;
    return nullptr;
}

int64_t TTimelineExport::SourceFrame(const TSource& source, int64_t frame) const
{
    // The frame of the source the editor shows at this step, counted in steps.
    const int64_t time = frame * settings_.StepMs - source.Offset;
    // Before the source has started its first frame is used.
    if (time <= 0)
        return 0;
    // Divides by the step and rounds to the nearest, halves upwards, in whole numbers. With a step
    // of 40 and an offset of 100, frame 10 is at 300 ms in the source, and (600 + 40) / 80 = 8.
    return (2 * time + settings_.StepMs) / (2 * int64_t(settings_.StepMs));
}

// Tells whether the source still has a picture at this step. A looping source or one without a
// rate has no end. Before its start a source counts as showing, provided it has any frames, which
// matches SourceFrame holding the first one.
bool TTimelineExport::Shows(int32_t camera, int64_t frame) const
{
    const TSource* source = Find(camera);
    if (!source)
        return false;
    if (source->Loop || source->Rate == 0)
        return true;
    const int64_t time = frame * settings_.StepMs - source->Offset;
    if (time <= 0)
        return source->Length > 0;
    // The source's own frame number is time * Rate / (Scale * 1000), rounded to the nearest. With
    // 100 frames at rate 25 and scale 1, 3960 ms gives frame 99, which shows, and 4000 ms gives
    // frame 100, which does not.
    const int64_t numerator = time * source->Rate;
    const int64_t denominator = int64_t(source->Scale) * 1000;
    return (2 * numerator + denominator) / (2 * denominator) < source->Length;
}

TTimelineExport::TLook TTimelineExport::Describe(const TParameters& output) const
{
    // Describes a decision on its own: the negative frame turns off the check whether a source has
    // ended, and the empty stack means that no earlier decision has stored a picture.
    std::map<int32_t, TLayers> stack;
    return Describe(output, -1, stack);
}

TTimelineExport::TLook TTimelineExport::Describe(const TParameters& output, int64_t frame,
                                                 std::map<int32_t, TLayers>& stack) const
{
    // Starts from the decision's camera and applies its effects in the order they are listed, each
    // working on the layers left by those before it. Layer 0 is the bottom. The stack is read and
    // written, so the caller decides how long stored pictures live.
    TLook look;
    TLayers& layers = look.Layers;
    // The picture behind a camera number: one full layer for a source, nothing once that source
    // has ended, otherwise a copy of what was stacked under that number. Sources come first, so a
    // stacked picture with the number of a source is not reached. An empty result means black.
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
    auto note = [&](const std::string& text) {
        if (std::find(look.Notes.begin(), look.Notes.end(), text) == look.Notes.end())
            look.Notes.push_back(text);
    };
    const double W = settings_.FrameWidth, H = settings_.FrameHeight;

    TEffectBasic basic;
    try {
        basic.SetVideoParameters(output, {});
    } catch (const std::exception&) {
    }
    layers = picture_of(basic.Camera);

    // The effects are registered once, on the first call, and shared by later ones. CreateByName
    // then gives a separate effect for each pair, so parameters of one do not leak into another.
    static const TEffects& prototypes = [] () -> TEffects& {
        static TEffects effects;
        RegisterVideoEffects(effects);
        return effects;
    }();

    for (const ee::TParameter& pair : output) {
        if (platform::AsciiStartsWithNoCase(pair.Name, "AudioEffect"))
            note("the sound's fade is left out: the sound track keeps its level");
        // The name of a pair marks it as an effect, as in (effect2, zoom), and its value says
        // which one. "AudioEffect" does not start with "Effect", so it ends here after leaving its
        // note.
        if (!platform::AsciiStartsWithNoCase(pair.Name, "Effect"))
            continue;
        std::unique_ptr<TEffect> effect = prototypes.CreateByName(pair.Value);
        if (!effect)
            continue;
        bool active = false;
        try {
            // The effect gets the whole output, not just its own pair, and picks its parameters
            // from there. An effect that reports itself inactive changes nothing, and one whose
            // parameters throw is skipped with a note while the rest still apply.
            active = effect->SetVideoParameters(output, pair.Value);
        } catch (const std::exception&) {
            note(pair.Value + ": parameters that are no numbers, left out");
            continue;
        }
        if (!active)
            continue;
        const std::string name = effect->Name;
        if (auto* b = dynamic_cast<TEffectBasic*>(effect.get())) {
            // Replaces the whole picture, so layers built up by earlier effects of the same
            // decision are gone.
            layers = picture_of(b->Camera);
        } else if (auto* z = dynamic_cast<TEffectZoom*>(effect.get())) {
            // The window in whole pixels, as the effect takes it.
            const float fw = float(W), fh = float(H), ratio = z->Ratio;
            // Worked out in float and truncated so that the window falls on the same pixels as in
            // the effect. With a width of 1920, a centre of 0.5 and a ratio of 2 the window is 480
            // to 1440. The far edge is computed from the already truncated near edge.
            const double px0 = std::trunc(std::clamp(fw * z->CenterX - (fw * 0.5f) / ratio, -1e6f, 1e6f));
            const double py0 = std::trunc(std::clamp(fh * z->CenterY - (fh * 0.5f) / ratio, -1e6f, 1e6f));
            const double px1 = std::trunc(fw / ratio + float(px0));
            const double py1 = std::trunc(fh / ratio + float(py0));
            if (!(px1 > px0) || !(py1 > py0))
                continue;
            if (px0 < 0 || py0 < 0 || px1 > W || py1 > H)
                note("a zoom beyond the picture's edge shows black where the render shows "
                     "white");
            // Stretches the window over the whole picture. The window 480 to 1440 of 1920 gives an
            // origin of 0.25 and a scale of 2; a full layer is moved to -0.5 to 1.5 and clipped,
            // which leaves its window at 0.25 to 0.75.
            MapLayers(layers, px0 / W, py0 / H, W / (px1 - px0), H / (py1 - py0));
        } else if (auto* c = dynamic_cast<TEffectCrop*>(effect.get())) {
            TLayers kept;
            for (TLayer layer : layers)
                if (ClipLayer(layer, {c->Left, c->Top, c->Right, c->Bottom}))
                    kept.push_back(layer);
            layers.swap(kept);
            // Moves the cut-out to the left top corner without enlarging it. A crop from 0.25 to
            // 0.75 keeps that window and ends up at the place 0 to 0.5.
            MapLayers(layers, c->Left, c->Top, 1, 1);
        } else if (auto* f = dynamic_cast<TEffectFade*>(effect.get())) {
            // A fade is a layer of plain colour over what is there, with the percentage as
            // opacity: 30 percent gives 0.3. Later keys can raise or lower the opacity within the
            // same shot.
            TLayer colour;
            colour.Colour = f->Color & 0xFFFFFF;
            colour.Opacity = f->Percent / 100.0;
            layers.push_back(colour);
        } else if (auto* m = dynamic_cast<TEffectMix*>(effect.get())) {
            TLayers other = picture_of(m->Camera);
            if (other.empty())
                other.push_back(TLayer{});  // a camera that shows nothing mixes in black
            // The other picture may itself have several layers, from the stack. They keep their
            // order and go on top, their own opacity multiplied by the mix.
            for (TLayer& layer : other) {
                layer.Opacity *= m->Percent / 100.0;
                layers.push_back(layer);
            }
        } else if (auto* p = dynamic_cast<TEffectPIP*>(effect.get())) {
            // The inset's size is rounded down to whole pixels: 0.333 of 1920 is 639.36, so 639
            // pixels. An inset of less than one pixel becomes empty and is dropped by ClipLayer
            // below.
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
                // Scales the place of a layer in its own picture into the inset. With an inset
                // from 0.675 to 0.925, a layer on the right half, 0.5 to 1, lands at 0.8 to 0.925.
                // Parts beyond the picture's edge are then cut off together with their share of
                // the window.
                r = {inset.X0 + r.X0 * w, inset.Y0 + r.Y0 * h, inset.X0 + r.X1 * w,
                     inset.Y0 + r.Y1 * h};
                if (ClipLayer(layer, {}))
                    layers.push_back(layer);
            }
        } else if (auto* s = dynamic_cast<TEffectStack*>(effect.get())) {
            // Stores a copy, so effects that follow do not alter it, and the current picture goes
            // on unchanged. Build passes the same map for the whole run, which lets a later
            // decision show this picture by its number.
            stack[s->Layer] = layers;
        } else if (dynamic_cast<TEffectHMirror*>(effect.get())) {
            for (TLayer& layer : layers) {
                // Place and window are both reflected, since the window is measured in the
                // mirrored picture. A layer on the left at 0 to 0.3 moves to 0.7 to 1. Two mirrors
                // cancel out.
                layer.Mirror = !layer.Mirror;
                layer.Place = {1 - layer.Place.X1, layer.Place.Y0, 1 - layer.Place.X0, layer.Place.Y1};
                layer.Window = {1 - layer.Window.X1, layer.Window.Y0, 1 - layer.Window.X0,
                                layer.Window.Y1};
            }
        } else if (auto* q = dynamic_cast<TEffectPerspective*>(effect.get())) {
            // The corner filter works on the camera's whole picture before anything else, so
            // rectifying is possible only while the picture is one camera that is uncut, unmoved
            // and not mirrored. An empty picture fails this test too.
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
                // The board keeps the full height and gets its width from its aspect ratio. At
                // 1920 x 1080 a ratio of 1 gives 1080 / 1920 = 0.5625 of the width. A ratio of 2
                // gives 1.125, which the clipping below cuts to 1 with a window up to 0.889. An
                // unusable ratio fills the width.
                double width = 1;
                if (q->AspectRatio > 0 && std::isfinite(q->AspectRatio))
                    width = std::round(H * q->AspectRatio) / W;
                layer.Place = {0, 0, width, 1};
                ClipLayer(layer, {});
            }
        } else if (auto* t = dynamic_cast<TEffectText*>(effect.get())) {
            for (const TEffectText::TLine& line : t->Lines())
                look.Texts.push_back(line);
        }
    }
    return look;
}

// Appends a look to the shots, which have to be added in order of time. An equal look adds
// nothing, one of the same shape adds a key to the last shot, and a different shape opens a new
// shot. A new shot has no length until Build sets its End.
void TTimelineExport::AddKey(int64_t frame, TLook look)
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

void TTimelineExport::Build(std::vector<TDecision> decisions)
{
    shots_.clear();
    const int64_t frames = settings_.Frames;
    const int64_t step = settings_.StepMs;
    // A decision is shown from the first step at or after its time.
    std::map<int64_t, const TParameters*> at;
    // Stable, so decisions at the same time stay in list order and the later one wins when they
    // fall on the same step. The map below points into this vector, so the sort has to come first
    // and the vector must not change afterwards.
    std::stable_sort(decisions.begin(), decisions.end(),
                     [](const TDecision& a, const TDecision& b) { return a.Time < b.Time; });
    for (const TDecision& decision : decisions) {
        // Rounds up to a whole step: with a step of 40, a time of 50 gives (50 + 39) / 40 = 2,
        // that is 80 ms. Of several decisions on one step the last replaces the others, and those
        // at or beyond the end are dropped.
        const int64_t frame = decision.Time <= 0 ? 0 : (int64_t(decision.Time) + step - 1) / step;
        if (frame < frames)
            at[frame] = &decision.Output;
    }
    std::vector<int64_t> bounds = {0, frames};
    for (const auto& [frame, output] : at)
        bounds.push_back(frame);
    // A source that ends shows black from its end on: the shot ends there.
    for (const TSource& source : sources_) {
        if (!source.Video || source.Loop || source.Rate == 0)
            continue;
        const double end_ms = double(source.Length) * source.Scale * 1000 / source.Rate + source.Offset;
        // A starting point a little before the computed end; the loop then asks Shows itself, so
        // the cut falls exactly where Describe begins to see black. With 100 frames at rate 25,
        // scale 1 and a step of 40, it starts at 98 and stops at 100.
        int64_t frame = std::max<int64_t>(0, int64_t(end_ms / double(step)) - 2);
        while (frame < frames && Shows(source.Camera, frame))
            ++frame;
        if (frame > 0 && frame < frames)
            bounds.push_back(frame);
    }
    std::sort(bounds.begin(), bounds.end());
    // Equal bounds would give shots of no length. With no frames at all a single bound is left and
    // no shot is made.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    static const TParameters kNothing;
    // Lives across the loop, and the loop runs forward in time, because a decision may use a
    // picture that an earlier one stacked.
    std::map<int32_t, TLayers> stack;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int64_t first = bounds[i], end = bounds[i + 1];
        if (first >= frames)
            break;
        // The last decision at or before this bound. At a bound made by the end of a source this
        // is the decision already in force, described again so that the missing picture shows.
        // Before the first decision the empty parameter list is used.
        auto it = at.upper_bound(first);
        const TParameters& output = it == at.begin() ? kNothing : *std::prev(it)->second;
        AddKey(first, Describe(output, first, stack));
        // Set after AddKey whether it opened a shot or extended the last one. The shots therefore
        // follow one another without gaps from 0 to the last frame.
        shots_.back().End = end;
    }
}

std::vector<TTimelineExport::TDecision> TTimelineExport::ReadResultList(std::string_view text)
{
    // Lines that do not begin with the output fact are passed over, but one that does and cannot
    // be read throws, naming its line counted from 1. "event_output(1200, [(camera, 2), (effect2,
    // zoom)])." gives the time 1200 and two pairs in that order.
    std::vector<TDecision> decisions;
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++line_number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.substr(0, kOutputFact.size()) != kOutputFact)
            continue;
        TFactReader reader(line.substr(kOutputFact.size()));
        TDecision decision;
        bool ok = reader.Integer(decision.Time) && reader.Take(',') && reader.Take('[');
        // An empty list "[]" is valid and gives a decision without parameters. Otherwise pairs are
        // read until "]"; a comma has to be followed by another pair.
        if (ok && !reader.Take(']')) {
            for (;;) {
                ee::TParameter pair;
                if (!(reader.Take('(') && reader.Term(pair.Name) && reader.Take(',') &&
                      reader.Term(pair.Value) && reader.Take(')'))) {
                    ok = false;
                    break;
                }
                decision.Output.push_back(std::move(pair));
                if (reader.Take(']'))
                    break;
                if (!reader.Take(',')) {
                    ok = false;
                    break;
                }
            }
        }
        ok = ok && reader.Take(')') && reader.Take('.') && reader.AtEnd();
        if (!ok)
            throw TError("line " + std::to_string(line_number) + ": not an Output fact");
        decisions.push_back(std::move(decision));
    }
    // A saved list has the newest first; one whose ends share a time stays in its order.
    if (decisions.size() > 1 && decisions.front().Time > decisions.back().Time)
        std::reverse(decisions.begin(), decisions.end());
    return decisions;
}

std::string TTimelineExport::Timecode(int64_t frame, int fps)
{
    if (fps <= 0)
        fps = 25;
    // A negative frame counts as 0. At 25 frames a second, frame 2263 is 90 seconds and 13 frames,
    // written 00:01:30:13.
    frame = std::max<int64_t>(frame, 0);
    const int64_t f = frame % fps, seconds = frame / fps;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(f));
    return text;
}

std::string TTimelineExport::Mlt() const
{
    // The rectangles below are in pixels of the frame, while the profile has the output size.
    // Producers are written before the playlists that name them, and the playlists before the
    // tractor that stacks them.
    const double W = settings_.FrameWidth, H = settings_.FrameHeight;
    const int64_t step = settings_.StepMs;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += Comment("The edit of " + settings_.Title + " as Montavo decided it: " +
                   std::to_string(shots_.size()) + " shots on " + std::to_string(settings_.Frames) +
                   " frames of " + std::to_string(step) + " ms.") + "\n";
    out += "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"" + Xml(settings_.Title) +
           "\" producer=\"main\">\n";
    out += "  <profile description=\"Montavo " + std::to_string(settings_.OutputWidth) + "x" +
           std::to_string(settings_.OutputHeight) + "\" width=\"" +
           std::to_string(settings_.OutputWidth) + "\" height=\"" +
           std::to_string(settings_.OutputHeight) +
           "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" "
           "display_aspect_num=\"" + std::to_string(settings_.OutputWidth) +
           "\" display_aspect_den=\"" + std::to_string(settings_.OutputHeight) +
           "\" frame_rate_num=\"1000\" frame_rate_den=\"" + std::to_string(step) +
           "\" colorspace=\"601\"/>\n";

    // Notes first, with the frames they hold for.
    for (const TShot& shot : shots_)
        for (size_t k = 0; k < shot.Keys.size(); ++k) {
            const int64_t end = k + 1 < shot.Keys.size() ? shot.Keys[k + 1].first : shot.End;
            if (k > 0 && shot.Keys[k].second.Notes == shot.Keys[k - 1].second.Notes)
                continue;
            for (const std::string& note : shot.Keys[k].second.Notes)
                out += "  " + Comment("frames " + std::to_string(shot.Keys[k].first) + " to " +
                                      std::to_string(end - 1) + ": " + note) + "\n";
        }

    // One producer per source, the colours the fades use.
    for (const TSource& source : sources_) {
        out += "  <producer id=\"" + CameraName(source.Camera) + "\">\n";
        // A source without a file still gets a producer under its camera's name, so playlist
        // entries that refer to it resolve.
        if (source.Path.empty()) {
            out += "    " + Comment("camera " + std::to_string(source.Camera) +
                                    " is no file: black stands in for it") + "\n";
            out += Property("mlt_service", "colour", 4);
            out += Property("resource", "#000000", 4);
        } else {
            out += Property("resource", source.Path, 4);
        }
        out += Property("montavo:camera", std::to_string(source.Camera), 4);
        out += Property("montavo:offset", std::to_string(source.Offset), 4);
        out += Property("force_aspect_ratio", "1", 4);
        if (source.Loop)
            out += "    " + Comment("the source loops; the timeline plays it once") + "\n";
        out += "  </producer>\n";
    }
    std::vector<uint32_t> colours;
    size_t tracks = 1;
    for (const TShot& shot : shots_) {
        // The first key is enough, because the keys of a shot agree in number of layers and in
        // colours.
        tracks = std::max(tracks, shot.Keys.front().second.Layers.size());
        for (const TLayer& layer : shot.Keys.front().second.Layers)
            if (layer.Camera < 0 && std::find(colours.begin(), colours.end(), layer.Colour) == colours.end())
                colours.push_back(layer.Colour);
    }
    for (uint32_t colour : colours) {
        out += "  <producer id=\"colour" + ColourHex(colour).substr(1) + "\">\n";
        out += Property("mlt_service", "colour", 4);
        out += Property("resource", ColourHex(colour), 4);
        // Entries of a colour use the time line's own frame numbers as in and out, so the colour
        // has to be as long as the whole edit.
        out += Property("length", std::to_string(std::max<int64_t>(settings_.Frames, 1)), 4);
        out += "  </producer>\n";
    }

    // Track n holds layer n of every shot; layer 0 is the shot itself.
    struct TPlaced {
        // A layer above the bottom one, remembered while the playlists are written so that its
        // transition can follow in the tractor. The pointer goes into shots_, which this method
        // does not change.
        const TShot* shot;
        size_t layer;
        bool cropped;
    };
    std::vector<TPlaced> overlays;
    for (size_t track = 0; track < tracks; ++track) {
        out += "  <playlist id=\"" + std::string(track == 0 ? "shots" : "layer" + std::to_string(track)) + "\">\n";
        // How Shotcut tells its video tracks from its audio tracks.
        out += Property("shotcut:video", "1", 4);
        out += Property("shotcut:name", track == 0 ? "Shots" : "V" + std::to_string(track + 1), 4);
        // A playlist has no absolute positions, so shots without this layer must still take up
        // their time or later entries would move forward. Neighbouring gaps are joined: two such
        // shots of 30 and 20 frames give one blank of 50.
        int64_t blank = 0;
        auto flush_blank = [&] {
            if (blank > 0)
                out += "    <blank length=\"" + std::to_string(blank) + "\"/>\n";
            blank = 0;
        };
        for (const TShot& shot : shots_) {
            const int64_t length = shot.End - shot.First;
            const TLook& first = shot.Keys.front().second;
            if (track >= first.Layers.size()) {
                blank += length;
                continue;
            }
            flush_blank();
            const TLayer& layer = first.Layers[track];
            int64_t in = 0;
            std::string producer;
            if (layer.Camera >= 0) {
                // Not null: Describe gives a layer a camera number only after Find succeeded for
                // it.
                const TSource* source = Find(layer.Camera);
                in = SourceFrame(*source, shot.First);
                producer = CameraName(layer.Camera);
            } else {
                in = shot.First;
                producer = "colour" + ColourHex(layer.Colour).substr(1);
            }
            // The out point is inclusive, hence the minus one: a shot of 25 frames that starts at
            // source frame 8 runs from 8 to 32. The filters of the entry repeat this range.
            const int64_t out_frame = in + length - 1;
            const std::string range = " in=\"" + std::to_string(in) + "\" out=\"" + std::to_string(out_frame) + "\"";
            out += "    <entry producer=\"" + producer + "\"" + range + ">\n";
            if (layer.Rectified) {
                // The corner filter reaches one picture size beyond each edge: a small board
                // is first cut to its bounding box, in which it fills most of the picture.
                const TSource* source = Find(layer.Camera);
                // The crop filter counts in pixels of the source, which may differ from the frame
                // size. The frame size stands in when the source's is not known.
                const double sw = source && source->Width > 0 ? source->Width : W;
                const double sh = source && source->Height > 0 ? source->Height : H;
                const std::array<double, 8>& q = layer.Corners;
                auto edge = [](double a, double b, double c, double d, bool low) {
                    return std::clamp(low ? std::min({a, b, c, d}) : std::max({a, b, c, d}), 0.0, 1.0);
                };
                const long left = std::lround(edge(q[0], q[2], q[4], q[6], true) * sw);
                const long top = std::lround(edge(q[1], q[3], q[5], q[7], true) * sh);
                const long right = std::lround((1 - edge(q[0], q[2], q[4], q[6], false)) * sw);
                const long bottom = std::lround((1 - edge(q[1], q[3], q[5], q[7], false)) * sh);
                const double bw = std::max(1.0, sw - double(left) - double(right));
                const double bh = std::max(1.0, sh - double(top) - double(bottom));
                // The corners again, measured in the box. A board from 0.4 to 0.6 of 1920 pixels
                // has left and right crops of 768 and a box 384 wide, so its corners become 0 and
                // 1. Without the box the picture's corners would have to go to -2 and 3, beyond
                // the filter's range of -1 to 2.
                std::array<double, 8> in_box{};
                for (size_t k = 0; k < 8; k += 2) {
                    in_box[k] = (q[k] * sw - double(left)) / bw;
                    in_box[k + 1] = (q[k + 1] * sh - double(top)) / bh;
                }
                if (left > 0 || top > 0 || right > 0 || bottom > 0) {
                    out += "      <filter mlt_service=\"crop\"" + range + ">\n";
                    out += Property("left", std::to_string(left), 8);
                    out += Property("right", std::to_string(right), 8);
                    out += Property("top", std::to_string(top), 8);
                    out += Property("bottom", std::to_string(bottom), 8);
                    out += "      </filter>\n";
                }
                const std::array<double, 8> v = CornerFilterValues(in_box);
                out += "      <filter mlt_service=\"frei0r.c0rners\"" + range + ">\n";
                for (int k = 0; k < 8; ++k)
                    out += Property(std::to_string(k), Number(v[size_t(k)]), 8);
                // The nearest pixel, as the render's standard quality samples the board
                // (and many times faster than the filter's finer interpolators).
                out += Property("11", "0", 8);
                // The numbered values above refer to the cut box, so the corners in the whole
                // camera picture are kept here as well.
                out += Property("montavo:board",
                                Number(layer.Corners[0]) + " " + Number(layer.Corners[1]) + " " +
                                    Number(layer.Corners[2]) + " " + Number(layer.Corners[3]) + " " +
                                    Number(layer.Corners[4]) + " " + Number(layer.Corners[5]) + " " +
                                    Number(layer.Corners[6]) + " " + Number(layer.Corners[7]),
                                8);
                out += "      </filter>\n";
            }
            if (layer.Mirror) {
                // FFmpeg's flip, through MLT's avfilter module: exactly the editor's mirror.
                out += "      <filter mlt_service=\"avfilter.hflip\"" + range + "/>\n";
            }
            // The window needs a crop where the rest of the picture would show in the output.
            const double right = settings_.OutputWidth / W, bottom = settings_.OutputHeight / H;
            bool cropped = false;
            bool windows_change = false;
            for (const auto& [frame, look] : shot.Keys) {
                const TLayer& l = look.Layers[track];
                // An edge needs cropping when the window cuts there and the place stops short of
                // the output's edge. A centred zoom fills the output, so the surplus falls outside
                // and no crop is needed. A crop moved to the left top, window to 0.75 and place to
                // 0.5, would show the rest on its right.
                cropped = cropped || (l.Window.X0 > 1e-6 && l.Place.X0 > 1e-6) ||
                          (l.Window.Y0 > 1e-6 && l.Place.Y0 > 1e-6) ||
                          (l.Window.X1 < 1 - 1e-6 && l.Place.X1 < right - 1e-6) ||
                          (l.Window.Y1 < 1 - 1e-6 && l.Place.Y1 < bottom - 1e-6);
                windows_change = windows_change || !(l.Window == layer.Window);
            }
            if (cropped) {
                const TSource* source = layer.Camera >= 0 ? Find(layer.Camera) : nullptr;
                const double sw = source && source->Width > 0 ? source->Width : W;
                const double sh = source && source->Height > 0 ? source->Height : H;
                if (windows_change)
                    out += "      " + Comment("the cut-out moves; the crop keeps its first place") + "\n";
                out += "      <filter mlt_service=\"crop\"" + range + ">\n";
                // Each value is the amount cut from that side, not a position: a window of 0.25 to
                // 0.75 on 1920 pixels gives 480 on the left and 480 on the right. They come from
                // the first key, as the filter is written with fixed values.
                out += Property("left", std::to_string(std::lround(layer.Window.X0 * sw)), 8);
                out += Property("right", std::to_string(std::lround((1 - layer.Window.X1) * sw)), 8);
                out += Property("top", std::to_string(std::lround(layer.Window.Y0 * sh)), 8);
                out += Property("bottom", std::to_string(std::lround((1 - layer.Window.Y1) * sh)), 8);
                out += "      </filter>\n";
            }
            // Where the picture lands, at each key.
            std::vector<std::pair<int64_t, std::string>> rects;
            bool plain = true;
            for (const auto& [frame, look] : shot.Keys) {
                const TLayer& l = look.Layers[track];
                // After a crop what is left goes straight to its place; otherwise the whole
                // picture is enlarged until its window covers the place. For a centred zoom of 2
                // at 1920 x 1080 the latter gives "-960 -540 3840 2160 1".
                const TRect r = cropped ? l.Place : WholePicture(l);
                const double opacity = track == 0 ? 1.0 : std::clamp(l.Opacity, 0.0, 1.0);
                rects.emplace_back(frame - shot.First,
                                   Pixels(r.X0 * W) + " " + Pixels(r.Y0 * H) + " " +
                                       Pixels((r.X1 - r.X0) * W) + " " + Pixels((r.Y1 - r.Y0) * H) +
                                       " " + Number(opacity));
                plain = plain && r == TRect{} && opacity == 1;
            }
            if (track == 0) {
                const TSource* source = layer.Camera >= 0 ? Find(layer.Camera) : nullptr;
                // A source of another size has to be fitted to the frame even when its layer is
                // untouched, so the affine filter is written for it too.
                const bool other_size = source && (source->Width != settings_.FrameWidth ||
                                                   source->Height != settings_.FrameHeight);
                if (!plain || other_size || cropped) {
                    out += "      <filter mlt_service=\"affine\"" + range + ">\n";
                    out += Property("transition.rect", Keyframes(rects), 8);
                    out += Property("transition.distort", "1", 8);
                    out += Property("transition.fill", "1", 8);
                    out += "      </filter>\n";
                }
            } else {
                // Upper layers get their position from a transition in the tractor. It has to know
                // whether the crop was written here, because that decides between the place and
                // the whole picture as its rectangle.
                overlays.push_back({&shot, track, cropped});
                (void)rects;
            }
            out += "    </entry>\n";
        }
        flush_blank();
        out += "  </playlist>\n";
    }

    const TSource* sound = nullptr;
    // The first source that has both sound and a file supplies the sound for the whole edit; cuts
    // do not change it. Edl makes the same choice.
    for (const TSource& source : sources_)
        if (source.Audio && !source.Path.empty()) {
            sound = &source;
            break;
        }
    if (sound) {
        out += "  <playlist id=\"sound\">\n";
        out += Property("shotcut:audio", "1", 4);
        out += Property("shotcut:name", "Sound", 4);
        // The editor's sound starts with the file's at time 0, later when the source started
        // before the recording.
        const int64_t in = sound->Offset < 0 ? SourceFrame(*sound, 0) : 0;
        // With an offset of -400 and a step of 40 the sound starts at frame 10. The length is at
        // least one frame, since the out point is inclusive and must not fall before the in point.
        out += "    <entry producer=\"" + CameraName(sound->Camera) + "\" in=\"" +
               std::to_string(in) + "\" out=\"" +
               std::to_string(in + std::max<int64_t>(settings_.Frames, 1) - 1) + "\"/>\n";
        out += "  </playlist>\n";
    }

    out += "  <tractor id=\"main\" in=\"0\" out=\"" +
           std::to_string(std::max<int64_t>(settings_.Frames, 1) - 1) + "\">\n";
    out += Property("shotcut", "1", 4);
    // The order sets the track numbers used by the transitions: the picture layers are 0 to tracks
    // - 1 and the sound, if there is any, has the number tracks. The cameras' own sound is hidden
    // here.
    for (size_t track = 0; track < tracks; ++track)
        out += "    <track producer=\"" +
               std::string(track == 0 ? "shots" : "layer" + std::to_string(track)) +
               "\" hide=\"audio\"/>\n";
    if (sound)
        out += "    <track producer=\"sound\" hide=\"video\"/>\n";

    // The overlays were collected track by track, so lower layers are laid onto track 0 before
    // higher ones. In and out are frames of the time line here, unlike in the playlist entries,
    // and the keys count from the shot's first frame.
    for (const TPlaced& placed : overlays) {
        const TShot& shot = *placed.shot;
        std::vector<std::pair<int64_t, std::string>> rects;
        for (const auto& [frame, look] : shot.Keys) {
            const TLayer& l = look.Layers[placed.layer];
            const TRect r = placed.cropped ? l.Place : WholePicture(l);
            rects.emplace_back(frame - shot.First,
                               Pixels(r.X0 * W) + " " + Pixels(r.Y0 * H) + " " +
                                   Pixels((r.X1 - r.X0) * W) + " " + Pixels((r.Y1 - r.Y0) * H) +
                                   " " + Number(std::clamp(l.Opacity, 0.0, 1.0)));
        }
        out += "    <transition mlt_service=\"affine\" in=\"" + std::to_string(shot.First) +
               "\" out=\"" + std::to_string(shot.End - 1) + "\">\n";
        out += Property("a_track", "0", 6);
        out += Property("b_track", std::to_string(placed.layer), 6);
        out += Property("rect", Keyframes(rects), 6);
        out += Property("distort", "1", 6);
        out += Property("fill", "1", 6);
        out += "    </transition>\n";
    }
    if (sound) {
        out += "    <transition mlt_service=\"mix\">\n";
        out += Property("a_track", "0", 6);
        out += Property("b_track", std::to_string(tracks), 6);
        out += Property("always_active", "1", 6);
        out += Property("sum", "1", 6);
        out += "    </transition>\n";
    }
    // Text over everything, a filter per line and shot.
    for (const TShot& shot : shots_) {
        // The first key is enough, since a change of text starts a new shot. The filters follow
        // the transitions so that text lies over the composed picture.
        const TLook& look = shot.Keys.front().second;
        for (const TEffectText::TLine& line : look.Texts) {
            const double px = line.PositionX * W, py = line.PositionY * H;
            double x = 0, w = W, y = 0, h = H;
            // Turns an anchor point into a box for the filter to align in. Left alignment uses the
            // room from the point to the right edge, right alignment the room before it. Centring
            // takes the widest box around the point that stays inside: 480 of 1920 gives 0 to 960.
            // The vertical direction works the same way.
            if (line.Horizontal < 0) { x = px; w = W - px; }
            else if (line.Horizontal > 0) { x = 0; w = px; }
            else { const double half = std::max(1.0, std::min(px, W - px)); x = px - half; w = 2 * half; }
            if (line.Vertical < 0) { y = py; h = H - py; }
            else if (line.Vertical > 0) { y = 0; h = py; }
            else { const double half = std::max(1.0, std::min(py, H - py)); y = py - half; h = 2 * half; }
            out += "    <filter mlt_service=\"text\" in=\"" + std::to_string(shot.First) +
                   "\" out=\"" + std::to_string(shot.End - 1) + "\">\n";
            out += Property("argument", line.Text, 6);
            out += Property("geometry", Pixels(x) + " " + Pixels(y) + " " + Pixels(w) + " " +
                                            Pixels(h) + " 1", 6);
            out += Property("family", line.FontName, 6);
            // From points to pixels at 96 per inch: a size of 18 gives 24.
            out += Property("size", std::to_string(std::lround(line.Size * 96.0 / 72.0)), 6);
            out += Property("fgcolour", ColourHex(line.Color) + "", 6);
            out += Property("bgcolour", "0x00000000", 6);
            out += Property("halign", line.Horizontal < 0 ? "left" : line.Horizontal > 0 ? "right" : "centre", 6);
            out += Property("valign", line.Vertical < 0 ? "top" : line.Vertical > 0 ? "bottom" : "middle", 6);
            out += "    </filter>\n";
        }
    }
    out += "  </tractor>\n";
    out += "</mlt>\n";
    return out;
}

std::string TTimelineExport::Edl() const
{
    // Timecodes need a whole frame rate: a step of 40 gives 25, one of 33 gives 30.3 and so 30. A
    // step above 2000 would round to 0, which the lower bound prevents.
    const int fps = std::max(1, static_cast<int>(std::lround(1000.0 / settings_.StepMs)));
    std::string title = settings_.Title.empty() ? "MONTAVO" : settings_.Title;
    // The list is read line by line, so a line break in the title would start a stray line.
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::string out = "TITLE: " + title + "\nFCM: NON-DROP FRAME\n\n";

    // The shot's reel: the camera of its bottom layer, black without one.
    auto reel_of = [](const TShot& shot) {
        const TLook& look = shot.Keys.front().second;
        return look.Layers.empty() || look.Layers[0].Camera < 0 ? -1 : look.Layers[0].Camera;
    };
    auto source_in = [&](int32_t camera, int64_t frame) -> int64_t {
        const TSource* source = camera >= 0 ? Find(camera) : nullptr;
        return source ? SourceFrame(*source, frame) : 0;
    };
    auto event_line = [&](int number, int32_t camera, const std::string& kind, int64_t src_in,
                          int64_t src_out, int64_t rec_in, int64_t rec_out) {
        // The columns have fixed widths. The kind is "C" for a cut or "D" with a three-digit
        // length, as in "D    025", which fills its eight characters exactly.
        char line[160];
        std::snprintf(line, sizeof line, "%03d  %-8s V     %-8s %s %s %s %s\n", number,
                      Reel(camera).c_str(), kind.c_str(), Timecode(src_in, fps).c_str(),
                      Timecode(src_out, fps).c_str(), Timecode(rec_in, fps).c_str(),
                      Timecode(rec_out, fps).c_str());
        return std::string(line);
    };
    auto clip_name = [&](int32_t camera) {
        const TSource* source = camera >= 0 ? Find(camera) : nullptr;
        if (!source || source->Path.empty())
            return std::string();
        const size_t slash = source->Path.find_last_of('/');
        return "* FROM CLIP NAME: " + source->Path.substr(slash == std::string::npos ? 0 : slash + 1) + "\n";
    };
    auto comments = [&](const TShot& shot) {
        std::string text;
        // What has been said for this shot. A moving zoom has many keys but is mentioned once.
        std::vector<std::string> said;
        auto say = [&](const std::string& line) {
            if (std::find(said.begin(), said.end(), line) == said.end()) {
                said.push_back(line);
                text += "* " + line + "\n";
            }
        };
        for (const auto& [frame, look] : shot.Keys) {
            for (size_t i = 0; i < look.Layers.size(); ++i) {
                const TLayer& l = look.Layers[i];
                // The bottom layer counts as zoomed or cropped when its window or place is not the
                // whole picture. For the layers above, a camera with a smaller place is a picture
                // in picture, one over the full picture is a mix, and a colour is a fade.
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
                    say("EFFECT: FADE TO " + ColourHex(l.Colour));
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
        // A ramp needs something below the top layer, and a top layer over the whole picture, so
        // an inset is not taken for a dissolve. When this returns false the output values are
        // untouched. The last key can be read with back() because it has as many layers as the
        // first.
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
    // No reel has this number, black being -1, so the first shot cannot be taken for the end of a
    // dissolve.
    int32_t previous_reel = -2;
    for (size_t i = 0; i < shots_.size(); ++i) {
        const TShot& shot = shots_[i];
        const int32_t reel = reel_of(shot);
        int32_t top = 0;
        double from = 0, to = 0;
        const bool ramp = top_ramp(shot, top, from, to);
        // Into the next shot: the top layer rises to what the next shot shows.
        if (ramp && from < to && to >= 0.5 && i + 1 < shots_.size() && reel_of(shots_[i + 1]) == top) {
            // A dissolve takes two lines with one number: a cut of no length on the old reel, then
            // the new reel with the length of the transition. A shot from 100 to 125 followed by
            // one to 300 gives "D    025" with the record time 100 to 300.
            const TShot& next = shots_[i + 1];
            ++number;
            out += event_line(number, reel, "C", source_in(reel, shot.First), source_in(reel, shot.First),
                              shot.First, shot.First);
            char kind[16];
            std::snprintf(kind, sizeof kind, "D    %03lld", static_cast<long long>(shot.End - shot.First));
            const int64_t in = source_in(top, shot.First);
            // The new source runs on without a break from the start of the dissolve to the end of
            // the next shot, so the source length equals the record length.
            out += event_line(number, top, kind, in, in + (next.End - shot.First), shot.First, next.End);
            out += "* DISSOLVE FROM " + Reel(reel) + " TO " + Reel(top) + "\n";
            out += clip_name(top) + comments(shot) + comments(next);
            previous_reel = top;
            // The event already covers the next shot, comments included, so that shot is skipped.
            ++i;
            continue;
        }
        // Out of the previous shot: the top layer falls away from what it showed.
        if (ramp && from > to && from >= 0.5 && top == previous_reel && number > 0) {
            // Here the roles are reversed: the new camera is at the bottom and the old one fades
            // away above it. The event covers this shot alone, its whole length being the
            // dissolve, and the shot after it gets an event of its own.
            ++number;
            out += event_line(number, top, "C", source_in(top, shot.First), source_in(top, shot.First),
                              shot.First, shot.First);
            char kind[16];
            std::snprintf(kind, sizeof kind, "D    %03lld", static_cast<long long>(shot.End - shot.First));
            const int64_t in = source_in(reel, shot.First);
            out += event_line(number, reel, kind, in, in + (shot.End - shot.First), shot.First, shot.End);
            out += "* DISSOLVE FROM " + Reel(top) + " TO " + Reel(reel) + "\n";
            out += clip_name(reel) + comments(shot);
            previous_reel = reel;
            continue;
        }
        // A plain cut, also used for ramps that match neither case, such as a mix that stops
        // halfway; the comments then still mention the mix. Source and record lengths are equal.
        ++number;
        const int64_t in = source_in(reel, shot.First);
        out += event_line(number, reel, "C", in, in + (shot.End - shot.First), shot.First, shot.End);
        out += clip_name(reel) + comments(shot);
        previous_reel = reel;
    }
    const TSource* sound = nullptr;
    for (const TSource& source : sources_)
        if (source.Audio && !source.Path.empty()) {
            sound = &source;
            break;
        }
    if (sound)
        out += "\n* SOUND: " + Reel(sound->Camera) + " THROUGHOUT (NOT CUT)\n";
    return out;
}
