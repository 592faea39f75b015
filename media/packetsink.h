#pragma once
// One output of the encoder's packets, a file or a stream, written on a thread of its own: a
// slow or lost server holds up neither the encoders nor the other outputs. For the encoder
// only (media/encoder.cpp).
//
// A file is created and its header written by Start, on the caller's thread, and any failure
// of it throws (by the next Push, or by Finish). A stream connects on its thread; one that
// cannot be reached, stalls for longer than kIoTimeoutMs or fails is left out and tried again
// (after 1 s, then twice as long each time up to 30 s), from a key frame on, and each change
// of its state is told once through Settings.StreamState. While it is away, or when it cannot
// keep up with what waits for it, its packets are dropped up to the next key frame.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "media/encoder.h"
#include "media/ffhandles.h"

class TOutputLock;

namespace ffout {

// FFmpeg's text for an error code.
std::string ErrorText(int error);
// Throws TAVFile::AVFileErrorWrite: what, with the error's text when there is one.
[[noreturn]] void Fail(const std::string& what, int error = 0);
// A file of the file system (an HLS playlist too), not a stream.
bool IsFile(const std::string& url);

}  // namespace ffout

class TPacketSink {
public:
    using TClock = std::chrono::steady_clock;
    // The longest a stream's connection or write may block before the stream counts as lost.
    static constexpr int kIoTimeoutMs = 5000;
    // What a stream still writes once the encoder closes, at most.
    static constexpr int kCloseGraceMs = 5000;

    // Allocates the muxer; throws when no container fits. A file of a fragmenting container
    // with Settings.Fragmented is written as PATH.part and, in fragments, as PATH itself until
    // Finish puts the finished PATH.part in its place.
    TPacketSink(const TEncoder::TOutput& output, const TEncoder::TSettings& settings);
    ~TPacketSink();
    TPacketSink(const TPacketSink&) = delete;
    TPacketSink& operator=(const TPacketSink&) = delete;

    // The container keeps the codecs' headers once, out of the stream.
    bool WantsGlobalHeader() const;
    const AVOutputFormat* Format() const;
    const std::string& Url() const { return Url_; }
    bool IsFile() const { return File; }

    // The opened codecs (either may be null): a file is created and its header written here,
    // a stream is connected on the sink's thread, which starts now.
    void Start(const AVCodecContext* video, const AVCodecContext* audio);
    // A packet of one codec in its time base, taken by reference. read_at: when the source
    // frames of a video packet were read (none: not counted in the latency).
    void Push(const AVPacket* packet, bool video, std::optional<TClock::time_point> read_at);
    // Writes what waits and the trailer, ends the thread and, for a fragmented file, puts the
    // finished file in place; throws a file's failure.
    void Finish();
    // Ends at once without a trailer: a fragmented file stays as its fragments got.
    void Abandon();
    TEncoder::TOutputState State() const;

private:
    struct TMuxerDeleter {
        void operator()(AVFormatContext* c) const;
    };
    struct TParametersDeleter {
        void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
    };
    using TMuxerPtr = std::unique_ptr<AVFormatContext, TMuxerDeleter>;
    struct TQueued {
        ff::PacketPtr Packet;
        bool Video = false;
        std::optional<TClock::time_point> ReadAt;
    };
    enum class TLink { Connecting, Up, Down };

    static int Interrupted(void* sink);
    void Run();
    TMuxerPtr Allocate(const std::string& url) const;
    void OpenFile();
    void CheckIdentity() const;
    bool Connect(std::string& said);
    void AddStreams(AVFormatContext* output);
    void WriteFile(TQueued& item);
    int WriteStream(TQueued& item);
    // Under Guard: a stream is away, and tried again after its backoff.
    void Lose();
    void DropUpToKey();
    void DropQueue();
    void Count(const TQueued& item, int size);
    void SetDeadline(int ms);

    const std::string Url_;
    const std::string Container;
    const TEncoder::TSettings Settings;
    const bool File;

    std::unique_ptr<AVCodecParameters, TParametersDeleter> VideoParameters, AudioParameters;
    AVRational VideoBase{0, 1}, AudioBase{0, 1}, FrameRate{0, 1};
    int VideoIndex = -1, AudioIndex = -1;

    // The muxer, and for a fragmented file its copy in fragments (the file until Finish).
    TMuxerPtr Output;
    TMuxerPtr Shadow;
    std::string Temporary;
    std::unique_ptr<TOutputLock> Lock;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool IdentityKnown = false;
    bool HeaderWritten = false;
    std::int64_t PacketsWritten = 0;

    mutable std::mutex Guard;
    std::condition_variable Ready;  // packets for the thread, or the end
    std::condition_variable Room;   // room in a file's queue, or its failure
    std::deque<TQueued> Queue;
    std::exception_ptr Failure;
    bool Reported = false;
    bool Closing = false;
    TLink Link = TLink::Up;
    bool WaitsForKey = false;
    bool SaidDown = false;
    TClock::time_point RetryAt{};
    std::chrono::milliseconds Backoff{1000};
    std::thread Thread;

    // Blocking I/O of a stream gives up at the deadline, or at once when abandoned.
    std::atomic<std::int64_t> Deadline{0};
    std::atomic<std::int64_t> CloseDeadline{0};
    std::atomic<bool> Abort{false};

    // Counts for State, under Guard.
    std::int64_t Bytes = 0;
    std::int64_t VideoPackets = 0;
    std::int64_t Dropped = 0;
    std::int64_t Latencies = 0;
    double LatencySumMs = 0;
    double LatencyMaxMs = 0;
};
