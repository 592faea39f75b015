/*
 * Writes the shot model as an MLT XML project in one of two dialects, chosen by the flag that
 * WriteMlt and WriteKdenlive pass to WriteProject. The small helpers format numbers, escaped text,
 * keyframes and tracks. WriteProject walks the shots once per track, collecting clips in one
 * string and playlists in another, then joins them so that a clip stands before whatever refers to
 * it. Layer n of a shot lands on picture track n. Layers above the first are placed by a filter on
 * the clip for Kdenlive and by a transition on the main tractor for Shotcut.
 */
#include "editor/exportmlt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/shotgeometry.h"

namespace {

using TLayer = TShotModel::TLayer;
using TLook = TShotModel::TLook;
using TRect = TShotModel::TRect;
using TShot = TShotModel::TShot;
using TSource = TShotModel::TSource;

// frei0r's corner filter places the picture's corners at four points, each coordinate given
// as (c + 1) / 3 for c from -1 to 2 picture sizes. Straightening the board puts the corners
// where the inverse of the board's map sends them.
std::array<double, 8> CornerFilterValues(const std::array<double, 8>& board)
{
    // SquareToQuad carries the unit square to the board, so its inverse carries the board to the
    // unit square and pushes the picture's own corners outwards. A board that already fills the
    // picture leaves the corners at 0 and 1, which are written as 1/3 and 2/3.
    const std::array<double, 9> m = shotgeometry::Inverse(shotgeometry::SquareToQuad(board));
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::array<double, 8> out{};
    for (int k = 0; k < 4; ++k) {
        const double x = corners[k][0], y = corners[k][1];
        // Dividing by w makes this a perspective map; w is the same at all four corners only when
        // the board is a parallelogram.
        const double w = m[6] * x + m[7] * y + m[8];
        const double u = (m[0] * x + m[1] * y + m[2]) / w;
        const double v = (m[3] * x + m[4] * y + m[5]) / w;
        // The filter's scale ends at -1 and 2 picture sizes, so a corner sent further out is held
        // at the limit.
        out[size_t(2 * k)] = std::clamp((u + 1) / 3, 0.0, 1.0);
        out[size_t(2 * k + 1)] = std::clamp((v + 1) / 3, 0.0, 1.0);
    }
    return out;
}

// value as format prints it, a value nearer 0 than zero as 0 (never "-0").
std::string Printed(double value, double zero, const char* format)
{
    // Rounding alone would keep the sign: -0.0004 prints as "-0.000" with three decimals. Each
    // caller passes a limit that suits its format.
    if (std::abs(value) < zero)
        value = 0;
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Six significant digits: 1/3 becomes 0.333333.
std::string Number(double value) { return Printed(value, 5e-7, "%.6g"); }

std::string Pixels(double value)
{
    // Three decimals always leave a point in the text, so the trimming stops there and the zeros
    // of a whole number survive: 100.000 becomes 100 and 12.500 becomes 12.5.
    std::string out = Printed(value, 5e-4, "%.3f");
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

// An affine geometry: place and size in pixels, then the opacity.
std::string Geometry(double x, double y, double w, double h, double opacity)
{
    return Pixels(x) + " " + Pixels(y) + " " + Pixels(w) + " " + Pixels(h) + " " + Number(opacity);
}

// Serves element text as well as attribute values in double quotes, so an apostrophe can stay as
// it is.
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
            // XML 1.0 forbids nearly all of these characters even in escaped form, and one of them
            // would make the whole project unreadable.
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
    // The search resumes at the place just replaced, so a longer run is split completely: three
    // hyphens become "- --" and then "- - -".
    for (size_t at = out.find("--"); at != std::string::npos; at = out.find("--", at))
        out.replace(at, 2, "- -");
    if (!out.empty() && out.back() == '-')
        out += ' ';
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return "<!-- " + out + " -->";
}

std::string Property(const std::string& name, const std::string& value, int indent)
{
    // Only the value is escaped; name must be text that needs no escaping.
    return std::string(size_t(indent), ' ') + "<property name=\"" + name + "\">" + Xml(value) +
           "</property>\n";
}

// A value per key, written as "|=" (step) keyframes relative to the shot's first frame, or
// as one value when it never changes.
std::string Keyframes(const std::vector<std::pair<int64_t, std::string>>& values)
{
    // values must hold at least one entry, because front() is what an unchanging list returns.
    bool constant = true;
    for (const auto& [frame, value] : values)
        constant = constant && value == values.front().second;
    if (constant)
        return values.front().second;
    std::string out;
    std::string last;
    for (size_t i = 0; i < values.size(); ++i) {
        // A step keyframe holds until the next one, so a repeated value adds nothing: A at 0, A at
        // 5 and B at 9 give "0|=A;9|=B".
        if (i > 0 && values[i].second == last)
            continue;
        if (!out.empty())
            out += ';';
        out += std::to_string(values[i].first) + "|=" + values[i].second;
        last = values[i].second;
    }
    return out;
}

}  // namespace

namespace {

// A Kdenlive track: a tractor of the track's playlist and an empty second one, which
// Kdenlive keeps for mixes within the track.
std::string KdenliveTrack(const std::string& playlist, const std::string& name, bool audio, int64_t length)
{
    // KdenliveMain relies on this pattern of ids: the playlist's own, then the same with _b and
    // _track. Out points name the last frame itself, hence length - 1, and length must be at least
    // 1.
    std::string out = "  <playlist id=\"" + playlist + "_b\"/>\n";
    out += "  <tractor id=\"" + playlist + "_track\" in=\"0\" out=\"" + std::to_string(length - 1) + "\">\n";
    out += Property("kdenlive:track_name", name, 4);
    if (audio)
        out += Property("kdenlive:audio_track", "1", 4);
    out += Property("kdenlive:trackheight", "69", 4);
    out += Property("kdenlive:timeline_active", "1", 4);
    out += Property("kdenlive:collapsed", "0", 4);
    // A picture track hides its sound and the sound track its picture, so that the sound of the
    // camera clips is not added to the one sound track.
    const std::string hide = audio ? "video" : "audio";
    out += "    <track producer=\"" + playlist + "\" hide=\"" + hide + "\"/>\n";
    out += "    <track producer=\"" + playlist + "_b\" hide=\"" + hide + "\"/>\n";
    out += "  </tractor>\n";
    return out;
}

// Kdenlive's timeline: the black track, the sound below the pictures, each picture track
// composited over everything below it as Kdenlive adds it for itself.
std::string KdenliveMain(size_t video_tracks, bool sound, int64_t length)
{
    std::string out = "  <tractor id=\"maintractor\" global_feed=\"1\" in=\"0\" out=\"" +
                      std::to_string(length - 1) + "\">\n";
    // The order written here fixes the track numbers, and index below has to count in the same
    // order. The black track is 0; with sound and two picture tracks, the sound is 1, shots is 2
    // and layer1 is 3.
    out += "    <track producer=\"black_track\"/>\n";
    int index = 1;
    if (sound)
        out += "    <track producer=\"sound_track\"/>\n";
    for (size_t track = 0; track < video_tracks; ++track)
        out += "    <track producer=\"" + std::string(track == 0 ? "shots" : "layer" + std::to_string(track)) +
               "_track\"/>\n";
    auto internal = [&](const std::string& service, int b_track, bool audio) {
        std::string t = "    <transition id=\"transition" + std::to_string(b_track) + "\">\n";
        t += Property("a_track", "0", 6) + Property("b_track", std::to_string(b_track), 6);
        t += Property("mlt_service", service, 6) + Property("kdenlive_id", service, 6);
        t += Property("internal_added", "237", 6) + Property("always_active", "1", 6);
        // With sum the sound is added to the silent background at its own level instead of being
        // faded against it.
        if (audio)
            t += Property("accepts_blanks", "1", 6) + Property("sum", "1", 6);
        else
            t += Property("compositing", "0", 6) + Property("distort", "0", 6) + Property("rotate_center", "0", 6);
        return t + "    </transition>\n";
    };
    if (sound)
        out += internal("mix", index++, true);
    // Each picture track is laid on track 0 in turn, so this order puts the higher layers on top
    // of the lower ones.
    for (size_t track = 0; track < video_tracks; ++track)
        out += internal("qtblend", index++, false);
    out += "  </tractor>\n";
    return out;
}

// The two projects share everything but where the editors look for things: Shotcut reads a
// shot's filters on its producer, Kdenlive on the playlist entry, with its bin of sources,
// tracks of two playlists and its own compositing.
std::string WriteProject(const TShotModel& model, bool kdenlive)
{
    const TShotModel::TSettings& settings = model.Settings();
    const std::vector<TShot>& shots = model.Shots();
    // The model's rectangles are fractions of the composed frame, and W and H turn them into
    // pixels. The profile below has the output size, which can differ from this.
    const double W = settings.FrameWidth, H = settings.FrameHeight;
    const int64_t step = settings.StepMs;
    // Steps become frames of the timeline's rate here, and nowhere else.
    auto frame_of = [&](int64_t s) { return model.TimelineFrame(s); };
    // An empty edit still gets one frame, because the out points below are length - 1 and must not
    // be negative.
    const int64_t length = std::max<int64_t>(model.TimelineLength(), 1);
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += Comment("The edit of " + settings.Title + " as Montavo decided it: " +
                   std::to_string(shots.size()) + " shots on " + std::to_string(settings.Frames) +
                   " frames of " + std::to_string(step) + " ms.") + "\n";
    // LC_NUMERIC makes MLT read decimals with a point whatever the system's locale. The producer
    // attribute names the root service, so it must match the id of the last tractor of the
    // dialect.
    out += "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"" + Xml(settings.Title) + "\"" +
           (kdenlive ? " producer=\"maintractor\"" : " producer=\"main\"") + ">\n";
    out += "  <profile description=\"Montavo " + std::to_string(settings.OutputWidth) + "x" +
           std::to_string(settings.OutputHeight) + "\" width=\"" +
           std::to_string(settings.OutputWidth) + "\" height=\"" +
           std::to_string(settings.OutputHeight) +
           "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" "
           "display_aspect_num=\"" + std::to_string(settings.OutputWidth) +
           "\" display_aspect_den=\"" + std::to_string(settings.OutputHeight) +
           "\" frame_rate_num=\"" + std::to_string(settings.Rate.Num) + "\" frame_rate_den=\"" +
           std::to_string(settings.Rate.Den) + "\" colorspace=\"601\"/>\n";

    // Notes first, with the frames they hold for.
    for (const TShot& shot : shots)
        for (size_t k = 0; k < shot.Keys.size(); ++k) {
            const int64_t end = k + 1 < shot.Keys.size() ? shot.Keys[k + 1].first : shot.End;
            if (k > 0 && shot.Keys[k].second.Notes == shot.Keys[k - 1].second.Notes)
                continue;
            for (const std::string& note : shot.Keys[k].second.Notes)
                out += "  " + Comment("frames " + std::to_string(frame_of(shot.Keys[k].first)) + " to " +
                                      std::to_string(frame_of(end) - 1) + ": " + note) + "\n";
        }

    // What a producer of a source says of it; each shot has a producer of its own, so that
    // the filters of one shot stay on that shot in an editor.
    auto source_properties = [&](const TSource& source) {
        // Length times Scale / Rate is the running time in seconds, and the timeline's rate makes
        // frames of it: 250 frames at 25 a second last 10 seconds, which is 300 frames at 30. The
        // added 1e-6 keeps a product that lands just under a whole number from losing a frame when
        // it is cut to an integer.
        std::string text;
        // Kdenlive's producers are not probed for their length when it loads them.
        if (kdenlive && source.Rate > 0 && source.Length > 0)
            text += Property("length",
                             std::to_string(int64_t(double(source.Length) * source.Scale / source.Rate *
                                                    settings.Rate.Num / double(settings.Rate.Den) + 1e-6)),
                             4) +
                    Property("eof", "pause", 4);
        if (source.Path.empty()) {
            text += "    " + Comment("camera " + std::to_string(source.Camera) +
                                     " is no file: black stands in for it") + "\n";
            text += Property("mlt_service", "colour", 4);
            text += Property("resource", "#000000", 4);
        } else {
            text += Property("resource", source.Path, 4);
        }
        // Properties under montavo: are not MLT's own; they carry the camera's number and offset
        // along with the clip.
        text += Property("montavo:camera", std::to_string(source.Camera), 4);
        text += Property("montavo:offset", std::to_string(source.Offset), 4);
        // Makes the pixels square, as the profile has them, whatever the file says of its own.
        text += Property("force_aspect_ratio", "1", 4);
        if (source.Loop)
            text += "    " + Comment("the source loops; the timeline plays it once") + "\n";
        return text;
    };
    std::string producers, playlists;
    int producer_count = 0;
    // Kdenlive's bin: a clip per source, which every shot of that source names by its id.
    std::string bin;
    auto bin_id = [&](const TSource& source) {
        const auto& all = model.Sources();
        // The id is the position in model.Sources(), worked out from the address, so source must
        // be an element of that vector and not a copy. The first source gets 2, the third 4.
        return std::to_string(2 + (&source - all.data()));
    };
    if (kdenlive) {
        for (const TSource& source : model.Sources()) {
            // A source left out of the bin still occupies its number, so the ids of the others do
            // not shift.
            if (source.Path.empty() || !(source.Video || source.Audio))
                continue;
            // The clip type follows from the media present: 1 for sound alone, 2 for picture
            // alone, 3 for both.
            producers += "  <producer id=\"bin" + bin_id(source) + "\">\n" + source_properties(source) +
                         Property("mlt_service", "avformat-novalidate", 4) +
                         Property("kdenlive:id", bin_id(source), 4) +
                         Property("kdenlive:clip_type", !source.Video ? "1" : source.Audio ? "3" : "2", 4) +
                         Property("kdenlive:clipname", "Camera " + std::to_string(source.Camera), 4) +
                         "  </producer>\n";
            bin += "    <entry producer=\"bin" + bin_id(source) + "\"/>\n";
        }
    }
    // A producer for one entry: its id.
    auto add_producer = [&](const std::string& body, const std::string& filters) {
        // One counter serves every caller, which keeps the ids unique in the document. The clip's
        // text goes to producers while the caller is still building its playlist, which is why the
        // two are separate strings.
        const std::string id = "producer" + std::to_string(producer_count++);
        producers += "  <producer id=\"" + id + "\">\n" + body + filters + "  </producer>\n";
        return id;
    };
    // A filter with the names the editors know it by.
    const int filter_indent = 4;
    // Opens the element only: the caller adds the filter's own values and must end with
    // filter_close. range holds the in and out attributes with a leading space.
    auto filter_open = [&](const std::string& service, const std::string& shotcut, const std::string& kdenlive_id,
                           const std::string& range) {
        return std::string(size_t(filter_indent), ' ') + "<filter mlt_service=\"" + service + "\"" + range + ">\n" +
               Property("mlt_service", service, filter_indent + 2) +
               Property("shotcut:filter", shotcut, filter_indent + 2) +
               Property("kdenlive_id", kdenlive_id, filter_indent + 2);
    };
    const std::string filter_close = std::string(size_t(filter_indent), ' ') + "</filter>\n";
    std::vector<uint32_t> colours;
    // Starting at 1 makes sure the shots track exists even for an edit without shots, since the
    // main tractor refers to it.
    size_t tracks = 1;
    for (const TShot& shot : shots) {
        // The first key stands for the shot here and below. Every later key must have at least as
        // many layers, because look.Layers[track] is read at each key.
        tracks = std::max(tracks, shot.Keys.front().second.Layers.size());
        for (const TLayer& layer : shot.Keys.front().second.Layers)
            if (layer.Camera < 0 && std::find(colours.begin(), colours.end(), layer.Colour) == colours.end())
                colours.push_back(layer.Colour);
    }
    auto colour_properties = [&](uint32_t colour) {
        // A colour lasts as long as the timeline, because the entries cut from it use timeline
        // frames as their in and out points.
        return Property("mlt_service", "colour", 4) + Property("resource", TShotModel::ColourHex(colour), 4) +
               Property("length", std::to_string(length), 4);
    };
    auto colour_bin_id = [&](uint32_t colour) {
        // Colour ids go on where those of the sources end: with three sources on 2 to 4, the first
        // colour is 5.
        return std::to_string(2 + model.Sources().size() +
                              size_t(std::find(colours.begin(), colours.end(), colour) - colours.begin()));
    };
    if (kdenlive)
        for (uint32_t colour : colours) {
            producers += "  <producer id=\"bin" + colour_bin_id(colour) + "\">\n" + colour_properties(colour) +
                         Property("kdenlive:id", colour_bin_id(colour), 4) + Property("kdenlive:clip_type", "4", 4) +
                         Property("kdenlive:clipname", "Colour " + TShotModel::ColourHex(colour), 4) +
                         "  </producer>\n";
            bin += "    <entry producer=\"bin" + colour_bin_id(colour) + "\"/>\n";
        }

    // Track n holds layer n of every shot; layer 0 is the shot itself.
    struct TPlaced {
        const TShot* shot;
        size_t layer;
        // Carries the decision made for the clip's crop filter over to the transition, so that
        // both work on the same part of the picture.
        bool cropped;
    };
    std::vector<TPlaced> overlays;
    for (size_t track = 0; track < tracks; ++track) {
        // From here out means the playlists, and inside the filter block below it means filters;
        // the document itself is the outer out.
        std::string& out = playlists;
        const std::string track_name = track == 0 ? "Shots" : "V" + std::to_string(track + 1);
        out += "  <playlist id=\"" + std::string(track == 0 ? "shots" : "layer" + std::to_string(track)) + "\">\n";
        // How Shotcut tells its video tracks from its audio tracks.
        out += Property("shotcut:video", "1", 4);
        out += Property("shotcut:name", track_name, 4);
        // Neighbouring shots without this layer are gathered into one gap: shots of 50 and 30
        // frames give a gap of 80.
        int64_t blank = 0;
        int64_t blank_from = 0;
        // Has to run before each real entry and once after the last shot. A playlist states no
        // positions, so everything behind an unwritten gap would move forward.
        auto flush_blank = [&] {
            // Where the first track has no picture the render shows black, and so does the
            // project: a blank there is transparent (melt shows it white). Kdenlive's own
            // black track lies under it.
            if (blank > 0 && track == 0 && !kdenlive)
                out += "    <entry producer=\"" + add_producer(colour_properties(0), "") + "\" in=\"" +
                       std::to_string(blank_from) + "\" out=\"" + std::to_string(blank_from + blank - 1) +
                       "\"/>\n";
            else if (blank > 0)
                out += "    <blank length=\"" + std::to_string(blank) + "\"/>\n";
            blank = 0;
        };
        for (const TShot& shot : shots) {
            const int64_t first_frame = frame_of(shot.First);
            // The length is the difference of two rounded edges and not a rounded length, so the
            // rounding does not add up. Steps of 40 ms at 30 frames a second are 1.2 frames: five
            // shots of one step end at 1, 2, 4, 5 and 6, while five rounded lengths of 1 would end
            // at 5.
            const int64_t frames = frame_of(shot.End) - first_frame;
            if (frames <= 0)
                continue;  // shorter than a frame of the timeline
            const TLook& first = shot.Keys.front().second;
            if (track >= first.Layers.size()) {
                if (blank == 0)
                    blank_from = first_frame;
                blank += frames;
                continue;
            }
            flush_blank();
            const TLayer& layer = first.Layers[track];
            int64_t in = 0;
            std::string body, bin_clip;
            // A camera's in point is the source's frame at the start of the shot, while a colour
            // looks the same throughout and takes the timeline's position.
            if (layer.Camera >= 0) {
                const TSource* source = model.Find(layer.Camera);
                in = model.TimelineSourceFrame(*source, shot.First);
                body = source_properties(*source);
                bin_clip = bin_id(*source);
                // audio_index -1 switches off the clip's own sound, as the sound has a track of
                // its own.
                if (kdenlive)
                    body += Property("kdenlive:id", bin_clip, 4) + Property("audio_index", "-1", 4);
            } else {
                in = first_frame;
                body = colour_properties(layer.Colour);
                bin_clip = colour_bin_id(layer.Colour);
                if (kdenlive)
                    body += Property("kdenlive:id", bin_clip, 4);
            }
            // The out point is the last frame itself: 50 frames from 100 run to 149. The filters
            // get the same range, so their in and out count the clip's frames and not the
            // timeline's.
            const int64_t out_frame = in + frames - 1;
            const std::string range = " in=\"" + std::to_string(in) + "\" out=\"" + std::to_string(out_frame) + "\"";
            std::string filters;
            {
            // Filters act in the order written: board, mirror, crop, placement. Each works on the
            // result of those before it, so moving a block changes what its numbers refer to.
            std::string& out = filters;
            if (layer.Rectified) {
                // The corner filter reaches one picture size beyond each edge: a small board
                // is first cut to its bounding box, in which it fills most of the picture.
                const TSource* source = model.Find(layer.Camera);
                // A source of unknown size is taken to be as large as the frame.
                const double sw = source && source->Width > 0 ? source->Width : W;
                const double sh = source && source->Height > 0 ? source->Height : H;
                // The corners are x and y in turn, as fractions of the source picture.
                const std::array<double, 8>& q = layer.Corners;
                auto edge = [](double a, double b, double c, double d, bool low) {
                    // The box is held inside the picture. A corner beyond the edge does not widen
                    // it but keeps its true place, so its value in in_box falls below 0 or above
                    // 1.
                    return std::clamp(low ? std::min({a, b, c, d}) : std::max({a, b, c, d}), 0.0, 1.0);
                };
                // left and top count pixels from the near edges, right and bottom from the far
                // ones, as the crop filter takes them.
                const long left = std::lround(edge(q[0], q[2], q[4], q[6], true) * sw);
                const long top = std::lround(edge(q[1], q[3], q[5], q[7], true) * sh);
                const long right = std::lround((1 - edge(q[0], q[2], q[4], q[6], false)) * sw);
                const long bottom = std::lround((1 - edge(q[1], q[3], q[5], q[7], false)) * sh);
                // With a source 1000 wide and corners from x 0.2 to 0.6, left is 200, right is 400
                // and bw is 400; in_box then turns 0.2 into (200 - 200) / 400 = 0 and 0.6 into 1.
                // The lower limit of 1 keeps a box without width or height from dividing by zero.
                const double bw = std::max(1.0, sw - double(left) - double(right));
                const double bh = std::max(1.0, sh - double(top) - double(bottom));
                std::array<double, 8> in_box{};
                for (size_t k = 0; k < 8; k += 2) {
                    in_box[k] = (q[k] * sw - double(left)) / bw;
                    in_box[k + 1] = (q[k + 1] * sh - double(top)) / bh;
                }
                if (left > 0 || top > 0 || right > 0 || bottom > 0) {
                    out += filter_open("crop", "crop", "crop", range);
                    out += Property("left", std::to_string(left), filter_indent + 2);
                    out += Property("right", std::to_string(right), filter_indent + 2);
                    out += Property("top", std::to_string(top), filter_indent + 2);
                    out += Property("bottom", std::to_string(bottom), filter_indent + 2);
                    out += filter_close;
                }
                const std::array<double, 8> v = CornerFilterValues(in_box);
                out += filter_open("frei0r.c0rners", "frei0r.c0rners", "frei0r.c0rners", range);
                // Parameters 0 to 7 are the x and y of the four corners, in the order
                // CornerFilterValues fills them: clockwise from the top left.
                for (int k = 0; k < 8; ++k)
                    out += Property(std::to_string(k), Number(v[size_t(k)]), filter_indent + 2);
                // The corners as the editor's own panel shows them.
                for (int k = 0; k < 4; ++k)
                    out += Property("shotcut:corner" + std::to_string(k + 1),
                                    Number(v[size_t(2 * k)]) + " " + Number(v[size_t(2 * k + 1)]), filter_indent + 2);
                // The nearest pixel, as the render's standard quality samples the board
                // (and many times faster than the filter's finer interpolators).
                out += Property("11", "0", filter_indent + 2);
                // Keeps the corners as fractions of the full picture, which the values above no
                // longer show directly.
                out += Property("montavo:board",
                                Number(layer.Corners[0]) + " " + Number(layer.Corners[1]) + " " +
                                    Number(layer.Corners[2]) + " " + Number(layer.Corners[3]) + " " +
                                    Number(layer.Corners[4]) + " " + Number(layer.Corners[5]) + " " +
                                    Number(layer.Corners[6]) + " " + Number(layer.Corners[7]),
                                filter_indent + 2);
                out += filter_close;
            }
            if (layer.Mirror) {
                // FFmpeg's flip, through MLT's avfilter module: exactly the editor's mirror.
                out += filter_open("avfilter.hflip", "avfilter.hflip", "avfilter.hflip", range) + filter_close;
            }
            // The window needs a crop where the rest of the picture would show in the output.
            const double right = settings.OutputWidth / W, bottom = settings.OutputHeight / H;
            // Decided once for the shot over all its keys, because the crop filter below has a
            // single setting.
            bool cropped = false;
            bool windows_change = false;
            for (const auto& [frame, look] : shot.Keys) {
                const TLayer& l = look.Layers[track];
                // A side needs the crop when the window cuts something off there and the place
                // leaves visible room beside it. Window 0.25 to 0.75 on the full frame means a
                // whole picture from -0.5 to 1.5, with the surplus outside; the same window placed
                // at 0.6 to 0.9 would show its surplus.
                cropped = cropped || (l.Window.X0 > 1e-6 && l.Place.X0 > 1e-6) ||
                          (l.Window.Y0 > 1e-6 && l.Place.Y0 > 1e-6) ||
                          (l.Window.X1 < 1 - 1e-6 && l.Place.X1 < right - 1e-6) ||
                          (l.Window.Y1 < 1 - 1e-6 && l.Place.Y1 < bottom - 1e-6);
                windows_change = windows_change || !(l.Window == layer.Window);
            }
            if (cropped) {
                const TSource* source = layer.Camera >= 0 ? model.Find(layer.Camera) : nullptr;
                const double sw = source && source->Width > 0 ? source->Width : W;
                const double sh = source && source->Height > 0 ? source->Height : H;
                if (windows_change)
                    out += std::string(size_t(filter_indent), ' ') + Comment("the cut-out moves; the crop keeps its first place") + "\n";
                out += filter_open("crop", "crop", "crop", range);
                // The window's fractions become pixels to take off each side: X1 = 0.75 on 1000
                // columns removes 250 on the right.
                out += Property("left", std::to_string(std::lround(layer.Window.X0 * sw)), filter_indent + 2);
                out += Property("right", std::to_string(std::lround((1 - layer.Window.X1) * sw)), filter_indent + 2);
                out += Property("top", std::to_string(std::lround(layer.Window.Y0 * sh)), filter_indent + 2);
                out += Property("bottom", std::to_string(std::lround((1 - layer.Window.Y1) * sh)), filter_indent + 2);
                out += filter_close;
            }
            // Where the picture lands, at each key.
            std::vector<std::pair<int64_t, std::string>> rects;
            bool plain = true;
            for (const auto& [frame, look] : shot.Keys) {
                const TLayer& l = look.Layers[track];
                // After a crop the picture is the window alone and goes straight to its place.
                // Without one, the rectangle must be that of the whole picture, so that the window
                // part lands there.
                const TRect r = cropped ? l.Place : shotgeometry::WholePicture(l);
                // The bottom layer has nothing below it to blend with, so its own opacity is not
                // used.
                const double opacity = track == 0 ? 1.0 : std::clamp(l.Opacity, 0.0, 1.0);
                // Keys count from the shot's first frame, matching the start of the filter that
                // carries them.
                rects.emplace_back(frame_of(frame) - first_frame,
                                   Geometry(r.X0 * W, r.Y0 * H, (r.X1 - r.X0) * W, (r.Y1 - r.Y0) * H, opacity));
                // Stays true only while each key so far fills the frame exactly at full opacity.
                plain = plain && r == TRect{} && opacity == 1;
            }
            if (kdenlive && track > 0) {
                // Kdenlive composites every track over the ones below; the layer's place and
                // opacity go on the clip, over a transparent background.
                out += filter_open("affine", "affineSizePosition", "pan_zoom", range);
                out += Property("transition.rect", Keyframes(rects), filter_indent + 2);
                // distort and fill stretch the picture to the rectangle without keeping its
                // proportions, since the rectangle already has the wanted shape.
                out += Property("transition.distort", "1", filter_indent + 2);
                out += Property("transition.fill", "1", filter_indent + 2);
                out += Property("background", "colour:0", filter_indent + 2);
                out += filter_close;
            } else if (track == 0) {
                const TSource* source = layer.Camera >= 0 ? model.Find(layer.Camera) : nullptr;
                // A picture of another size than the frame gets the filter even when it is plain,
                // so that the rectangle stretches it. A colour has no source and no size to
                // compare.
                const bool other_size = source && (source->Width != settings.FrameWidth ||
                                                   source->Height != settings.FrameHeight);
                if (!plain || other_size || cropped) {
                    out += filter_open("affine", "affineSizePosition", "pan_zoom", range);
                    out += Property("transition.rect", Keyframes(rects), filter_indent + 2);
                    out += Property("transition.distort", "1", filter_indent + 2);
                    out += Property("transition.fill", "1", filter_indent + 2);
                    out += filter_close;
                }
            } else {
                // Entries arrive track by track, so lower layers stand first, which is the order
                // the transitions need.
                overlays.push_back({&shot, track, cropped});
                (void)rects;
            }
            }
            const std::string id = add_producer(body, filters);
            if (kdenlive)
                out += "    <entry producer=\"" + id + "\"" + range + ">\n" +
                       Property("kdenlive:id", bin_clip, 6) + "    </entry>\n";
            else
                out += "    <entry producer=\"" + id + "\"" + range + "/>\n";
        }
        flush_blank();
        out += "  </playlist>\n";
        if (kdenlive)
            out += KdenliveTrack(track == 0 ? "shots" : "layer" + std::to_string(track), track_name, false, length);
    }

    const TSource* sound = model.Sound();
    if (sound) {
        std::string& out = playlists;
        // The editor's sound starts with the file's at time 0, later when the source started
        // before the recording.
        const int64_t in = sound->Offset < 0 ? model.TimelineSourceFrame(*sound, 0) : 0;
        // video_index -1 is the counterpart of audio_index on the picture clips: only the sound of
        // the file is used.
        const std::string id = add_producer(source_properties(*sound) + Property("video_index", "-1", 4) +
                                                Property("montavo:sound", "1", 4) +
                                                (kdenlive ? Property("kdenlive:id", bin_id(*sound), 4) : std::string()),
                                            "");
        out += "  <playlist id=\"sound\">\n";
        out += Property("shotcut:audio", "1", 4);
        out += Property("shotcut:name", "Sound", 4);
        // One entry runs the full length of the timeline, so the cuts of the picture do not touch
        // the sound.
        out += "    <entry producer=\"" + id + "\" in=\"" + std::to_string(in) + "\" out=\"" +
               std::to_string(in + length - 1) + "\"" +
               (kdenlive ? ">\n" + Property("kdenlive:id", bin_id(*sound), 6) + "    </entry>\n" : "/>\n");
        out += "  </playlist>\n";
        if (kdenlive)
            out += KdenliveTrack("sound", "Sound", true, length);
    }
    if (kdenlive) {
        // MLT finds an id only once its element has been read, so the order matters: clips, bin,
        // black track, playlists with their track tractors, and the main tractor last.
        out += producers;
        out += "  <playlist id=\"main_bin\">\n";
        out += Property("kdenlive:docproperties.version", "1.04", 4);
        out += Property("kdenlive:docproperties.kdenliveversion", "22.12.3", 4);
        out += Property("kdenlive:docproperties.audioChannels", "2", 4);
        // Marks the bin to be kept although no track plays it.
        out += Property("xml_retain", "1", 4);
        out += bin;
        out += "  </playlist>\n";
        // This background lasts as long as the edit; KdenliveMain refers to it by its id as track
        // 0.
        out += "  <producer id=\"black_track\" in=\"0\" out=\"" + std::to_string(length - 1) + "\">\n" + Property("length", std::to_string(length), 4) +
               Property("eof", "continue", 4) + Property("resource", "black", 4) +
               Property("aspect_ratio", "1", 4) + Property("mlt_service", "color", 4) +
               Property("kdenlive:playlistid", "black_track", 4) + Property("set.test_audio", "0", 4) +
               "  </producer>\n";
        out += playlists;
        out += KdenliveMain(tracks, sound != nullptr, length);
        out += "</mlt>\n";
        return out;
    }
    out += producers + playlists;

    out += "  <tractor id=\"main\" in=\"0\" out=\"" + std::to_string(length - 1) + "\">\n";
    out += Property("shotcut", "1", 4);
    // No background track comes first in this dialect, so track numbers equal layer numbers and
    // the sound, added last, gets the number tracks.
    for (size_t track = 0; track < tracks; ++track)
        out += "    <track producer=\"" +
               std::string(track == 0 ? "shots" : "layer" + std::to_string(track)) +
               "\" hide=\"audio\"/>\n";
    if (sound)
        out += "    <track producer=\"sound\" hide=\"video\"/>\n";

    // Each overlay is drawn onto track 0. Another order would put a lower layer over a higher one
    // where both appear.
    for (const TPlaced& placed : overlays) {
        const TShot& shot = *placed.shot;
        std::vector<std::pair<int64_t, std::string>> rects;
        for (const auto& [frame, look] : shot.Keys) {
            const TLayer& l = look.Layers[placed.layer];
            const TRect r = placed.cropped ? l.Place : shotgeometry::WholePicture(l);
            // Keyframes count from the transition's own in point, so the shot's first frame is
            // subtracted.
            rects.emplace_back(frame_of(frame) - frame_of(shot.First),
                               Geometry(r.X0 * W, r.Y0 * H, (r.X1 - r.X0) * W, (r.Y1 - r.Y0) * H,
                                        std::clamp(l.Opacity, 0.0, 1.0)));
        }
        if (frame_of(shot.End) <= frame_of(shot.First))
            continue;
        out += "    <transition mlt_service=\"affine\" in=\"" + std::to_string(frame_of(shot.First)) +
               "\" out=\"" + std::to_string(frame_of(shot.End) - 1) + "\">\n";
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
        // With two picture tracks, numbered 0 and 1, the sound is track 2. The transition has no
        // in and out, so it holds for the whole timeline.
        out += Property("b_track", std::to_string(tracks), 6);
        out += Property("always_active", "1", 6);
        out += Property("sum", "1", 6);
        out += "    </transition>\n";
    }
    // Text over everything, a filter per line and shot.
    for (const TShot& shot : shots) {
        // The texts of the first key stand for the whole shot. The filter sits on the tractor
        // behind the transitions, so it writes on the finished picture.
        const TLook& look = shot.Keys.front().second;
        for (const TEffectText::TLine& line : look.Texts) {
            // The text filter aligns a line inside a box, so the box is built to bring its aligned
            // edge to the wanted point: left-aligned text gets everything to the right of px,
            // right-aligned text everything to the left.
            const double px = line.PositionX * W, py = line.PositionY * H;
            double x = 0, w = W, y = 0, h = H;
            // Centred text needs a box symmetrical about the point, as wide as the nearer edge
            // allows: px = 800 of 1000 gives half = 200 and a box from 600 to 1000. A point on or
            // past an edge still gets a box 2 pixels wide. The vertical case below works the same
            // way.
            if (line.Horizontal < 0) { x = px; w = W - px; }
            else if (line.Horizontal > 0) { x = 0; w = px; }
            else { const double half = std::max(1.0, std::min(px, W - px)); x = px - half; w = 2 * half; }
            if (line.Vertical < 0) { y = py; h = H - py; }
            else if (line.Vertical > 0) { y = 0; h = py; }
            else { const double half = std::max(1.0, std::min(py, H - py)); y = py - half; h = 2 * half; }
            if (frame_of(shot.End) <= frame_of(shot.First))
                continue;
            out += "    <filter mlt_service=\"text\" in=\"" + std::to_string(frame_of(shot.First)) +
                   "\" out=\"" + std::to_string(frame_of(shot.End) - 1) + "\">\n";
            out += Property("argument", line.Text, 6);
            out += Property("geometry", Geometry(x, y, w, h, 1), 6);
            out += Property("family", line.FontName, 6);
            // Points become pixels at 96 to the inch: 36 points give 48.
            out += Property("size", std::to_string(std::lround(line.Size * 96.0 / 72.0)), 6);
            out += Property("fgcolour", TShotModel::ColourHex(line.Color) + "", 6);
            // The alpha is zero as well, so no box is painted behind the letters.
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

}  // namespace

std::string WriteMlt(const TShotModel& model) { return WriteProject(model, false); }

std::string WriteKdenlive(const TShotModel& model) { return WriteProject(model, true); }
