#include "media/encoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/eval.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/img.h"
#include "media/avfile.h"
#include "media/decodedpicture.h"
#include "media/ffhandles.h"
#include "media/fflog.h"
#include "media/packetsink.h"

namespace {

// The video encoder's threads, whatever the machine (see OpenVideo).
constexpr int kEncoderThreads = 8;

struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

using ffout::Fail;

// H.264 or AAC when the container takes it, the container's default otherwise.
const AVCodec* ChooseEncoder(const AVOutputFormat* format, AVCodecID preferred,
                             const char* preferred_name, AVCodecID fallback)
{
    // A container that cannot tell (MPEG-TS, its RTP form) is given the codec: both take it.
    if (avformat_query_codec(format, preferred, FF_COMPLIANCE_NORMAL) != 0) {
        if (const AVCodec* codec = avcodec_find_encoder_by_name(preferred_name))
            return codec;
        if (const AVCodec* codec = avcodec_find_encoder(preferred))
            return codec;
    }
    return fallback == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(fallback);
}

AVPixelFormat ChoosePixelFormat(const AVCodec* codec)
{
    // Without a list the encoder does not say what it takes, so 4:2:0 is tried and avcodec_open2
    // has the last word.
    if (!codec->pix_fmts)
        return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_YUV420P)
            return *f;
    return codec->pix_fmts[0];
}

AVSampleFormat ChooseSampleFormat(const AVCodec* codec)
{
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    // Takes whichever of the two comes first in the encoder's own list. The resampler converts to
    // it, so callers hand over 16-bit sound either way.
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_S16)
            return *f;
    return codec->sample_fmts[0];
}

// Composed pictures to the encoder's format on a few threads of the library's own (as many
// as there are processors to run them, up to four), so the conversion keeps up with the
// encoder; the rows come out as they would on one thread.
ff::SwsPtr MakeScaler(int width, int height, int out_width, int out_height, AVPixelFormat format)
{
    const int threads = std::clamp(av_cpu_count(), 1, 4);
    ff::SwsPtr scaler(sws_alloc_context());
    if (!scaler)
        return nullptr;
    SwsContext* s = scaler.get();
    if (av_opt_set_int(s, "srcw", width, 0) < 0 || av_opt_set_int(s, "srch", height, 0) < 0 ||
        av_opt_set_int(s, "src_format", AV_PIX_FMT_BGR0, 0) < 0 ||
        av_opt_set_int(s, "dstw", out_width, 0) < 0 ||
        av_opt_set_int(s, "dsth", out_height, 0) < 0 ||
        av_opt_set_int(s, "dst_format", format, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(s, "threads", threads, 0) < 0 || sws_init_context(s, nullptr, nullptr) < 0)
        return nullptr;
    return scaler;
}

// An exact match wins, else the nearest rate, and on a tie the earlier one in the list. With 44100
// and 48000 on offer, 46000 gives 44100 (1900 away against 2000). The list ends with 0.
int ChooseSampleRate(const AVCodec* codec, int wanted)
{
    if (!codec->supported_samplerates)
        return wanted;
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted)
            return wanted;
        if (std::abs(*r - wanted) < std::abs(best - wanted))
            best = *r;
    }
    return best;
}

}  // namespace

// What a stage is handed: a copy of what was put (a picture's rows, a piece of sound), a
// picture handed over with its buffer, or a reference to a decoded picture that goes to the
// encoder as it is.
struct TJob {
    std::vector<std::uint8_t> Bytes;
    std::unique_ptr<TImg> Picture;
    std::shared_ptr<const TDecodedPicture> Decoded;
    std::optional<std::chrono::steady_clock::time_point> ReadAt;  // of a picture, when noted
};

// One stage of the encoder on a thread of its own: the caller hands over copies of what it
// puts, at most Capacity of them waiting, and the stage works them off in order. Both sides
// wake the other in runs: the stage when Batch jobs wait (or at the end), the caller, once it
// waits for room, when the stage has worked the queue down to Capacity - Batch; a wake-up per
// job would cost a futex call and a cold core each. The first failure of the stage ends it;
// the caller sees it at its next hand-over or at Finish.
class TStage {
public:
    using TWork = std::function<void(TJob&)>;

    TStage(std::size_t capacity, std::size_t batch, TWork work)
        : Capacity(capacity), Batch(std::clamp<std::size_t>(batch, 1, capacity)),
          Work(std::move(work))
    {
        Thread = std::thread([this] { Run(); });
    }
    ~TStage() { Stop(); }

    // A job for the next hand-over (one the stage has finished with, when there is one).
    TJob Buffer()
    {
        std::lock_guard guard(Lock);
        if (Spare.empty())
            return {};
        TJob buffer = std::move(Spare.back());
        Spare.pop_back();
        return buffer;
    }
    void Put(TJob job)
    {
        std::unique_lock guard(Lock);
        if (Jobs.size() >= Capacity && !Failure) {
            CallerWaits = true;
            Room.wait(guard, [&] { return Jobs.size() <= Capacity - Batch || Failure; });
            CallerWaits = false;
        }
        if (Failure) {
            Reported = true;
            std::rethrow_exception(Failure);
        }
        Jobs.push_back(std::move(job));
        if (StageWaits && Jobs.size() >= Batch)
            Ready.notify_one();
    }
    // Waits until every job is done and the thread has ended; rethrows the stage's failure
    // unless Put already has.
    void Finish()
    {
        Stop();
        if (Failure && !Reported)
            std::rethrow_exception(Failure);
    }
    bool Failed() const { return Failure != nullptr; }

private:
    void Stop()
    {
        {
            std::lock_guard guard(Lock);
            Closing = true;
        }
        Ready.notify_one();
        if (Thread.joinable())
            Thread.join();
    }
    void Run()
    {
        std::unique_lock guard(Lock);
        for (;;) {
            if (Jobs.empty() || (Jobs.size() < Batch && !Closing)) {
                StageWaits = true;
                Ready.wait(guard, [&] { return Jobs.size() >= Batch || Closing; });
                StageWaits = false;
            }
            if (Jobs.empty())
                return;
            TJob job = std::move(Jobs.front());
            Jobs.pop_front();
            if (CallerWaits && Jobs.size() <= Capacity - Batch)
                Room.notify_one();
            guard.unlock();
            try {
                Work(job);
            } catch (...) {
                guard.lock();
                Failure = std::current_exception();
                Jobs.clear();
                Room.notify_one();
                return;
            }
            // The decoder's buffer goes back as soon as it is encoded, a picture's is freed.
            job.Decoded.reset();
            job.Picture.reset();
            guard.lock();
            Spare.push_back(std::move(job));
        }
    }

    const std::size_t Capacity;
    const std::size_t Batch;
    TWork Work;
    std::mutex Lock;
    std::condition_variable Ready;  // jobs for the stage, or the end
    std::condition_variable Room;   // room for the caller, or a failure
    std::deque<TJob> Jobs;
    std::vector<TJob> Spare;
    std::exception_ptr Failure;
    bool Reported = false;
    bool Closing = false;
    bool StageWaits = false;
    bool CallerWaits = false;
    std::thread Thread;
};

struct TEncoderI {
    std::string Path;
    TEncoder::TSettings Settings;
    // Every output, each writing on a thread of its own; started once the codecs are open.
    std::vector<std::unique_ptr<TPacketSink>> Sinks;
    bool Started = false;
    std::vector<TEncoder::TOutputState> EndStates;  // the outputs' as Finish ended them
    // Some output keeps the codecs' headers once, not in the stream.
    bool GlobalHeader = false;

    ff::CodecPtr Video;
    ff::FramePtr VideoFrame;
    ff::SwsPtr Scaler;
    ff::FramePtr Composed;  // wraps the picture being converted; owns no pixels
    ff::FramePtr Passed;    // a decoded picture on its way to the encoder
    int ScalerWidth = 0, ScalerHeight = 0, ScalerStride = 0;
    // The encoder's picture format, for the caller's thread.
    int EncodedFormat = AV_PIX_FMT_NONE, EncodedWidth = 0, EncodedHeight = 0;
    std::int64_t VideoCount = 0;
    // When the source frames of the pictures being encoded were read, by their pts.
    std::map<std::int64_t, std::chrono::steady_clock::time_point> ReadTimes;
    std::optional<std::chrono::steady_clock::time_point> NextReadAt;  // the caller's

    ff::CodecPtr Audio;
    ff::FramePtr AudioFrame;
    ff::SwrPtr Resampler;
    FifoPtr Fifo;
    int AudioFrameSize = 0;  // sample frames per encoder frame; 0 any
    std::int64_t AudioIn = 0;   // sample frames given
    std::int64_t AudioOut = 0;  // sample frames sent to the encoder (its pts)
    std::vector<std::uint8_t> Silence;
    uint8_t** Converted = nullptr;  // the resampler's output, ConvertedCapacity sample frames
    int ConvertedCapacity = 0;

    ff::PacketPtr VideoPacket = ff::MakePacket();
    ff::PacketPtr AudioPacket = ff::MakePacket();

    // Conversion and H.264 on one thread, resampling and AAC on another, so neither holds
    // up the editing loop; both are given copies.
    std::unique_ptr<TStage> VideoStage;
    // Both stages are declared after what their threads use. Members are destroyed in reverse
    // order, so the threads are joined before the codecs and the output go away.
    std::unique_ptr<TStage> AudioStage;
    std::int64_t VideoPut = 0;  // frames handed over

    void OpenVideo(const AVCodec* codec);
    void OpenAudio(const AVCodec* codec);
    void Drain(AVCodecContext* codec, AVPacket* packet);
    void Send(AVCodecContext* codec, AVFrame* frame, AVPacket* packet);
    bool TakesDecoded(const TImg& picture) const;
    void EncodePicture(const TJob& job);
    void EncodeDecoded(const TDecodedPicture& picture, const TJob& job);
    void NoteReadTime(const TJob& job);
    void EncodeSound(const std::vector<std::uint8_t>& job);
    void EncodeAudio(bool flush);
    void Finish();
    void ForgetLogNames()
    {
        for (const void* context : {static_cast<const void*>(Video.get()),
                                    static_cast<const void*>(Audio.get())})
            fflog::Forget(context);
    }
    ~TEncoderI()
    {
        ForgetLogNames();
        // The stages end before what they use goes, then the outputs (as far as they got).
        VideoStage.reset();
        AudioStage.reset();
        Sinks.clear();
        if (Converted)
            av_freep(&Converted[0]);
        av_freep(&Converted);
    }
};

namespace {

// A picture handed to the video stage: its size, then its rows without padding.
struct TPictureHeader {
    std::int32_t Width;
    std::int32_t Height;
};

}  // namespace

void TEncoderI::OpenVideo(const AVCodec* codec)
{
    Video.reset(avcodec_alloc_context3(codec));
    if (!Video)
        throw TAVFile::AVFileErrorMemory();
    AVRational rate{Settings.Rate, Settings.Scale};
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT_MAX);
    Video->width = Settings.Width & ~1;
    Video->height = Settings.Height & ~1;
    if (Video->width <= 0 || Video->height <= 0)
        Fail(Path + ": picture too small to encode");
    Video->time_base = av_inv_q(rate);
    Video->framerate = rate;
    Video->pix_fmt = ChoosePixelFormat(codec);
    Video->gop_size = 250;
    // x264 divides its work by its threads and its output follows the division: left to
    // choose (from the processors the process may use) it made other files on other machines.
    Video->thread_count = kEncoderThreads;
    if (Settings.KeyframeSeconds > 0)
        Video->gop_size = std::max(1, int(Settings.KeyframeSeconds * av_q2d(rate) + 0.5));
    if (GlobalHeader)
        Video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (Settings.BitRate > 0) {
        Video->bit_rate = Settings.BitRate;
        Video->rc_max_rate = Settings.BitRate;
        Video->rc_buffer_size = Settings.BitRate;
    } else if (codec->id == AV_CODEC_ID_H264) {
        av_dict_set_int(&options, "crf", Settings.Crf, 0);
    }
    if (Settings.ZeroLatency && codec->id == AV_CODEC_ID_H264)
        av_dict_set(&options, "tune", "zerolatency", 0);
    const int rc = avcodec_open2(Video.get(), codec, &options);
    av_dict_free(&options);
    if (rc < 0)
        Fail(Path + ": could not open the video encoder " + codec->name, rc);

    EncodedFormat = Video->pix_fmt;
    EncodedWidth = Video->width;
    EncodedHeight = Video->height;
    VideoFrame = ff::MakeFrame();
    if (!VideoFrame)
        throw TAVFile::AVFileErrorMemory();
    VideoFrame->format = Video->pix_fmt;
    VideoFrame->width = Video->width;
    VideoFrame->height = Video->height;
    if (av_frame_get_buffer(VideoFrame.get(), 0) < 0)
        throw TAVFile::AVFileErrorMemory();
}

void TEncoderI::OpenAudio(const AVCodec* codec)
{
    Audio.reset(avcodec_alloc_context3(codec));
    if (!Audio)
        throw TAVFile::AVFileErrorMemory();
    Audio->sample_fmt = ChooseSampleFormat(codec);
    Audio->sample_rate = ChooseSampleRate(codec, Settings.SampleRate);
    av_channel_layout_default(&Audio->ch_layout, Settings.Channels);
    Audio->bit_rate = Settings.AudioBitRate;
    Audio->time_base = AVRational{1, Audio->sample_rate};
    if (GlobalHeader)
        Audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(Audio.get(), codec, nullptr);
    if (rc < 0)
        Fail(Path + ": could not open the audio encoder " + codec->name, rc);

    AudioFrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0
                                                                               : Audio->frame_size;
    AVChannelLayout in_layout;
    av_channel_layout_default(&in_layout, Settings.Channels);
    SwrContext* swr = nullptr;
    int ok = swr_alloc_set_opts2(&swr, &Audio->ch_layout, Audio->sample_fmt, Audio->sample_rate,
                                 &in_layout, AV_SAMPLE_FMT_S16, Settings.SampleRate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    Resampler.reset(swr);
    if (ok < 0 || swr_init(swr) < 0)
        Fail(Path + ": could not convert the sound to the encoder's format");
    Fifo.reset(av_audio_fifo_alloc(Audio->sample_fmt, Audio->ch_layout.nb_channels, 4096));
    AudioFrame = ff::MakeFrame();
    if (!Fifo || !AudioFrame)
        throw TAVFile::AVFileErrorMemory();
}

void TEncoderI::Drain(AVCodecContext* codec, AVPacket* packet)
{
    const bool video = codec == Video.get();
    for (;;) {
        const int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            Fail(Path + ": encoding failed", rc);
        std::optional<std::chrono::steady_clock::time_point> read_at;
        if (video) {
            if (const auto read = ReadTimes.find(packet->pts); read != ReadTimes.end()) {
                read_at = read->second;
                ReadTimes.erase(read);
            }
        }
        for (const std::unique_ptr<TPacketSink>& sink : Sinks)
            sink->Push(packet, video, read_at);
        av_packet_unref(packet);
    }
}

void TEncoderI::Send(AVCodecContext* codec, AVFrame* frame, AVPacket* packet)
{
    const int rc = avcodec_send_frame(codec, frame);
    if (rc < 0 && rc != AVERROR_EOF)
        Fail(Path + ": encoding failed", rc);
    Drain(codec, packet);
}

// A picture the decoder delivered in the encoder's own format and size, whose colours the
// conversion would keep (limited range, the conversion's matrix), goes to the encoder as it
// is; converting it to 32 bits and back would only round it twice.
bool TEncoderI::TakesDecoded(const TImg& picture) const
{
    const AVFrame* frame = picture.Decoded ? picture.Decoded->Frame : nullptr;
    if (!frame || !frame->buf[0] || frame->format != EncodedFormat ||
        frame->width != EncodedWidth || frame->height != EncodedHeight ||
        picture.Width != EncodedWidth || picture.Height != EncodedHeight ||
        frame->color_range == AVCOL_RANGE_JPEG)
        return false;
    return std::memcmp(sws_getCoefficients(frame->colorspace),
                       sws_getCoefficients(SWS_CS_DEFAULT), 4 * sizeof(int)) == 0;
}

// The picture's planes by reference, without the decoder's frame properties (picture type,
// interlacing, side data), which would steer the encoder.
void TEncoderI::NoteReadTime(const TJob& job)
{
    if (job.ReadAt)
        ReadTimes[VideoCount] = *job.ReadAt;
}

void TEncoderI::EncodeDecoded(const TDecodedPicture& picture, const TJob& job)
{
    const AVFrame* source = picture.Frame;
    if (!Passed)
        Passed = ff::MakeFrame();
    if (!Passed)
        throw TAVFile::AVFileErrorMemory();
    AVFrame* frame = Passed.get();
    av_frame_unref(frame);
    frame->format = source->format;
    frame->width = source->width;
    frame->height = source->height;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = source->data[i];
        frame->linesize[i] = source->linesize[i];
        if (source->buf[i] && !(frame->buf[i] = av_buffer_ref(source->buf[i])))
            throw TAVFile::AVFileErrorMemory();
    }
    NoteReadTime(job);
    frame->pts = VideoCount++;
    Send(Video.get(), frame, VideoPacket.get());
    av_frame_unref(frame);
}

void TEncoderI::EncodePicture(const TJob& job)
{
    if (job.Decoded) {
        EncodeDecoded(*job.Decoded, job);
        return;
    }
    TPictureHeader header;
    const std::uint8_t* pixels;
    int stride;
    if (job.Picture) {
        header = {job.Picture->Width, job.Picture->Height};
        pixels = job.Picture->Data;
        stride = job.Picture->Stride;
    } else {
        std::memcpy(&header, job.Bytes.data(), sizeof header);
        pixels = job.Bytes.data() + sizeof header;
        stride = header.Width * 4;
    }
    if (!Scaler || ScalerWidth != header.Width || ScalerHeight != header.Height) {
        Scaler = MakeScaler(header.Width, header.Height, Video->width, Video->height,
                            Video->pix_fmt);
        if (!Scaler)
            Fail(Path + ": could not convert the pictures");
        ScalerWidth = header.Width;
        ScalerHeight = header.Height;
    }
    if (av_frame_make_writable(VideoFrame.get()) < 0)
        throw TAVFile::AVFileErrorMemory();
    // The job's rows as a frame of their own, for the threaded conversion.
    if (!Composed)
        Composed = ff::MakeFrame();
    if (!Composed)
        throw TAVFile::AVFileErrorMemory();
    Composed->format = AV_PIX_FMT_BGR0;
    Composed->width = header.Width;
    Composed->height = header.Height;
    Composed->data[0] = const_cast<std::uint8_t*>(pixels);
    Composed->linesize[0] = stride;
    const int rc = sws_scale_frame(Scaler.get(), VideoFrame.get(), Composed.get());
    if (rc < 0)
        Fail(Path + ": could not convert the pictures", rc);
    NoteReadTime(job);
    VideoFrame->pts = VideoCount++;
    Send(Video.get(), VideoFrame.get(), VideoPacket.get());
}

void TEncoderI::EncodeSound(const std::vector<std::uint8_t>& job)
{
    const int sample_frames = int(job.size() / (2u * std::size_t(Settings.Channels)));
    const int capacity = std::max(swr_get_out_samples(Resampler.get(), sample_frames), 1);
    // One buffer for the converted sound, grown when a piece needs more.
    if (capacity > ConvertedCapacity) {
        if (Converted)
            av_freep(&Converted[0]);
        av_freep(&Converted);
        ConvertedCapacity = 0;
        if (av_samples_alloc_array_and_samples(&Converted, nullptr, Audio->ch_layout.nb_channels,
                                               capacity, Audio->sample_fmt, 0) < 0)
            throw TAVFile::AVFileErrorMemory();
        ConvertedCapacity = capacity;
    }
    const uint8_t* input[1] = {job.data()};
    const int got = swr_convert(Resampler.get(), Converted, capacity, input, sample_frames);
    int written = 0;
    if (got > 0)
        written = av_audio_fifo_write(Fifo.get(), reinterpret_cast<void**>(Converted), got);
    if (got < 0 || written < got)
        Fail(Path + ": could not convert the sound");
    EncodeAudio(false);
}

// Sends whole encoder frames from the queue; with flush also the rest (padded with silence
// when the encoder takes only whole frames and not a shorter last one).
void TEncoderI::EncodeAudio(bool flush)
{
    for (;;) {
        int available = av_audio_fifo_size(Fifo.get());
        int count = AudioFrameSize > 0 ? AudioFrameSize : available;
        if (available == 0 || (available < count && !flush))
            return;
        const bool small_last =
            AudioFrameSize == 0 || (Audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        if (available < count && small_last)
            count = available;
        av_frame_unref(AudioFrame.get());
        AudioFrame->nb_samples = count;
        AudioFrame->format = Audio->sample_fmt;
        AudioFrame->sample_rate = Audio->sample_rate;
        av_channel_layout_copy(&AudioFrame->ch_layout, &Audio->ch_layout);
        if (av_frame_get_buffer(AudioFrame.get(), 0) < 0)
            throw TAVFile::AVFileErrorMemory();
        const int read = av_audio_fifo_read(Fifo.get(), reinterpret_cast<void**>(AudioFrame->data),
                                            std::min(count, available));
        if (read < count)
            av_samples_set_silence(AudioFrame->data, read, count - read,
                                   Audio->ch_layout.nb_channels, Audio->sample_fmt);
        AudioFrame->pts = AudioOut;
        AudioOut += count;
        Send(Audio.get(), AudioFrame.get(), AudioPacket.get());
    }
}

void TEncoderI::Finish()
{
    if (!Started)
        return;
    Started = false;
    // Every picture and sound handed over is encoded first; a stage's failure ends the
    // outputs as far as they got and is then reported.
    std::exception_ptr failure;
    bool failed = false;
    for (std::unique_ptr<TStage>* stage : {&VideoStage, &AudioStage}) {
        try {
            if (*stage)
                (*stage)->Finish();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        failed = failed || (*stage && (*stage)->Failed());
        stage->reset();
    }
    if (failed) {
        // A fragmented file stays as its fragments got.
        for (const std::unique_ptr<TPacketSink>& sink : Sinks) {
            sink->Abandon();
            EndStates.push_back(sink->State());
        }
        Sinks.clear();
        ForgetLogNames();
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    if (Audio) {
        // What the resampler still holds, then the rest of the queue.
        const int pending = swr_get_out_samples(Resampler.get(), 0);
        if (pending > 0) {
            uint8_t** data = nullptr;
            if (av_samples_alloc_array_and_samples(&data, nullptr, Audio->ch_layout.nb_channels,
                                                   pending, Audio->sample_fmt, 0) >= 0) {
                const int got = swr_convert(Resampler.get(), data, pending, nullptr, 0);
                if (got > 0)
                    av_audio_fifo_write(Fifo.get(), reinterpret_cast<void**>(data), got);
                av_freep(&data[0]);
                av_freep(&data);
            }
        }
        EncodeAudio(true);
        Send(Audio.get(), nullptr, AudioPacket.get());
    }
    if (Video)
        Send(Video.get(), nullptr, VideoPacket.get());
    // Every output is finished, the first failure reported after.
    for (const std::unique_ptr<TPacketSink>& sink : Sinks) {
        try {
            sink->Finish();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        EndStates.push_back(sink->State());
    }
    Sinks.clear();
    ForgetLogNames();
    if (failure)
        std::rethrow_exception(failure);
}

TEncoder::TEncoder() = default;

TEncoder::~TEncoder()
{
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; Close does for callers that want to know.
    }
}

bool TEncoder::KnowsContainer(const std::string& path)
{
    // Goes by the name alone; no file is opened or created.
    return av_guess_format(nullptr, path.c_str(), nullptr) != nullptr;
}

std::string TEncoder::ContainerFor(const std::string& url)
{
    const auto starts = [&](const char* scheme) { return url.rfind(scheme, 0) == 0; };
    if (starts("rtmp://") || starts("rtmps://"))
        return "flv";
    if (starts("srt://") || starts("udp://"))
        return "mpegts";
    // The rtp protocol sends what it is given as RTP packets: the muxer must make them.
    if (starts("rtp://"))
        return "rtp_mpegts";
    const std::string m3u8 = ".m3u8";
    if (url.size() >= m3u8.size() && url.compare(url.size() - m3u8.size(), m3u8.size(), m3u8) == 0)
        return "hls";
    return {};
}

std::int32_t TEncoder::ParseBitRate(const std::string& text)
{
    char* tail = nullptr;
    const double rate = av_strtod(text.c_str(), &tail);
    if (text.empty() || tail == text.c_str() || *tail != 0 || !(rate >= 1) || rate > INT_MAX)
        return 0;
    return std::int32_t(rate + 0.5);
}

bool TEncoder::KnowsContainer(const TOutput& output)
{
    const std::string format = output.Format.empty() ? ContainerFor(output.Url) : output.Format;
    return format.empty() ? KnowsContainer(output.Url)
                          : av_guess_format(format.c_str(), nullptr, nullptr) != nullptr;
}

bool TEncoder::IsOpen() const { return I && I->Started; }

void TEncoder::Open(const std::string& path, const TSettings& settings)
{
    Open(std::vector<TOutput>{{path, {}}}, settings);
}

void TEncoder::Open(const std::vector<TOutput>& outputs, const TSettings& settings)
{
    Close();
    Ended.clear();
    if (outputs.empty())
        Fail("no output to write");
    const std::string& path = outputs.front().Url;
    auto state = std::make_unique<TEncoderI>();
    state->Path = path;
    state->Settings = settings;
    if (!state->VideoPacket || !state->AudioPacket)
        throw TAVFile::AVFileErrorMemory();

    fflog::Install();
    for (const TOutput& output : outputs) {
        state->Sinks.push_back(std::make_unique<TPacketSink>(output, settings));
        state->GlobalHeader = state->GlobalHeader || state->Sinks.back()->WantsGlobalHeader();
    }
    // The first output's container chooses the codecs.
    const AVOutputFormat* format = state->Sinks.front()->Format();
    if (settings.Width > 0 && settings.Height > 0) {
        const AVCodec* codec =
            ChooseEncoder(format, AV_CODEC_ID_H264, "libx264", format->video_codec);
        if (!codec)
            Fail(path + ": the container takes no video encoder installed here");
        state->OpenVideo(codec);
    }
    if (settings.Channels > 0 && settings.SampleRate > 0) {
        const AVCodec* codec = ChooseEncoder(format, AV_CODEC_ID_AAC, "aac", format->audio_codec);
        if (!codec)
            Fail(path + ": the container takes no audio encoder installed here");
        state->OpenAudio(codec);
    }
    if (!state->Video && !state->Audio)
        Fail(path + ": nothing to encode (no picture and no sound)");
    for (const std::unique_ptr<TPacketSink>& sink : state->Sinks)
        sink->Start(state->Video.get(), state->Audio.get());
    state->Started = true;

    TEncoderI* e = state.get();
    // A few pictures in flight keep the encoder busy without holding much memory; the
    // sound of a step is little work, so its stage wakes for many at once. Live, each stage
    // wakes for every job: a run of them waiting would hold the stream back by as long.
    const bool live = settings.ZeroLatency;
    if (e->Video)
        e->VideoStage = std::make_unique<TStage>(
            6, live ? 1 : 3, [e](TJob& job) { e->EncodePicture(job); });
    if (e->Audio)
        e->AudioStage = std::make_unique<TStage>(
            32, live ? 1 : 16, [e](TJob& job) { e->EncodeSound(job.Bytes); });
    I = std::move(state);
}

bool TEncoder::TakesDecoded(const TImg& picture) const
{
    return IsOpen() && I->Video && I->TakesDecoded(picture);
}

void TEncoder::PutVideo(const TImg& picture)
{
    if (!IsOpen() || !I->Video)
        throw TAVFile::AVFileErrorNotOpened();
    TEncoderI& e = *I;
    if (e.TakesDecoded(picture)) {
        // The buffer stays with the job for pictures that are copied.
        TJob job = e.VideoStage->Buffer();
        job.Decoded = picture.Decoded;
        job.ReadAt = std::exchange(e.NextReadAt, std::nullopt);
        e.VideoStage->Put(std::move(job));
        ++e.VideoPut;
        return;
    }
    if (!picture.Data || picture.Width <= 0 || picture.Height <= 0)
        Fail(e.Path + ": empty picture");
    const TPictureHeader header{picture.Width, picture.Height};
    const std::size_t row = std::size_t(picture.Width) * 4;
    TJob job = e.VideoStage->Buffer();
    job.ReadAt = std::exchange(e.NextReadAt, std::nullopt);
    job.Bytes.resize(sizeof header + row * std::size_t(picture.Height));
    std::memcpy(job.Bytes.data(), &header, sizeof header);
    std::uint8_t* target = job.Bytes.data() + sizeof header;
    if (picture.Stride == int(row)) {
        std::memcpy(target, picture.Data, row * std::size_t(picture.Height));
    } else {
        for (int y = 0; y < picture.Height; ++y)
            std::memcpy(target + row * std::size_t(y), picture.Data + std::ptrdiff_t(y) * picture.Stride, row);
    }
    e.VideoStage->Put(std::move(job));
    ++e.VideoPut;
}

void TEncoder::PutVideo(std::unique_ptr<TImg> picture)
{
    if (!IsOpen() || !I->Video)
        throw TAVFile::AVFileErrorNotOpened();
    if (!picture || !picture->Owned || !picture->Data || picture->Width <= 0 ||
        picture->Height <= 0 || picture->Stride != picture->Width * 4 || I->TakesDecoded(*picture)) {
        if (!picture)
            Fail(I->Path + ": empty picture");
        PutVideo(*picture);
        return;
    }
    TJob job;
    job.Picture = std::move(picture);
    job.Picture->Decoded.reset();
    job.ReadAt = std::exchange(I->NextReadAt, std::nullopt);
    I->VideoStage->Put(std::move(job));
    ++I->VideoPut;
}

void TEncoder::NoteRead(std::chrono::steady_clock::time_point read)
{
    if (I)
        I->NextReadAt = read;
}

void TEncoder::PutAudio(const std::uint8_t* data, std::int32_t sample_frames)
{
    if (!IsOpen() || !I->Audio)
        throw TAVFile::AVFileErrorNotOpened();
    if (sample_frames <= 0)
        return;
    TEncoderI& e = *I;
    const std::size_t bytes = std::size_t(sample_frames) * 2u * std::size_t(e.Settings.Channels);
    TJob job = e.AudioStage->Buffer();
    job.Bytes.assign(data, data + bytes);
    e.AudioStage->Put(std::move(job));
    e.AudioIn += sample_frames;
}

void TEncoder::PutSilence(std::int32_t sample_frames)
{
    if (!IsOpen() || !I->Audio)
        throw TAVFile::AVFileErrorNotOpened();
    const std::size_t bytes =
        static_cast<std::size_t>(std::max(sample_frames, 0)) * 2u * I->Settings.Channels;
    // Grows to the largest request and is then reused, as PutAudio copies from it. Zero bytes are
    // silence in signed 16-bit sound. A negative count needs no bytes here, and PutAudio returns
    // without queueing anything.
    if (I->Silence.size() < bytes)
        I->Silence.assign(bytes, 0);
    PutAudio(I->Silence.data(), sample_frames);
}

void TEncoder::Close()
{
    if (!I)
        return;
    // The codecs' and muxers' last words, also from a state that did not finish.
    const fflog::TAbout about(I->Path);
    std::unique_ptr<TEncoderI> state = std::move(I);
    struct TKeep {
        TEncoderI& state;
        std::vector<TOutputState>& ended;
        ~TKeep() { ended = std::move(state.EndStates); }
    } keep{*state, Ended};
    state->Finish();
}

std::int64_t TEncoder::VideoFrames() const { return I ? I->VideoPut : 0; }

// Counts sample frames at the caller's rate, silence included and before any resampling.
std::int64_t TEncoder::AudioSampleFrames() const { return I ? I->AudioIn : 0; }

std::vector<TEncoder::TOutputState> TEncoder::OutputStates() const
{
    if (!I)
        return Ended;
    std::vector<TOutputState> states;
    for (const std::unique_ptr<TPacketSink>& sink : I->Sinks)
        states.push_back(sink->State());
    return states;
}
