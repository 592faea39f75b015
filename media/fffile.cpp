#include "media/fffile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "media/decodedpicture.h"
#include "media/ffhandles.h"
#include "media/fflog.h"
#include "platform/regularfile.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr int64_t kUsPerSecond = 1000000;
// Test for this value before doing arithmetic with a time, because subtracting from INT64_MIN
// overflows.
constexpr int64_t kNoTime = INT64_MIN;

// Result of pulling one picture out of the decoding chain.
enum class TPull { Picture, End, Error };

// The whole frames or samples (of length unit) in a duration counted in base; a count that
// does not fit an int32 (a container's nonsense) is unknown, 0.
int32_t WholeUnits(int64_t duration, AVRational base, AVRational unit)
{
    const int64_t n = av_rescale_q_rnd(duration, base, unit, AV_ROUND_DOWN);
    return n >= 0 && n <= INT32_MAX ? int32_t(n) : 0;
}

// Multiplying before dividing keeps the fraction of a second: 3003 ticks of 1/90000 give 33366 us.
// Callers rule out AV_NOPTS_VALUE first.
int64_t ToUs(int64_t ts, AVRational tb) { return ts * kUsPerSecond * tb.num / tb.den; }

// Returns a context the caller owns, or null if any step fails; the local handle frees a
// half-prepared one.
AVCodecContext* OpenDecoder(const AVStream* st, int threads) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    ff::CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
    // Lets the decoder make sense of packet timestamps, which are in the stream's time base.
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = threads;
    // A damaged or hostile stream may claim any size for a later picture.
    ctx->max_pixels = int64_t(TAVFile::MaxPictureSide) * TAVFile::MaxPictureSide;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx.release();
}

// Pictures up to 1920x1088 decode in a fraction of a step on one thread, and every source is
// decoded on a thread of its own already (media/readahead.h); frame threads would add a frame
// of delay, pictures of their own per thread (60 MB a 1080p camera) and wake-ups to every
// frame. Larger or unknown sizes get FFmpeg's choice.
int DecoderThreads(const AVCodecParameters& parameters) {
    const int64_t pixels = int64_t(parameters.width) * parameters.height;
    return pixels > 0 && pixels <= int64_t(1920) * 1088 ? 1 : 0;
}

}  // namespace

// Everything the backend keeps about an open input besides the common media file state.
struct TFFFileI {
    ff::InputPtr input;
    int video_index = -1;
    int audio_index = -1;
    ff::CodecPtr vdec;
    ff::CodecPtr adec;
    // Packets of one stream read while the other stream was being looked for.
    std::deque<ff::PacketPtr> audio_queue;
    std::deque<ff::PacketPtr> video_queue;
    int64_t video_queue_bytes = 0;
    static constexpr std::size_t kVideoQueuePackets = 500;       // 20 s at 25 a second
    static constexpr int64_t kVideoQueueBytes = int64_t(16) << 20;
    // Until a picture is asked for, three seconds' worth (three runs of the skips read ahead
    // make): a source whose sound alone is read, as in a run that makes no pictures, keeps
    // little.
    static constexpr std::size_t kIdleVideoQueuePackets = 75;
    static constexpr int64_t kIdleVideoQueueBytes = int64_t(2) << 20;
    bool pictures_asked = false;
    int32_t pending_seek = -1;  // the frame Seek moved to, not yet sought
    bool input_eof = false;
    bool vdec_draining = false;
    bool adec_draining = false;

    int64_t first_video_ts = AV_NOPTS_VALUE;  // stream time base, of the first picture decoded
    bool first_time_sought = false;           // FindFirstPictureTime has looked for it
    // The threads the video decoder gets once pictures are decoded; until then it has one, so
    // that an open file whose pictures nobody reads holds no thread's picture or context.
    int video_threads = 1;
    std::string name;  // for the libraries' lines
    int32_t video_length = 0;                 // frames; grows when frames follow the announced end
    int32_t audio_length = 0;                 // sample frames
    // The stream declared its own duration: decoded audio past it is codec padding and is cut.
    // Otherwise the length is an estimate that grows with what is decoded.
    bool audio_length_declared = false;
    int32_t cached_index = -1;                // the frame whose picture frame_buffer holds
    int32_t next_index = -1;                  // the frame the decoding chain hands out next
    // Made when pixels are first asked for: a source that is never read costs no picture.
    std::vector<uint8_t> frame_buffer;
    size_t frame_bytes = 0;
    // The picture of the cached index; frame_buffer gets its pixels when they are first asked
    // for, so a caller that takes the decoded picture itself never has them made.
    ff::FramePtr shown_frame = ff::MakeFrame();
    bool converted = true;  // frame_buffer holds shown_frame's pixels (or black)
    std::shared_ptr<const TDecodedPicture> shown;  // shown_frame handed out, made when asked

    std::vector<uint8_t> chunk;    // handed out by the last GetAudio
    std::vector<uint8_t> scratch;  // audio decoded only to be discarded
    // Two bytes for each channel; every conversion between byte counts and sample frames goes
    // through it.
    int bytes_per_sample_frame = 0;
    // After a seek, decoded audio before this time (us from the audio start) is cut off.
    int64_t audio_trim_us = kNoTime;
    // While a seek looks for its frame, audio packets that end before this time are dropped.
    int64_t seek_audio_drop_us = kNoTime;

    ff::FramePtr decoded = ff::MakeFrame();  // straight from the video decoder
    ff::FramePtr picture = ff::MakeFrame();  // after the deinterlacer
    ff::FramePtr pending = ff::MakeFrame();  // one picture decoded ahead to prove a frame follows
    bool has_pending = false;
    ff::FramePtr audio_frame = ff::MakeFrame();

    bool deinterlace = false;
    ff::GraphPtr graph;
    AVFilterContext* graph_src = nullptr;
    AVFilterContext* graph_sink = nullptr;
    bool graph_input_closed = false;
    // The picture format the graph was configured for; a picture that differs forces a rebuild.
    int graph_width = 0, graph_height = 0, graph_format = -1;

    SwsContext* sws = nullptr;  // owned; sws_getCachedContext wants the bare pointer
    ff::SwrPtr swr;
    // A deep copy of the layout the resampler was set up with, so it needs its own uninit.
    AVChannelLayout swr_in_layout{};
    int swr_in_format = -1, swr_in_rate = 0;

    TFFFile::TStats stats;

    // Only these two members lack an owning handle and must be released by hand.
    ~TFFFileI() {
        sws_freeContext(sws);
        av_channel_layout_uninit(&swr_in_layout);
    }

    AVStream* VideoStream() const { return input->streams[video_index]; }
    AVStream* AudioStream() const { return input->streams[audio_index]; }

    // A read error and the true end of the file look the same to callers: both give null and latch
    // input_eof.
    ff::PacketPtr ReadPacket() {
        if (input_eof) return nullptr;
        ff::PacketPtr packet = ff::MakePacket();
        if (!packet) throw TAVFile::AVFileErrorMemory();
        if (av_read_frame(input.get(), packet.get()) < 0) {
            input_eof = true;
            return nullptr;
        }
        return packet;
    }

    void QueueAudio(ff::PacketPtr packet) {
        // Only packets that end at or before the limit go. With a limit of 2000000 us, a packet
        // covering 1.98 to 2.00 s is dropped, while one covering 1.99 to 2.01 s stays and
        // AppendAudio trims its start. A packet without a timestamp cannot be placed, so it is
        // kept.
        if (seek_audio_drop_us != kNoTime && packet->pts != AV_NOPTS_VALUE) {
            const AVStream* st = AudioStream();
            int64_t ts = packet->pts + packet->duration;
            if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
            if (ToUs(ts, st->time_base) <= seek_audio_drop_us) return;
        }
        audio_queue.push_back(std::move(packet));
    }

    // The next packet of the video stream: queued first, then read, keeping audio aside.
    ff::PacketPtr NextVideoPacket() {
        if (!video_queue.empty()) {
            ff::PacketPtr packet = std::move(video_queue.front());
            video_queue.pop_front();
            video_queue_bytes -= packet->size;
            return packet;
        }
        while (ff::PacketPtr packet = ReadPacket()) {
            if (packet->stream_index == video_index) return packet;
            if (packet->stream_index == audio_index) QueueAudio(std::move(packet));
        }
        return nullptr;
    }

    ff::PacketPtr NextAudioPacket() {
        if (!audio_queue.empty()) {
            ff::PacketPtr packet = std::move(audio_queue.front());
            audio_queue.pop_front();
            return packet;
        }
        while (ff::PacketPtr packet = ReadPacket()) {
            if (packet->stream_index == audio_index) return packet;
            if (packet->stream_index == video_index) QueueVideo(std::move(packet));
        }
        return nullptr;
    }

    // Pictures nobody reads (a caller taking only the sound) would otherwise pile up for the
    // whole file. Past a bound they are dropped, and the next picture read seeks to its frame.
    void QueueVideo(ff::PacketPtr packet) {
        video_queue_bytes += packet->size;
        video_queue.push_back(std::move(packet));
        if (pictures_asked ? video_queue.size() <= kVideoQueuePackets && video_queue_bytes <= kVideoQueueBytes
                           : video_queue.size() <= kIdleVideoQueuePackets && video_queue_bytes <= kIdleVideoQueueBytes)
            return;
        stats.dropped_video_packets += int64_t(video_queue.size());
        video_queue.clear();
        video_queue_bytes = 0;
        next_index = -1;
    }

    TPull DecodePicture(AVFrame* out) {
        if (video_threads != 1 && !UseDecoderThreads()) return TPull::Error;
        for (;;) {
            int ret = avcodec_receive_frame(vdec.get(), out);
            if (ret >= 0) {
                ++stats.decoded_frames;
                if (first_video_ts == AV_NOPTS_VALUE) first_video_ts = Timestamp(out);
                return TPull::Picture;
            }
            if (ret == AVERROR_EOF || vdec_draining) return TPull::End;
            if (ret != AVERROR(EAGAIN)) return TPull::Error;
            ff::PacketPtr packet = NextVideoPacket();
            if (!packet) {
                avcodec_send_packet(vdec.get(), nullptr);
                vdec_draining = true;
                continue;
            }
            ret = avcodec_send_packet(vdec.get(), packet.get());
            if (ret < 0 && ret != AVERROR(EAGAIN)) return TPull::Error;
        }
    }

    // Chains buffer, yadif and buffersink. After a false return a half-built graph may remain, so
    // the caller has to call DropGraph.
    bool BuildGraph(const AVFrame* frame) {
        graph.reset();
        graph_src = graph_sink = nullptr;
        graph_input_closed = false;
        graph.reset(avfilter_graph_alloc());
        if (!graph) return false;
        graph->nb_threads = 1;
        const AVStream* st = VideoStream();
        // A zero numerator means the aspect ratio is unknown; the source is then told the pixels
        // are square.
        AVRational sar = frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : AVRational{1, 1};
        char args[256];
        snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:sar=%d/%d",
                 frame->width, frame->height, frame->format, st->time_base.num, st->time_base.den,
                 sar.num, sar.den);
        if (avfilter_graph_create_filter(&graph_src, avfilter_get_by_name("buffer"), "in", args,
                                         nullptr, graph.get()) < 0)
            return false;
        if (avfilter_graph_create_filter(&graph_sink, avfilter_get_by_name("buffersink"), "out",
                                         nullptr, nullptr, graph.get()) < 0)
            return false;
        AVFilterContext* yadif = nullptr;
        // Progressive frames pass unchanged: every source asks for deinterlacing.
        if (avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif",
                                         "mode=send_frame:parity=auto:deint=interlaced", nullptr,
                                         graph.get()) < 0)
            return false;
        if (avfilter_link(graph_src, 0, yadif, 0) < 0 || avfilter_link(yadif, 0, graph_sink, 0) < 0)
            return false;
        if (avfilter_graph_config(graph.get(), nullptr) < 0) return false;
        // Recorded only after the graph is configured, so the comparison in FilteredPicture
        // describes a working graph.
        graph_width = frame->width;
        graph_height = frame->height;
        graph_format = frame->format;
        return true;
    }

    void DropGraph() {
        graph.reset();
        // Both contexts belong to the graph, so the pointers are dead once it is reset.
        graph_src = graph_sink = nullptr;
        graph_input_closed = false;
        graph_format = -1;
    }

    // Empties the sink before feeding another picture. The filter may hold pictures back, so one
    // picture in need not give one out, and the loop goes on feeding until something appears.
    TPull FilteredPicture(AVFrame* out) {
        for (;;) {
            if (graph) {
                int ret = av_buffersink_get_frame(graph_sink, out);
                if (ret >= 0) return TPull::Picture;
                if (ret == AVERROR_EOF) return TPull::End;
                if (ret != AVERROR(EAGAIN)) return TPull::Error;
                // With the input closed nothing more can be fed, so a sink still asking for input
                // counts as the end; otherwise the loop would never finish.
                if (graph_input_closed) return TPull::End;
            }
            TPull pulled = DecodePicture(decoded.get());
            if (pulled == TPull::Error) return pulled;
            if (pulled == TPull::End) {
                // Without a graph no picture is being held, so the decoder's end is the real end.
                if (!graph) return pulled;
                graph_input_closed = true;
                // A null frame tells the filter that its input is over and makes it release the
                // picture it still holds.
                if (av_buffersrc_add_frame_flags(graph_src, nullptr, 0) < 0) return TPull::End;
                continue;
            }
            if (!graph || decoded->width != graph_width || decoded->height != graph_height ||
                decoded->format != graph_format) {
                // A new format restarts the filter; pictures it still held are given up.
                if (!BuildGraph(decoded.get())) {
                    // If the filter cannot be built, the picture passes through as decoded. Since
                    // the graph is now null, the next picture tries to build it again.
                    DropGraph();
                    av_frame_move_ref(out, decoded.get());
                    return TPull::Picture;
                }
            }
            // Without a keep-reference flag a successful call takes over the picture and leaves
            // `decoded` blank for reuse; after a failure it must be released here.
            if (av_buffersrc_add_frame_flags(graph_src, decoded.get(), 0) < 0) {
                av_frame_unref(decoded.get());
                return TPull::Error;
            }
        }
    }

    // The next picture in presentation order, deinterlaced when asked; `out` is overwritten.
    TPull NextPicture(AVFrame* out) {
        // The buffer sink does not release what `out` already holds, so the old picture has to be
        // dropped first or its buffers would leak.
        av_frame_unref(out);
        if (has_pending) {
            has_pending = false;
            av_frame_move_ref(out, pending.get());
            return TPull::Picture;
        }
        return deinterlace ? FilteredPicture(out) : DecodePicture(out);
    }

    // True when another picture follows; it is kept for the next NextPicture.
    bool PictureFollows() {
        if (has_pending) return true;
        // `pending` is empty at this point: NextPicture moved its content out, or ResetDecoding
        // released it. A decoding error gives false, just as the end does.
        TPull pulled = deinterlace ? FilteredPicture(pending.get()) : DecodePicture(pending.get());
        has_pending = pulled == TPull::Picture;
        return has_pending;
    }

    // The decoder's own estimate is preferred because it can fill gaps in the stored timestamps.
    // Either source may be missing, so the result can still be AV_NOPTS_VALUE.
    static int64_t Timestamp(const AVFrame* frame) {
        return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                              : frame->pts;
    }

    // Presentation time of a picture in microseconds from the first picture; kNoTime if unknown.
    int64_t PictureTime(const AVFrame* frame) const {
        int64_t ts = Timestamp(frame);
        if (ts == AV_NOPTS_VALUE) return kNoTime;
        // With a first picture at 126000 ticks of 1/90000, a picture at 129003 lies 3003 ticks in,
        // which is 33366 us.
        if (first_video_ts != AV_NOPTS_VALUE) ts -= first_video_ts;
        return ToUs(ts, VideoStream()->time_base);
    }

    // frame becomes the picture of the cached index.
    void Show(const AVFrame* frame, int width, int height) {
        av_frame_unref(shown_frame.get());
        shown.reset();
        converted = false;
        if (av_frame_ref(shown_frame.get(), frame) < 0) {
            ConvertPicture(frame, Buffer(), width, height, sws);
            converted = true;
        }
    }

    uint8_t* Pixels(int width, int height) {
        if (!converted) {
            ConvertPicture(shown_frame.get(), Buffer(), width, height, sws);
            converted = true;
        }
        return Buffer();
    }

    uint8_t* Buffer() {
        if (frame_buffer.size() != frame_bytes) frame_buffer.assign(frame_bytes, 0);
        return frame_buffer.data();
    }

    std::shared_ptr<const TDecodedPicture> Decoded(int width, int height) {
        if (!shown && shown_frame->buf[0] && shown_frame->width == width &&
            shown_frame->height == height)
            shown = ShareDecodedPicture(shown_frame.get());
        return shown;
    }

    void Black() {
        std::fill(frame_buffer.begin(), frame_buffer.end(), 0);
        av_frame_unref(shown_frame.get());
        shown.reset();
        converted = true;
    }

    // Converts one decoded audio frame to interleaved 16-bit and appends it to `out`.
    // Returns false when the conversion fails.
    bool AppendAudio(const AVFrame* frame, std::vector<uint8_t>& out, int channels, int rate) {
        // The stream may change its format midway. The resampler is rebuilt then, while the output
        // keeps the channel count and rate that the caller passes.
        if (!swr || frame->format != swr_in_format || frame->sample_rate != swr_in_rate ||
            av_channel_layout_compare(&frame->ch_layout, &swr_in_layout) != 0) {
            AVChannelLayout out_layout{};
            // With an equal channel count the source layout is kept, so no channels are mixed;
            // otherwise the default layout for the wanted count is used and the resampler remixes.
            if (frame->ch_layout.nb_channels == channels)
                av_channel_layout_copy(&out_layout, &frame->ch_layout);
            else
                av_channel_layout_default(&out_layout, channels);
            SwrContext* raw = nullptr;
            int ret = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16, rate,
                                          const_cast<AVChannelLayout*>(&frame->ch_layout), AVSampleFormat(frame->format),
                                          frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&out_layout);
            swr.reset(raw);
            if (ret < 0 || swr_init(swr.get()) < 0) {
                // Leaving swr null makes the next frame attempt a fresh setup.
                swr.reset();
                return false;
            }
            av_channel_layout_uninit(&swr_in_layout);
            av_channel_layout_copy(&swr_in_layout, &frame->ch_layout);
            swr_in_format = frame->format;
            swr_in_rate = frame->sample_rate;
        }
        // This is an upper bound that includes samples still buffered in the resampler; `out`
        // grows to it and is cut back below to what was really produced.
        const int capacity = swr_get_out_samples(swr.get(), frame->nb_samples);
        if (capacity < 0) return false;
        const size_t old = out.size();
        out.resize(old + size_t(capacity) * bytes_per_sample_frame);
        uint8_t* dst = out.data() + old;
        int got = swr_convert(swr.get(), &dst, capacity, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        if (got < 0) {
            out.resize(old);
            return false;
        }
        out.resize(old + size_t(got) * bytes_per_sample_frame);
        if (audio_trim_us != kNoTime) {
            int64_t ts = Timestamp(frame);
            if (ts == AV_NOPTS_VALUE) {
                // A frame without a timestamp cannot be placed, so trimming ends and its audio is
                // kept whole.
                audio_trim_us = kNoTime;
            } else {
                const AVStream* st = AudioStream();
                if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
                // The number of sample frames that lie before the seek target. With a target of
                // 2000000 us, a frame starting at 1990000 us and a rate of 48000, early is 480, so
                // a frame of 1024 keeps its last 544. A negative value means the frame starts
                // after the target and nothing is cut.
                const int64_t early = (audio_trim_us - ToUs(ts, st->time_base)) * rate / kUsPerSecond;
                if (early >= got) {
                    // The whole frame lies before the target; audio_trim_us stays set so that the
                    // next frame is tested too.
                    out.resize(old);
                } else {
                    if (early > 0)
                        out.erase(out.begin() + old, out.begin() + old + early * bytes_per_sample_frame);
                    audio_trim_us = kNoTime;
                }
            }
        }
        return true;
    }

    // Fits `frames` sample frames decoded at `position` to the audio length: cut at a declared
    // length, or grow an estimated one. Returns the frames that count.
    int64_t Account(int64_t position, int64_t frames, std::vector<uint8_t>& data) {
        // With a length of 48000, position 47500 and 1024 decoded frames, a declared length keeps
        // 500, while an estimated one grows to 48524. The lower bound of 0 covers a position
        // already past the declared length.
        if (audio_length_declared) {
            frames = std::clamp<int64_t>(audio_length - position, 0, frames);
            data.resize(size_t(frames) * bytes_per_sample_frame);
        } else if (position + frames > audio_length) {
            audio_length = int32_t(position + frames);
        }
        return frames;
    }

    // The decoder opened again with its threads, before the first packet goes to it.
    bool UseDecoderThreads() {
        const int threads = video_threads;
        video_threads = 1;
        ff::CodecPtr threaded(OpenDecoder(VideoStream(), threads));
        if (!threaded) return false;
        fflog::Name(threaded.get(), name);
        fflog::Forget(vdec.get());
        vdec = std::move(threaded);
        return true;
    }

    // The time of the file's first picture, which a seek's times count from: looked for once,
    // from the start, when no picture has been decoded yet. A file whose start does not decode
    // goes on without it, as it did when the first picture was decoded at open.
    void FindFirstPictureTime() {
        if (first_video_ts != AV_NOPTS_VALUE || first_time_sought) return;
        first_time_sought = true;
        ResetDecoding();
        const int64_t start = input->start_time;
        if (av_seek_frame(input.get(), -1, start != AV_NOPTS_VALUE ? start : 0, AVSEEK_FLAG_BACKWARD) < 0)
            return;
        ++stats.seeks;
        NextPicture(picture.get());
    }

    // Forgets everything decoded or read ahead, as before a seek.
    void ResetDecoding() {
        audio_queue.clear();
        video_queue.clear();
        video_queue_bytes = 0;
        input_eof = false;
        if (vdec) avcodec_flush_buffers(vdec.get());
        if (adec) avcodec_flush_buffers(adec.get());
        vdec_draining = adec_draining = false;
        has_pending = false;
        av_frame_unref(pending.get());
        DropGraph();
        if (swr) swr_init(swr.get());
        audio_trim_us = kNoTime;
        seek_audio_drop_us = kNoTime;
    }
};

TFFFile::TFFFile() : I(std::make_unique<TFFFileI>()) {
    Extensions = {"avi", "mpg", "mpeg", "wav", "mp3"};
    Description = "FFmpeg file input and output";
    Kind = 1;
    Capabilities = 2;
    // The libraries' own lines go through our diagnostics, each kind once per file.
    fflog::Install();
}

// The companion record's handles release the decoders before the input.
TFFFile::~TFFFile() = default;

void TFFFile::Open(const std::string& name, int mode, int streams, bool raise) {
    Close();
    Refusal.clear();
    Failure.clear();
    TFFFileI& d = *I;
    d.stats = {};

    enum class TFail { Video, Audio };
    auto fail = [&](TFail kind, const char* text) {
        if (Failure.empty()) Failure = text;
        Close();
        if (!raise) return;
        if (kind == TFail::Audio) throw AVFileErrorOpenAudio(text);
        throw AVFileErrorOpenVideo(text);
    };

    if (mode == 1) {
        // A FIFO or device would block the open or never end.
        if (platform::IsSpecialFile(name)) return fail(TFail::Video, "Could not open file!");
        // Probing speaks before the context exists to be named.
        const fflog::TAbout about(name);
        AVFormatContext* raw = nullptr;
        if (const int rc = avformat_open_input(&raw, name.c_str(), nullptr, nullptr); rc < 0) {
            char reason[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(rc, reason, sizeof reason);
            Failure = reason;
            return fail(TFail::Video, "Could not open file!");
        }
        d.input.reset(raw);
        fflog::Name(raw, name);
        // The size the container claims, before any picture is decoded.
        for (unsigned i = 0; (streams & 1) && i < raw->nb_streams; ++i) {
            const AVCodecParameters* par = raw->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(raw->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                (par->width > 0 || par->height > 0) &&
                !PictureSizeAllowed(std::max(par->width, 1), std::max(par->height, 1))) {
                Refusal = PictureSizeMessage(par->width, par->height);
                return fail(TFail::Video, Refusal.c_str());
            }
        }
        {
            // Probing decodes pictures too: the size limit holds there as well.
            std::vector<AVDictionary*> options(raw->nb_streams, nullptr);
            const std::string max_pixels =
                std::to_string(int64_t(MaxPictureSide) * MaxPictureSide);
            for (AVDictionary*& entry : options) av_dict_set(&entry, "max_pixels", max_pixels.c_str(), 0);
            const int found = avformat_find_stream_info(raw, options.empty() ? nullptr : options.data());
            for (AVDictionary*& entry : options) av_dict_free(&entry);
            if (found < 0) return fail(TFail::Video, "Could not find info!");
        }
        d.deinterlace = Parameters.Deinterlace;

        // Streams are chosen before any packet is read.
        if (streams & 2)
            for (unsigned i = 0; i < raw->nb_streams; ++i)
                if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                    d.audio_index = int(i);
                    break;
                }

        if (streams & 1) {
            const char* error = nullptr;
            d.video_index = -1;
            for (unsigned i = 0; i < raw->nb_streams; ++i)
                if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    !(raw->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                    d.video_index = int(i);
                    break;
                }
            std::string size_error;
            if (d.video_index < 0) {
                error = "Could not find video stream!";
            } else if (const AVCodecParameters* par = raw->streams[d.video_index]->codecpar;
                       (par->width != 0 || par->height != 0) &&
                       !PictureSizeAllowed(par->width, par->height)) {
                size_error = PictureSizeMessage(par->width, par->height);
                error = size_error.c_str();
            } else {
                AVStream* st = raw->streams[d.video_index];
                // One thread until pictures are decoded (TFFFileI::UseDecoderThreads).
                d.vdec.reset(OpenDecoder(st, 1));
                d.video_threads = DecoderThreads(*st->codecpar);
                d.name = name;
                fflog::Name(d.vdec.get(), name);
                if (!d.vdec) error = "Could not open video decoder!";
            }
            if (!error) {
                AVStream* st = raw->streams[d.video_index];
                Width = d.vdec->width > 0 ? d.vdec->width : st->codecpar->width;
                Height = d.vdec->height > 0 ? d.vdec->height : st->codecpar->height;
                if (!PictureSizeAllowed(Width, Height) && Width > 0 && Height > 0) {
                    size_error = PictureSizeMessage(Width, Height);
                    error = size_error.c_str();
                }
                AVRational fps = st->r_frame_rate;
                if (fps.num <= 0 || fps.den <= 0) fps = st->avg_frame_rate;
                if (fps.num <= 0 || fps.den <= 0) fps = {25, 1};
                Rate = fps.num;
                Scale = fps.den;
                if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                    d.video_length = WholeUnits(st->duration, st->time_base, {Scale, Rate});
                else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
                    d.video_length = WholeUnits(raw->duration, AVRational{1, AV_TIME_BASE}, {Scale, Rate});
                else
                    d.video_length = 0;
                if (!error && (Width <= 0 || Height <= 0))
                    error = "Could not allocate frame buffer!";
                else if (!error)
                    d.frame_bytes = size_t(Width) * 4 * Height;
            }
            if (error) {
                if (raise) return fail(TFail::Video, error);
                if (!size_error.empty()) Refusal = size_error;
                d.vdec.reset();
                d.video_index = -1;
            } else {
                VideoPosition = 0;
                d.cached_index = -1;
                d.next_index = 0;
                Streams |= 1;
                Mode = 1;
            }
        }

        if (streams & 2) {
            const char* error = nullptr;
            if (d.audio_index < 0) {
                error = "Could not find audio stream!";
            } else {
                d.adec.reset(OpenDecoder(raw->streams[d.audio_index], 1));
                fflog::Name(d.adec.get(), name);
                if (!d.adec) error = "Could not open audio decoder!";
                else if (d.adec->ch_layout.nb_channels <= 0 || d.adec->sample_rate <= 0)
                    error = "Could not allocate audio buffer!";
            }
            if (error) {
                if (raise) return fail(TFail::Audio, error);
                d.adec.reset();
                d.audio_index = -1;
                d.audio_queue.clear();
            } else {
                AVStream* st = raw->streams[d.audio_index];
                Channels = d.adec->ch_layout.nb_channels;
                SampleRate = d.adec->sample_rate;
                d.bytes_per_sample_frame = Channels * 2;
                if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
                    d.audio_length = WholeUnits(st->duration, st->time_base, {1, SampleRate});
                    d.audio_length_declared =
                        raw->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
                } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
                    d.audio_length = WholeUnits(raw->duration, AVRational{1, AV_TIME_BASE}, {1, SampleRate});
                else
                    d.audio_length = 0;
                AudioPosition = 0;
                Streams |= 2;
                Mode = 1;
            }
        }
        // No picture is decoded until one is asked for: a source whose pictures nobody reads
        // costs its decoder's context alone.
        if (Mode == 0) Close();
    }

    CheckOpened(mode, streams, raise);
}

void TFFFile::Close() {
    for (const void* context : {static_cast<const void*>(I->input.get()), static_cast<const void*>(I->vdec.get()),
                                static_cast<const void*>(I->adec.get())})
        fflog::Forget(context);
    TFFFile::TStats stats = I->stats;
    I = std::make_unique<TFFFileI>();
    I->stats = stats;
    Mode = 0;
    Streams = 0;
}

uint8_t* TFFFile::GetFrameAt(int index) {
    DecodeFrame(index);
    return I->Pixels(Width, Height);
}

std::shared_ptr<const TDecodedPicture> TFFFile::GetDecodedAt(int index) {
    DecodeFrame(index);
    return I->Decoded(Width, Height);
}

void TFFFile::DecodeFrame(int index) {
    CheckReading();
    CheckVideo();
    Settle();
    TFFFileI& d = *I;
    d.pictures_asked = true;
    if (index < 0) throw AVFileErrorGetVideo("Could not get frame!");
    if (index == d.cached_index) {
        VideoPosition = index + 1;
        return;
    }
    // Short jumps forward decode on; anything else seeks.
    const int32_t reach = std::max<int32_t>(1, Rate / std::max(Scale, 1));
    if (d.next_index >= 0 && index >= d.next_index && index - d.next_index <= reach) {
        while (d.next_index < index && d.NextPicture(d.picture.get()) == TPull::Picture) ++d.next_index;
        if (d.next_index != index) d.next_index = -1;
    }
    if (d.next_index != index) {
        TFFFile::SetVideoPosition(index);
        VideoPosition = index + 1;
        return;
    }
    VideoPosition = index;
    if (d.NextPicture(d.picture.get()) == TPull::Picture) {
        d.Show(d.picture.get(), Width, Height);
        if (d.video_length == VideoPosition + 1 && d.PictureFollows()) ++d.video_length;
    } else {
        if (VideoPosition >= d.video_length) throw AVFileErrorGetVideo("Could not get frame!");
        d.Black();
    }
    d.next_index = index + 1;
    d.cached_index = VideoPosition;
    ++VideoPosition;
}

void TFFFile::Skip(int count) {
    CheckReading();
    CheckVideo();
    if (count == 0) return;
    Settle();
    TFFFileI& d = *I;
    d.pictures_asked = true;
    if (count < 0) {
        TFFFile::SetVideoPosition(VideoPosition + count);
        return;
    }
    if (int64_t(count) + VideoPosition >= d.video_length) throw AVFileErrorGetVideo("Could not get frame!");
    const int32_t target = VideoPosition + count;
    if (d.next_index >= 0 && d.next_index <= target) {
        while (d.next_index < target) {
            if (d.NextPicture(d.picture.get()) != TPull::Picture) {
                d.next_index = -1;
                throw AVFileErrorGetVideo("Could not get frame!");
            }
            ++d.next_index;
        }
    }
    // Otherwise the next GetFrameAt seeks.
    VideoPosition = target;
}

void TFFFile::Seek(int position) {
    CheckOpen();
    TFFFileI& d = *I;
    if (d.video_index < 0) throw AVFileErrorRead("Could not seek!");
    d.pending_seek = position;
    if (Streams & 1) {
        d.cached_index = d.next_index = -1;
        VideoPosition = position;
    }
    if (Streams & 2)
        AudioPosition = int32_t(int64_t(SampleRate) * (int64_t(position) * Scale * kUsPerSecond / Rate) /
                                kUsPerSecond);
}

void TFFFile::Settle(bool sound_only) {
    TFFFileI& d = *I;
    if (d.pending_seek < 0) return;
    const int32_t position = d.pending_seek;
    d.pending_seek = -1;
    if (!sound_only) {
        SeekNow(position);
        return;
    }
    // The pictures are left to a seek of their own when they are asked for.
    const int64_t target_us = int64_t(position) * Scale * kUsPerSecond / Rate;
    const int64_t start = d.input->start_time;
    d.ResetDecoding();
    int64_t seek_to = target_us - kUsPerSecond + (start != AV_NOPTS_VALUE ? start : 0);
    if (seek_to < 0) seek_to = 0;
    if (av_seek_frame(d.input.get(), -1, seek_to, AVSEEK_FLAG_BACKWARD) < 0)
        throw AVFileErrorRead("Could not seek!");
    ++d.stats.seeks;
    d.cached_index = d.next_index = -1;
    AudioPosition = int32_t(int64_t(SampleRate) * target_us / kUsPerSecond);
    d.audio_trim_us = target_us;
}

void TFFFile::SeekNow(int position) {
    TFFFileI& d = *I;
    if (position > 0) d.FindFirstPictureTime();
    const int64_t target_us = int64_t(position) * Scale * kUsPerSecond / Rate;
    const int64_t half_us = int64_t(Scale) * kUsPerSecond / Rate / 2;
    const int64_t start = d.input->start_time;
    int64_t back_us = kUsPerSecond;
    for (;;) {
        d.ResetDecoding();
        int64_t seek_to = target_us - back_us + (start != AV_NOPTS_VALUE ? start : 0);
        if (seek_to < 0) seek_to = 0;
        if (av_seek_frame(d.input.get(), -1, seek_to, AVSEEK_FLAG_BACKWARD) < 0) {
            d.cached_index = d.next_index = -1;
            throw AVFileErrorRead("Could not seek!");
        }
        ++d.stats.seeks;
        d.seek_audio_drop_us = target_us;
        bool key_seen = false;
        int before = 0;  // pictures decoded ahead of the target
        int64_t t = kNoTime;
        TPull pulled;
        while ((pulled = d.NextPicture(d.picture.get())) == TPull::Picture) {
            if (!key_seen) {
                if (!d.picture->key_frame) continue;
                key_seen = true;
            }
            t = d.PictureTime(d.picture.get());
            if (t == kNoTime) continue;
            if (t + half_us >= target_us) break;
            ++before;
        }
        d.seek_audio_drop_us = kNoTime;
        if (pulled == TPull::Picture) {
            // The first key frame lay past the target (or, deinterlacing, gave the filter no
            // earlier picture): go further back.
            const bool late = t >= target_us + half_us || (d.deinterlace && before == 0 && position > 0);
            if (late && seek_to > 0) {
                back_us *= 2;
                continue;
            }
            d.Show(d.picture.get(), Width, Height);
        } else {
            if (position >= d.video_length) {
                d.cached_index = d.next_index = -1;
                throw AVFileErrorRead("Could not seek!");
            }
            d.Black();
        }
        break;
    }
    if (Streams & 1) {
        d.cached_index = position;
        d.next_index = position + 1;
        VideoPosition = position;
    }
    if (Streams & 2) {
        AudioPosition = int32_t(int64_t(SampleRate) * target_us / kUsPerSecond);
        d.audio_trim_us = target_us;
    }
}

void TFFFile::SetVideoPosition(int index) {
    CheckOpen();
    CheckVideo();
    I->pending_seek = -1;
    SeekNow(index);
}

void TFFFile::SetAudioPosition(int position) {
    CheckOpen();
    CheckAudio();
    // Rounds down to the start of a video frame. At 48000 Hz and 25 frames per second, position
    // 97000 falls in frame 50, so AudioPosition ends up at 96000.
    Seek(int32_t(int64_t(position) * Rate / (int64_t(SampleRate) * Scale)));
}

int TFFFile::GetVideoLength() {
    CheckOpen();
    CheckVideo();
    return I->video_length;
}

// Makes no check, so a closed file answers 0 from its fresh record.
int TFFFile::GetAudioLength() { return I->audio_length; }

uint8_t* TFFFile::GetAudio(int& size_bytes) {
    CheckReading();
    CheckAudio();
    Settle(true);
    TFFFileI& d = *I;
    d.chunk.clear();
    if (d.audio_length_declared && AudioPosition >= d.audio_length)
        throw AVFileErrorGetAudio("Could not get audio!");
    bool at_end = false;
    for (;;) {
        int ret = avcodec_receive_frame(d.adec.get(), d.audio_frame.get());
        if (ret >= 0) {
            if (!d.AppendAudio(d.audio_frame.get(), d.chunk, Channels, SampleRate))
                throw AVFileErrorGetAudio("Could not get audio!");
            continue;
        }
        if (ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && d.adec_draining)) {
            at_end = true;
            break;
        }
        if (ret != AVERROR(EAGAIN)) throw AVFileErrorGetAudio("Could not get audio!");
        if (!d.chunk.empty() && d.audio_queue.empty()) break;
        ff::PacketPtr packet = d.NextAudioPacket();
        if (!packet) {
            avcodec_send_packet(d.adec.get(), nullptr);
            d.adec_draining = true;
            continue;
        }
        if (avcodec_send_packet(d.adec.get(), packet.get()) < 0)
            throw AVFileErrorGetAudio("Could not get audio!");
    }
    int64_t frames = int64_t(d.chunk.size()) / d.bytes_per_sample_frame;
    if (at_end && AudioPosition + frames < d.audio_length) {
        d.chunk.resize(size_t(d.audio_length - AudioPosition) * d.bytes_per_sample_frame, 0);
        frames = d.audio_length - AudioPosition;
    }
    if (frames == 0) throw AVFileErrorGetAudio("Could not get audio!");
    frames = d.Account(AudioPosition, frames, d.chunk);
    AudioPosition += int32_t(frames);
    size_bytes = int(d.chunk.size());
    return d.chunk.data();
}

void TFFFile::DropQueuedAudio() {
    CheckReading();
    CheckAudio();
    Settle(true);
    TFFFileI& d = *I;
    while (!d.audio_queue.empty()) {
        ff::PacketPtr packet = std::move(d.audio_queue.front());
        d.audio_queue.pop_front();
        if (avcodec_send_packet(d.adec.get(), packet.get()) < 0)
            throw AVFileErrorGetAudio("Could not get audio!");
        d.scratch.clear();
        while (avcodec_receive_frame(d.adec.get(), d.audio_frame.get()) >= 0)
            if (!d.AppendAudio(d.audio_frame.get(), d.scratch, Channels, SampleRate))
                throw AVFileErrorGetAudio("Could not get audio!");
        AudioPosition += int32_t(d.Account(AudioPosition, int64_t(d.scratch.size()) / d.bytes_per_sample_frame, d.scratch));
    }
}

int TFFFile::GetAudioDelay() {
    CheckOpen();
    CheckReading();
    TFFFileI& d = *I;
    if (d.video_index < 0 || d.audio_index < 0) return 0;
    auto start_ms = [](const AVStream* st) -> int64_t {
        if (st->start_time == AV_NOPTS_VALUE) return 0;
        return st->start_time * st->time_base.num * 1000 / st->time_base.den;
    };
    // Milliseconds, positive when audio starts later: audio starting at 45000 ticks of 1/90000
    // against video at 0 gives 500. An unknown start counts as 0.
    return int32_t(start_ms(d.AudioStream()) - start_ms(d.VideoStream()));
}

void TFFFile::SetParameters(const TParameters& parameters) {
    TAVFile::SetParameters(parameters);
    TFFFileI& d = *I;
    // A closed file takes the setting at Open.
    if (!(Streams & 1) || d.deinterlace == parameters.Deinterlace) return;
    d.deinterlace = parameters.Deinterlace;
    // The filter is built again with the first picture it gets after the seek.
    d.DropGraph();
    // Makes the next GetFrameAt seek even for the frame already in the buffer, because that
    // picture was made with the old setting.
    d.cached_index = d.next_index = -1;
}

TFFFile::TStats TFFFile::GetStats() const { return I->stats; }

std::shared_ptr<const TDecodedPicture> TFFFile::GetDecodedPicture() {
    Settle();
    return I->Decoded(Width, Height);
}
