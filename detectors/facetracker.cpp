#include "detectors/facetracker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "imaging/img.h"
#include "media/avfile.h"
#include "media/decodedpicture.h"
#include "media/ffhandles.h"
#include "platform/exception.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr const char* DataFolder = "/usr/share/opencv4/haarcascades/";

cv::Point2f Centre(const cv::Rect2f& box) { return {box.x + box.width / 2, box.y + box.height / 2}; }

float Overlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const float shared = (a & b).area();
    return shared <= 0 ? 0 : shared / std::min(a.area(), b.area());
}

// The boxes in order of preference, without the later ones that overlap an earlier one.
std::vector<cv::Rect2f> WithoutDuplicates(const std::vector<cv::Rect2f>& boxes)
{
    std::vector<cv::Rect2f> kept;
    for (const cv::Rect2f& box : boxes) {
        bool duplicate = false;
        for (const cv::Rect2f& other : kept) duplicate = duplicate || Overlap(box, other) > 0.4f;
        if (!duplicate) kept.push_back(box);
    }
    return kept;
}

// The 8-bit luma plane of a decoded frame as a grey picture without copying; empty for a
// frame of another kind.
cv::Mat LumaOf(const AVFrame* frame)
{
    if (!frame) return {};
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!format || (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) ||
        format->comp[0].plane != 0 || format->comp[0].step != 1 || format->comp[0].depth != 8 ||
        format->comp[0].offset != 0)
        return {};
    return cv::Mat(frame->height, frame->width, CV_8UC1, frame->data[0], size_t(frame->linesize[0]));
}

// The luma of the frames of a video file at sample times, decoded as little as they need:
// the frames no other frame refers to (half of them or more) are skipped unless one is
// sampled. The frame of a time is chosen as the media files choose it: the first whose time
// plus half a frame is not before the time of the frame index.
class TSampledLuma {
public:
    TSampledLuma(const std::string& path, int sample_ms, int rate, int scale)
        : SampleMs(sample_ms), Rate(rate), Scale(scale)
    {
        AVFormatContext* input = nullptr;
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return;
        Input.reset(input);
        if (avformat_find_stream_info(input, nullptr) < 0) return;
        Stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (Stream < 0) return;
        const AVStream* stream = input->streams[Stream];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return;
        Decoder.reset(avcodec_alloc_context3(codec));
        if (!Decoder || avcodec_parameters_to_context(Decoder.get(), stream->codecpar) < 0) return;
        Decoder->pkt_timebase = stream->time_base;
        // The parts of a recording are read on as many threads as there are processors.
        Decoder->thread_count = 1;
        Decoder->max_pixels = int64_t(TAVFile::MaxPictureSide) * TAVFile::MaxPictureSide;
        if (avcodec_open2(Decoder.get(), codec, nullptr) < 0) return;
        Start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        Frame.reset(av_frame_alloc());
        Packet.reset(av_packet_alloc());
        Good = Frame && Packet;
    }
    bool Good = false;

    // The luma of frame index (valid until the next call), or empty when the file ends before
    // it or its pictures are not 8-bit planar luma; indices only grow.
    cv::Mat At(int index)
    {
        const int64_t target_us = int64_t(index) * Scale * 1000000 / Rate;
        if (!Started) {
            Started = true;
            const int64_t ts = av_rescale_q(target_us, AVRational{1, 1000000}, Input->streams[Stream]->time_base) + Start;
            if (index > 0 && av_seek_frame(Input.get(), Stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return {};
            KeySeen = index == 0;
        } else if (Have && Time_us(Frame->best_effort_timestamp) + HalfFrame_us() >= target_us) {
            return Luma();
        }
        while (Next()) {
            if (!KeySeen && !Frame->key_frame) continue;
            KeySeen = true;
            if (Time_us(Frame->best_effort_timestamp) + HalfFrame_us() >= target_us) return Luma();
        }
        return {};
    }

private:
    ff::InputPtr Input;
    ff::CodecPtr Decoder;
    ff::FramePtr Frame;
    ff::PacketPtr Packet;
    int Stream = -1;
    int SampleMs, Rate, Scale;
    int64_t Start = 0;
    bool Started = false, KeySeen = false, Have = false, Draining = false;

    int64_t HalfFrame_us() const { return int64_t(Scale) * 1000000 / Rate / 2; }
    int64_t Time_us(int64_t ts) const
    {
        return ts == AV_NOPTS_VALUE ? INT64_MIN / 2 : av_rescale_q(ts - Start, Input->streams[Stream]->time_base, AVRational{1, 1000000});
    }
    // Whether the picture of time_us is one a sample takes (or may be: unknown times are).
    bool Sampled(int64_t time_us) const
    {
        if (time_us == INT64_MIN / 2) return true;
        const int64_t k = (time_us / 1000 + SampleMs / 2) / SampleMs;
        for (int64_t j = std::max<int64_t>(0, k - 1); j <= k + 1; ++j) {
            const int64_t index = std::llround(double(j * SampleMs) * Rate / (double(Scale) * 1000.0));
            const int64_t target_us = index * Scale * 1000000 / Rate;
            if (std::llabs(time_us - target_us) <= HalfFrame_us()) return true;
        }
        return false;
    }
    // The next picture in presentation order into Frame; false at the end or on an error.
    bool Next()
    {
        Have = false;
        for (;;) {
            const int got = avcodec_receive_frame(Decoder.get(), Frame.get());
            if (got >= 0) return Have = true;
            if (got != AVERROR(EAGAIN) || Draining) return false;
            for (;;) {
                if (av_read_frame(Input.get(), Packet.get()) < 0) {
                    Draining = true;
                    avcodec_send_packet(Decoder.get(), nullptr);
                    break;
                }
                if (Packet->stream_index != Stream) {
                    av_packet_unref(Packet.get());
                    continue;
                }
                // Before a key frame has been seen after the seek, nothing is skipped: the
                // pictures up to it are thrown away, and skipping could lose the key frame's time.
                Decoder->skip_frame = KeySeen && !Sampled(Time_us(Packet->pts)) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                const int sent = avcodec_send_packet(Decoder.get(), Packet.get());
                av_packet_unref(Packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return false;
                break;
            }
        }
    }
    cv::Mat Luma() const { return LumaOf(Frame.get()); }
};

}  // namespace

std::string TFaceFinder::FrontalPath() { return std::string(DataFolder) + "haarcascade_frontalface_alt2.xml"; }
std::string TFaceFinder::ProfilePath() { return std::string(DataFolder) + "haarcascade_profileface.xml"; }

TFaceFinder::TFaceFinder(const TSettings& settings) : Settings(settings)
{
    auto load = [](cv::CascadeClassifier& cascade, const std::string& path) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return false;
        try {
            return cascade.load(path);
        } catch (const cv::Exception&) {
            return false;
        }
    };
    if (!load(Frontal, FrontalPath())) throw Exception("cannot load the face cascade " + FrontalPath());
    ProfileLoaded = load(Profile, ProfilePath());
}

void TFaceFinder::Search(const cv::Mat& part, const cv::Point2f& origin, float scale, float face,
                         std::vector<cv::Rect2f>& out)
{
    // Near a known face only faces of about its size are looked for.
    const bool near = face > 0;
    const int low = near ? std::max(Settings.MinFace, int(face / 1.5f)) : Settings.MinFace;
    const cv::Size smallest(low, low);
    const cv::Size largest = near ? cv::Size(int(face * 1.5f) + 1, int(face * 1.5f) + 1) : cv::Size();
    auto keep = [&](const std::vector<cv::Rect>& found, bool mirrored) {
        for (cv::Rect r : found) {
            if (mirrored) r.x = part.cols - r.x - r.width;
            out.emplace_back((origin.x + float(r.x)) / scale, (origin.y + float(r.y)) / scale, float(r.width) / scale,
                             float(r.height) / scale);
        }
    };
    // The whole picture in coarser steps of size: a face missed there is found the next time.
    const double step = near ? Settings.ScaleStep : Settings.WholeScaleStep;
    std::vector<cv::Rect> found;
    Frontal.detectMultiScale(part, found, step, Settings.Neighbours, 0, smallest, largest);
    keep(found, false);
    if ((near && !found.empty()) || !ProfileLoaded) return;
    // Turned faces over the whole picture every other time: most of the search's work, and a
    // face that is followed is looked for near where it was, profiles included.
    if (!near && Settings.WholeProfilesEvery > 1 && WholeSearches++ % Settings.WholeProfilesEvery != 0) return;
    // The profile cascade knows faces turned one way; the mirrored picture gives the others.
    Profile.detectMultiScale(part, found, step, Settings.Neighbours, 0, smallest, largest);
    keep(found, false);
    cv::Mat mirrored;
    cv::flip(part, mirrored, 1);
    Profile.detectMultiScale(mirrored, found, step, Settings.Neighbours, 0, smallest, largest);
    keep(found, true);
}

std::vector<cv::Rect2f> TFaceFinder::Find(const cv::Mat& grey, const std::vector<cv::Rect2f>& near, bool whole)
{
    if (grey.empty() || (near.empty() && !whole)) return {};
    const float scale = std::min(1.0f, float(Settings.WorkingWidth) / float(grey.cols));
    if (scale < 1.0f)
        cv::resize(grey, Working, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        grey.copyTo(Working);
    cv::equalizeHist(Working, Working);
    std::vector<cv::Rect2f> found;
    const cv::Rect picture(0, 0, Working.cols, Working.rows);
    std::vector<cv::Rect> blanks;
    for (const cv::Rect2f& box : near) {
        const cv::Point2f centre = Centre(box) * scale;
        const float side = std::max(box.width, box.height) * scale * 2;
        const cv::Rect area = cv::Rect(int(centre.x - side / 2), int(centre.y - side / 2), int(side), int(side)) & picture;
        if (area.width < Settings.MinFace || area.height < Settings.MinFace) continue;
        Search(Working(area), cv::Point2f(float(area.x), float(area.y)), scale, side / 2, found);
        // The face with a margin: a face beside it still shows.
        const float blank = side * 0.6f;
        blanks.push_back(cv::Rect(int(centre.x - blank / 2), int(centre.y - blank / 2), int(blank), int(blank)) & picture);
    }
    if (whole) {
        for (const cv::Rect& blank : blanks)
            if (!blank.empty()) Working(blank).setTo(cv::mean(Working(blank)));
        Search(Working, {}, scale, 0, found);
    }
    return WithoutDuplicates(found);
}

float TFaceTracker::TTrack::MedianHeight() const
{
    std::vector<float> heights;
    for (const TSample& sample : Samples)
        if (sample.Seen) heights.push_back(sample.Box.height);
    if (heights.empty()) return 0;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

cv::Point2f TFaceTracker::TTrack::MeanCentre() const
{
    cv::Point2f sum;
    int count = 0;
    for (const TSample& sample : Samples)
        if (sample.Seen) {
            sum += Centre(sample.Box);
            ++count;
        }
    return count ? sum / float(count) : sum;
}

int TFaceTracker::TTrack::Sightings() const
{
    return int(std::count_if(Samples.begin(), Samples.end(), [](const TSample& s) { return s.Seen; }));
}

TFaceTracker::TFaceTracker(const TSettings& settings) : Settings(settings) {}

void TFaceTracker::Add(int32_t time_ms, const std::vector<cv::Rect2f>& faces)
{
    Times.push_back(time_ms);
    for (TLive& live : Live)
        if (live.Open && time_ms - live.LastSeen_ms > Settings.MaxGap_ms) live.Open = false;
    struct Pair {
        double cost;
        size_t track, face;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < Live.size(); ++t) {
        if (!Live[t].Open) continue;
        const cv::Rect2f& last = Live[t].Track.Samples.back().Box;
        const double gap_s = (time_ms - Live[t].LastSeen_ms) / 1000.0;
        for (size_t f = 0; f < faces.size(); ++f) {
            const float width = std::max(last.width, faces[f].width);
            const double ratio = std::max(last.height / faces[f].height, faces[f].height / last.height);
            const cv::Point2f d = Centre(last) - Centre(faces[f]);
            const double distance = std::hypot(d.x, d.y);
            if (ratio <= Settings.MaxSizeRatio && distance <= width * (Settings.Reach + Settings.ReachPerSecond * gap_s))
                pairs.push_back({distance / width + (ratio - 1), t, f});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.cost < b.cost; });
    std::vector<bool> trackTaken(Live.size()), faceTaken(faces.size());
    for (const Pair& pair : pairs) {
        if (trackTaken[pair.track] || faceTaken[pair.face]) continue;
        trackTaken[pair.track] = faceTaken[pair.face] = true;
        Live[pair.track].Track.Samples.push_back({time_ms, faces[pair.face], true});
        Live[pair.track].LastSeen_ms = time_ms;
    }
    for (size_t f = 0; f < faces.size(); ++f) {
        if (faceTaken[f]) continue;
        TLive live;
        live.Track.Samples.push_back({time_ms, faces[f], true});
        live.LastSeen_ms = time_ms;
        Live.push_back(std::move(live));
    }
}

std::vector<cv::Rect2f> TFaceTracker::Expected() const
{
    std::vector<cv::Rect2f> boxes;
    for (const TLive& live : Live)
        if (live.Open) boxes.push_back(live.Track.Samples.back().Box);
    return boxes;
}

std::vector<TFaceTracker::TTrack> TFaceTracker::Tracks() const
{
    std::vector<TTrack> tracks;
    for (const TLive& live : Live) {
        const std::vector<TSample>& seen = live.Track.Samples;
        if (int(seen.size()) < Settings.MinDetections) continue;
        TTrack track;
        for (size_t k = 0; k < seen.size(); ++k) {
            track.Samples.push_back(seen[k]);
            if (k + 1 == seen.size()) break;
            // The sample times between two sightings, the box moved evenly between them.
            const TSample& from = seen[k];
            const TSample& to = seen[k + 1];
            auto time = std::upper_bound(Times.begin(), Times.end(), from.Time_ms);
            for (; time != Times.end() && *time < to.Time_ms; ++time) {
                const float f = float(*time - from.Time_ms) / float(to.Time_ms - from.Time_ms);
                const cv::Rect2f box(from.Box.x + (to.Box.x - from.Box.x) * f, from.Box.y + (to.Box.y - from.Box.y) * f,
                                     from.Box.width + (to.Box.width - from.Box.width) * f,
                                     from.Box.height + (to.Box.height - from.Box.height) * f);
                track.Samples.push_back({*time, box, false});
            }
        }
        tracks.push_back(std::move(track));
    }
    // Live holds the tracks in the order of their first sightings already.
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i].Object = int(i) + 1;
    return tracks;
}

int32_t VideoLength_ms(TAVFile& file)
{
    const TAVFile::TVideoFormat format = file.GetVideoFormat();
    if (format.Rate <= 0 || format.Scale <= 0) return 0;
    return int32_t(std::min<int64_t>(int64_t(file.GetVideoLength()) * format.Scale * 1000 / format.Rate, INT32_MAX));
}

int WholeSearchStep_ms(int sample_ms, int search_ms)
{
    return std::max(1, (search_ms + sample_ms - 1) / sample_ms) * sample_ms;
}

std::vector<TFaceSighting> FindFaces(TAVFile& file, const std::string& path, TFaceFinder& finder, int sample_ms, int search_ms,
                                     int32_t from_ms, int32_t to_ms,
                                     const std::function<void(int32_t)>& progress,
                                     const std::function<void(int32_t, const TImg&)>& frame)
{
    const TAVFile::TVideoFormat format = file.GetVideoFormat();
    const int length = file.GetVideoLength();
    std::vector<TFaceSighting> sightings;
    if (format.Rate <= 0 || format.Scale <= 0 || length <= 0) return sightings;
    const int32_t whole_step = WholeSearchStep_ms(sample_ms, search_ms);
    TFaceTracker tracker;
    cv::Mat grey;
    // The pictures the search alone needs come from a decoder of their own that skips the
    // frames no sample takes; frame() needs 32-bit pictures, which file makes.
    std::unique_ptr<TSampledLuma> sampled;
    if (!frame) {
        sampled = std::make_unique<TSampledLuma>(path, sample_ms, format.Rate, format.Scale);
        if (!sampled->Good) sampled.reset();
    }
    for (int32_t time = from_ms; time < to_ms; time += sample_ms) {
        const int index = int(std::llround(double(time) * format.Rate / (double(format.Scale) * 1000.0)));
        if (index >= length) break;
        const std::vector<cv::Rect2f> expected = tracker.Expected();
        const bool whole = time == from_ms || time % whole_step == 0;
        const bool search = whole || !expected.empty();
        cv::Mat luma;
        if (sampled) {
            // Decoded all the same when not searched: the next one is reached by decoding on.
            luma = sampled->At(index);
            // A picture of another size than the file says is left to file, which scales it.
            if (luma.cols != format.Width || luma.rows != format.Height) {
                luma = cv::Mat();
                sampled.reset();
            }
        }
        if (!sampled && luma.empty() && !frame) {
            const std::shared_ptr<const TDecodedPicture> decoded = file.GetDecodedAt(index);
            if (search) luma = LumaOf(decoded ? decoded->Frame : nullptr);
        }
        if (luma.empty() && (search || frame)) {
            uint8_t* pixels = file.GetFrameAt(index);
            const cv::Mat bgra(format.Height, format.Width, CV_8UC4, pixels);
            cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
            luma = grey;
            if (frame) {
                TImg picture;
                picture.Assign(format.Width, format.Height, pixels, false);
                frame(time, picture);
            }
        }
        sightings.push_back({time, search ? finder.Find(luma, expected, whole) : std::vector<cv::Rect2f>{}});
        tracker.Add(time, sightings.back().Faces);
        if (progress) progress(time - from_ms + sample_ms);
    }
    return sightings;
}
