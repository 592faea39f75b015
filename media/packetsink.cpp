/*
 * Writes encoded packets to one output, a file or a stream, on a thread of its own. Push queues
 * references to packets under Guard, and Run takes them off and muxes them without holding it. A
 * full file queue makes Push wait, and a write error ends the thread and is rethrown to the
 * caller; a stream instead drops packets up to a key frame and reconnects after growing pauses.
 * The order is constructor, Start, Push, then Finish, which lets the thread drain the queue and
 * ends the output. Destruction without Finish abandons it.
 */
#include "media/packetsink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/avfile.h"
#include "media/fflog.h"

namespace ffout {

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// An error of 0 means there is no code to explain. System errors must come wrapped in AVERROR, the
// form av_strerror reads.
void Fail(const std::string& what, int error)
{
    throw TAVFile::AVFileErrorWrite(error ? what + " (" + ErrorText(error) + ")" : what);
}

// FFmpeg itself says which protocol would open the URL, so a plain path counts as a file too. No
// protocol found means no.
bool IsFile(const std::string& url)
{
    const char* protocol = avio_find_protocol_name(url.c_str());
    return protocol && std::strcmp(protocol, "file") == 0;
}

}  // namespace ffout

using ffout::ErrorText;
using ffout::Fail;

namespace {

// Packets waiting for a file: beyond, the encoder waits for it (a file is never cut short).
constexpr std::size_t kFileQueue = 64;
// For a stream, some seconds of them: beyond, it is behind, and drops to the next key frame.
constexpr std::size_t kStreamQueue = 256;

// The steady clock, so that setting the wall clock neither expires nor stretches a deadline.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The containers whose muxer writes fragments.
bool Fragments(const AVOutputFormat* format)
{
    for (const char* name : {"mp4", "mov", "ipod"})
        if (std::strcmp(format->name, name) == 0)
            return true;
    return false;
}

// An HLS playlist keeps the newest segments only, as a live one does.
void AddMuxerOptions(const AVFormatContext* output, AVDictionary** options)
{
    if (std::strcmp(output->oformat->name, "hls") == 0) {
        av_dict_set(options, "hls_list_size", "6", 0);
        // Without this flag the segments that leave the list would stay on disk, and a long stream
        // would keep filling it.
        av_dict_set(options, "hls_flags", "delete_segments", 0);
    }
}

const AVOutputFormat* FindFormat(const std::string& url, const std::string& container)
{
    const AVOutputFormat* format = container.empty() ? av_guess_format(nullptr, url.c_str(), nullptr)
                                                     : av_guess_format(container.c_str(), nullptr, nullptr);
    if (!format)
        Fail(url + (container.empty() ? ": no container format for this file name"
                                      : ": no container format " + container));
    return format;
}

}  // namespace

// PATH.lock beside the output, locked while it is written. Another encoder opening the same
// output fails at once instead of writing into it as well.
class TOutputLock {
public:
    explicit TOutputLock(const std::string& output) : path_(output + ".lock")
    {
        // A lock file removed by its holder between our open and our lock is not the one
        // the next encoder locks: then take the new one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                Fail(output + ": could not create the file", AVERROR(errno));
            // LOCK_NB makes a held lock fail at once instead of waiting for the other writer. The
            // kernel drops the lock when its holder dies, so a lock file left behind by a crash
            // blocks no one.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // Saved first, because close may change errno.
                const int error = errno;
                ::close(fd);
                if (error == EWOULDBLOCK)
                    Fail(output + ": another render is writing this file (" + path_ +
                         " is locked)");
                Fail(output + ": could not lock " + path_, AVERROR(error));
            }
            struct stat held {}, named {};
            // The same device and inode mean that the path still names the file locked here. If
            // the holder unlinked it after our open, stat fails or finds a newer file, and the
            // loop tries again.
            if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = fd;
                return;
            }
            ::close(fd);
        }
        Fail(output + ": could not lock " + path_);
    }
    // The name goes while the lock is still held. Closed first, the file could be locked by
    // another encoder, whose lock file this unlink would then take away.
    ~TOutputLock()
    {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

// The name is forgotten before the memory is freed, or a later context at the same address would
// log under it. avformat_free_context does not close pb, so that is done here, except for formats
// flagged AVFMT_NOFILE, which handle their own I/O.
void TPacketSink::TMuxerDeleter::operator()(AVFormatContext* c) const
{
    fflog::Forget(c);
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE))
        avio_closep(&c->pb);
    avformat_free_context(c);
}

TPacketSink::TPacketSink(const TEncoder::TOutput& output, const TEncoder::TSettings& settings)
    : Url_(output.Url),
      Container(output.Format.empty() ? TEncoder::ContainerFor(output.Url) : output.Format),
      Settings(settings), File(ffout::IsFile(output.Url))
{
    const AVOutputFormat* format = FindFormat(Url_, Container);
    if (File && Settings.Fragmented && Fragments(format)) {
        Temporary = Url_ + ".part";
        Shadow = Allocate(Url_);
    }
    Output = Allocate(Temporary.empty() ? Url_ : Temporary);
    Link = File ? TLink::Up : TLink::Connecting;
}

TPacketSink::~TPacketSink() { Abandon(); }

// The log name is Url_ even when url is the .part file, so messages speak of the output that was
// asked for.
TPacketSink::TMuxerPtr TPacketSink::Allocate(const std::string& url) const
{
    AVFormatContext* context = nullptr;
    const int rc = avformat_alloc_output_context2(&context, FindFormat(Url_, Container), nullptr, url.c_str());
    if (rc < 0 || !context)
        Fail(Url_ + ": no container format for this file name", rc);
    fflog::Name(context, Url_);
    return TMuxerPtr(context);
}

// True when the container wants the codec headers in its own header rather than in the packets; an
// encoder has to be told so before it is opened.
bool TPacketSink::WantsGlobalHeader() const { return (Output->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

const AVOutputFormat* TPacketSink::Format() const { return Output->oformat; }

// Copies what the muxers need out of the open encoders, so AddStreams can build the same streams
// again at a reconnect. Either codec may be null. A file is opened here, on the caller's thread,
// so that its errors throw from Start; a stream is first connected by the thread.
void TPacketSink::Start(const AVCodecContext* video, const AVCodecContext* audio)
{
    for (auto [codec, parameters, base] : {std::tuple{video, &VideoParameters, &VideoBase},
                                           std::tuple{audio, &AudioParameters, &AudioBase}}) {
        if (!codec)
            continue;
        parameters->reset(avcodec_parameters_alloc());
        if (!*parameters || avcodec_parameters_from_context(parameters->get(), codec) < 0)
            throw TAVFile::AVFileErrorMemory();
        *base = codec->time_base;
        if (codec == video)
            FrameRate = codec->framerate;
    }
    if (File)
        OpenFile();
    Thread = std::thread([this] { Run(); });
}

// Video comes before audio on every call, so the indexes come out the same for Output, Shadow and
// a reconnected muxer.
void TPacketSink::AddStreams(AVFormatContext* output)
{
    for (auto [parameters, base, index] : {std::tuple{VideoParameters.get(), VideoBase, &VideoIndex},
                                           std::tuple{AudioParameters.get(), AudioBase, &AudioIndex}}) {
        if (!parameters)
            continue;
        AVStream* stream = avformat_new_stream(output, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
            throw TAVFile::AVFileErrorMemory();
        // This is a request: avformat_write_header may settle on another time base, which is why
        // packets are rescaled to the stream's own before writing.
        stream->time_base = base;
        if (parameters == VideoParameters.get())
            stream->avg_frame_rate = FrameRate;
        *index = stream->index;
    }
}

void TPacketSink::OpenFile()
{
    AddStreams(Output.get());
    if (Shadow)
        AddStreams(Shadow.get());
    if (!(Output->oformat->flags & AVFMT_NOFILE)) {
        // Taken before the first avio_open, which truncates: a second encoder must fail before it
        // empties a file that is being written.
        Lock = std::make_unique<TOutputLock>(Url_);
        if (Shadow) {
            const int rc = avio_open(&Shadow->pb, Url_.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0)
                Fail(Url_ + ": could not create the file", rc);
        }
        const int rc = avio_open(&Output->pb, Output->url, AVIO_FLAG_WRITE);
        if (rc < 0)
            Fail(std::string(Output->url) + ": could not create the file", rc);
        struct stat info {};
        // The identity is that of the final name, so with a Shadow it belongs to the fragmented
        // file and not to the .part one.
        if (::stat(Url_.c_str(), &info) == 0) {
            Device = info.st_dev;
            Inode = info.st_ino;
            IdentityKnown = true;
        }
    }
    AVDictionary* options = nullptr;
    if (Shadow) {
        // An empty index first, then a fragment a quarter second, each written out as it ends.
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
        // In microseconds.
        av_dict_set(&options, "frag_duration", "250000", 0);
        Shadow->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        const int rc = avformat_write_header(Shadow.get(), &options);
        // Also sets the pointer to null, so the options for Output start from an empty dictionary.
        av_dict_free(&options);
        if (rc < 0)
            Fail(Url_ + ": could not write the header", rc);
        // The finished file has its index in front.
        av_dict_set(&options, "movflags", "faststart", 0);
    }
    AddMuxerOptions(Output.get(), &options);
    const int rc = avformat_write_header(Output.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        Fail(Url_ + ": could not write the header", rc);
    // av_write_trailer may only follow a written header; Finish goes by this flag.
    HeaderWritten = true;
}

// The file we created, by its identity: a file removed or put in its place while it is
// written leaves a result that no one would find or trust.
void TPacketSink::CheckIdentity() const
{
    // Unknown when the format does its own I/O or the first stat failed; there is nothing to
    // compare then.
    if (!IdentityKnown)
        return;
    struct stat info {};
    if (::stat(Url_.c_str(), &info) != 0)
        Fail(Url_ + ": the file was removed while it was being written");
    if (info.st_dev != Device || info.st_ino != Inode)
        Fail(Url_ + ": the file was replaced by another while it was being written");
}

// FFmpeg polls this while it waits for the network, and a 1 makes the blocked call return
// AVERROR_EXIT. The wait ends on Abort, past the current operation's deadline, or past the close
// deadline, where 0 means no close is under way.
int TPacketSink::Interrupted(void* sink)
{
    const TPacketSink& s = *static_cast<const TPacketSink*>(sink);
    if (s.Abort)
        return 1;
    const std::int64_t now = NowNs();
    const std::int64_t close = s.CloseDeadline;
    return now > s.Deadline || (close != 0 && now > close) ? 1 : 0;
}

// Widened before the multiplication: 3000 ms are 3,000,000,000 ns, more than a 32-bit int holds.
// With 0 ms the deadline is now, so closing a dead connection gives up at the next poll.
void TPacketSink::SetDeadline(int ms) { Deadline = NowNs() + std::int64_t(ms) * 1000000; }

// Each try builds a fresh muxer, which replaces Output only once its header is written, so a
// failed try leaves nothing half open there. Failures to open or to write the header return false
// with a text; those of Allocate and AddStreams throw.
bool TPacketSink::Connect(std::string& error)
{
    TMuxerPtr output = Allocate(Url_);
    // Covers I/O that the muxer opens itself; avio_open2 below is handed the same callback for the
    // connection made here.
    output->interrupt_callback = {&TPacketSink::Interrupted, this};
    // Each packet leaves as it is written, not when a buffer fills.
    output->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AddStreams(output.get());
    SetDeadline(kIoTimeoutMs);
    int rc = 0;
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        // SRT in live mode drops what it has not sent when closed, the end of the stream
        // with it: it is given a second to send it (the URL's own linger= comes first).
        AVDictionary* protocol = nullptr;
        if (Url_.rfind("srt://", 0) == 0)
            av_dict_set(&protocol, "linger", "1", 0);
        rc = avio_open2(&output->pb, Url_.c_str(), AVIO_FLAG_WRITE, &output->interrupt_callback, &protocol);
        av_dict_free(&protocol);
    }
    if (rc >= 0) {
        AVDictionary* options = nullptr;
        AddMuxerOptions(output.get(), &options);
        // A stream cannot be gone back over to write its length at the end.
        if (std::strcmp(output->oformat->name, "flv") == 0)
            av_dict_set(&options, "flvflags", "no_duration_filesize", 0);
        rc = avformat_write_header(output.get(), &options);
        av_dict_free(&options);
    }
    if (rc < 0) {
        // AVERROR_EXIT comes from the interrupt callback, so it is reported as a server that did
        // not answer in time.
        error = rc == AVERROR_EXIT ? "no answer" : ErrorText(rc);
        // Closing what was opened waits no longer for the server.
        SetDeadline(0);
        output.reset();
        return false;
    }
    Output = std::move(output);
    HeaderWritten = true;
    return true;
}

// Guard is held at the top of each turn and released while connecting, writing and calling
// StreamState, so a slow network does not block Push or State. The state may change meanwhile,
// which is why the loop then starts over and looks at it afresh.
void TPacketSink::Run()
{
    std::unique_lock guard(Guard);
    // A line about the stream, said without the lock.
    const auto say = [&](const std::string& line) {
        if (!Settings.StreamState)
            return;
        // StreamState may call State, which takes Guard and would deadlock here.
        guard.unlock();
        Settings.StreamState(line);
        guard.lock();
    };
    for (;;) {
        if (Abort)
            return;
        if (!File && Link == TLink::Down) {
            // The predicate cuts the pause short when Finish or Abandon is called.
            Ready.wait_until(guard, RetryAt, [&] { return Closing || Abort.load(); });
            // Nothing is given up by leaving here: Lose emptied the queue, and Push takes no
            // packets while the link is down.
            if (Closing || Abort)
                return;
            if (TClock::now() < RetryAt)
                continue;
            Link = TLink::Connecting;
        }
        if (!File && Link == TLink::Connecting) {
            guard.unlock();
            std::string error;
            bool up = false;
            // An exception leaving the thread would end the program, so it becomes the text of a
            // failed try.
            try {
                up = Connect(error);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            guard.lock();
            if (!up) {
                Lose();
                // Said once per outage: SaidDown stays set through the retries until a connection
                // succeeds.
                if (!SaidDown)
                    say(Url_ + ": could not connect (" + error + "); trying again");
                SaidDown = true;
                continue;
            }
            Link = TLink::Up;
            Backoff = std::chrono::milliseconds(1000);
            // Push went on queueing during the connection, but a viewer's decoder can only start
            // at a key frame.
            DropUpToKey();
            if (SaidDown)
                say(Url_ + ": streaming again");
            SaidDown = false;
            continue;
        }
        if (Queue.empty()) {
            // Closing counts here only once the queue is empty, so packets pushed before Finish
            // are still written.
            if (Closing)
                return;
            Ready.wait(guard, [&] { return !Queue.empty() || Closing || Abort.load(); });
            continue;
        }
        TQueued item = std::move(Queue.front());
        Queue.pop_front();
        if (File)
            Room.notify_one();
        guard.unlock();
        if (File) {
            try {
                WriteFile(item);
            } catch (...) {
                guard.lock();
                // Set under Guard, as Push reads it there. Clearing the queue and waking Room lets
                // a waiting Push return and rethrow the error, since no thread is left to make
                // room.
                Failure = std::current_exception();
                Queue.clear();
                Room.notify_all();
                return;
            }
            guard.lock();
            continue;
        }
        const int rc = WriteStream(item);
        if (rc < 0) {
            SetDeadline(0);
            Output.reset();
        }
        guard.lock();
        if (rc < 0) {
            Lose();
            say(Url_ + ": the stream is lost (" + (rc == AVERROR_EXIT ? "no answer" : ErrorText(rc)) +
                "); trying again");
            SaidDown = true;
        }
    }
}

// Both muxers get the same packet. av_interleaved_write_frame takes over the reference it is
// given, so Shadow receives one of its own and Output the original.
void TPacketSink::WriteFile(TQueued& item)
{
    AVPacket* packet = item.Packet.get();
    const int index = item.Video ? VideoIndex : AudioIndex;
    const AVRational base = item.Video ? VideoBase : AudioBase;
    // Read now, because the packet is blank after the write.
    const int size = packet->size;
    if (Shadow) {
        ff::PacketPtr copy = ff::MakePacket();
        if (!copy || av_packet_ref(copy.get(), packet) < 0)
            throw TAVFile::AVFileErrorMemory();
        // The two muxers may have chosen different time bases, so each copy is rescaled from the
        // encoder's. A timestamp of 3 in 1/25 becomes 3 * 12800 / 25 = 1536 in 1/12800.
        av_packet_rescale_ts(copy.get(), base, Shadow->streams[index]->time_base);
        copy->stream_index = index;
        const int rc = av_interleaved_write_frame(Shadow.get(), copy.get());
        if (rc < 0)
            Fail(Url_ + ": could not write", rc);
    }
    av_packet_rescale_ts(packet, base, Output->streams[index]->time_base);
    packet->stream_index = index;
    const int rc = av_interleaved_write_frame(Output.get(), packet);
    if (rc < 0)
        Fail(Url_ + ": could not write", rc);
    // A look at the name now and then (a second or two of packets) is enough.
    if (++PacketsWritten % 64 == 0)
        CheckIdentity();
    std::lock_guard guard(Guard);
    Count(item, size);
}

// Returns the error code instead of throwing, since a lost stream is retried by Run. The deadline
// starts anew for each packet, so it limits one write and not the whole stream.
int TPacketSink::WriteStream(TQueued& item)
{
    AVPacket* packet = item.Packet.get();
    const int index = item.Video ? VideoIndex : AudioIndex;
    const int size = packet->size;
    av_packet_rescale_ts(packet, item.Video ? VideoBase : AudioBase, Output->streams[index]->time_base);
    packet->stream_index = index;
    SetDeadline(kIoTimeoutMs);
    // The two encoders' packets come as their threads make them: the muxer puts them in
    // order, holding one at most until the other stream's next (a sound packet comes every
    // 21 ms). Then each leaves at once (flush_packets).
    const int rc = av_interleaved_write_frame(Output.get(), packet);
    if (rc >= 0) {
        std::lock_guard guard(Guard);
        Count(item, size);
    }
    return rc;
}

// Called with Guard held. Bytes takes in sound as well, the other counters only video. A picture
// read at 100 ms and handed to the muxer at 130 ms adds a latency of 30; one without a read time
// adds none.
void TPacketSink::Count(const TQueued& item, int size)
{
    Bytes += size;
    if (!item.Video)
        return;
    ++VideoPackets;
    if (item.ReadAt) {
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - *item.ReadAt).count();
        ++Latencies;
        LatencySumMs += ms;
        LatencyMaxMs = std::max(LatencyMaxMs, ms);
    }
}

// Called with Guard held. The pause is doubled after use: following a good connection the waits
// are 1, 2, 4, 8 and 16 seconds, then 30, because 32 is cut to the limit.
void TPacketSink::Lose()
{
    DropQueue();
    WaitsForKey = false;
    // The connection is gone, so a Finish that comes now must not write a trailer.
    HeaderWritten = false;
    Link = TLink::Down;
    RetryAt = TClock::now() + Backoff;
    Backoff = std::min(Backoff * 2, std::chrono::milliseconds(30000));
}

// Dropped counts pictures, not sound: a queue of 3 video and 5 audio packets adds 3.
void TPacketSink::DropQueue()
{
    for (const TQueued& item : Queue)
        Dropped += item.Video ? 1 : 0;
    Queue.clear();
}

// A queue of sound, picture, sound, key frame, picture loses its first three packets and adds 1 to
// Dropped. If nothing remains, WaitsForKey makes Push carry on the search.
void TPacketSink::DropUpToKey()
{
    while (!Queue.empty() && !(Queue.front().Video && (Queue.front().Packet->flags & AV_PKT_FLAG_KEY))) {
        Dropped += Queue.front().Video ? 1 : 0;
        Queue.pop_front();
    }
    WaitsForKey = Queue.empty();
}

// Adds a reference to the packet's data, so the caller keeps its own. For a file this may block
// until there is room; for a stream it drops rather than waits.
void TPacketSink::Push(const AVPacket* packet, bool video, std::optional<TClock::time_point> read_at)
{
    std::unique_lock guard(Guard);
    if (File) {
        // A failure ends the wait too, as the writing thread has then stopped.
        if (Queue.size() >= kFileQueue && !Failure)
            Room.wait(guard, [&] { return Queue.size() < kFileQueue || Failure; });
        if (Failure) {
            // Tells Finish that the caller has already had this error.
            Reported = true;
            std::rethrow_exception(Failure);
        }
    } else {
        if (Link == TLink::Down) {
            Dropped += video ? 1 : 0;
            return;
        }
        // The whole queue goes, because pictures after a gap cannot be decoded without the ones
        // before. With 256 packets waiting, the new one is kept only if it is a video key frame.
        if (Queue.size() >= kStreamQueue) {
            DropQueue();
            WaitsForKey = true;
        }
        if (WaitsForKey) {
            // Sound is held back as well, so that both streams resume together at the key frame.
            if (!video || !(packet->flags & AV_PKT_FLAG_KEY)) {
                Dropped += video ? 1 : 0;
                return;
            }
            WaitsForKey = false;
        }
    }
    TQueued item;
    item.Packet = ff::MakePacket();
    if (!item.Packet || av_packet_ref(item.Packet.get(), packet) < 0)
        throw TAVFile::AVFileErrorMemory();
    item.Video = video;
    item.ReadAt = read_at;
    Queue.push_back(std::move(item));
    Ready.notify_one();
}

void TPacketSink::Finish()
{
    if (Thread.joinable()) {
        {
            // Set under the lock, or the thread could test its condition, miss the change and
            // sleep through the notification.
            std::lock_guard guard(Guard);
            Closing = true;
        }
        // Bounds the draining of the queue as well as the trailer, through Interrupted.
        if (!File)
            CloseDeadline = NowNs() + std::int64_t(kCloseGraceMs) * 1000000;
        Ready.notify_all();
        Thread.join();
    }
    // Failure is set for files alone. After the join no other thread touches it, so it is read
    // without Guard; it is thrown here unless Push already did so.
    if (Failure) {
        Abandon();
        if (!Reported) {
            Reported = true;
            std::rethrow_exception(Failure);
        }
        return;
    }
    // A stream that is down or never connected gets no trailer, and neither does a second call of
    // Finish.
    if (!HeaderWritten) {
        Output.reset();
        return;
    }
    // Cleared beforehand, so the trailer is not tried again even if a step below throws.
    HeaderWritten = false;
    if (!File) {
        // A server that is slow to take the end does not hold up the close beyond the grace.
        Deadline = CloseDeadline.load();
        av_write_trailer(Output.get());
        Output.reset();
        return;
    }
    // With faststart this moves the index to the front by going over the written data again, which
    // can take a while for a large file.
    int rc = av_write_trailer(Output.get());
    if (rc >= 0 && Shadow)
        rc = av_write_trailer(Shadow.get());
    if (rc < 0)
        Fail(Url_ + ": could not finish the file", rc);
    // A last look before the rename, which would overwrite a file that someone else has put under
    // this name.
    CheckIdentity();
    // Closing flushes what is still buffered, so it has to come before the rename.
    Output.reset();
    Shadow.reset();
    if (!Temporary.empty()) {
        // The rename replaces the fragmented file in one step: whoever opens the name finds either
        // that file or the finished one.
        if (std::rename(Temporary.c_str(), Url_.c_str()) != 0)
            Fail(Url_ + ": could not put the finished file in place", AVERROR(errno));
        // Keeps Abandon, which the destructor calls, from removing a file by the old name.
        Temporary.clear();
    }
    // Released last, so no other encoder can open this output before the finished file is in
    // place.
    Lock.reset();
}

// Abort makes the thread leave without draining the queue and breaks off a network wait, where
// Closing alone would let it finish. No trailer is written and the .part file is removed, while a
// fragmented file under the final name stays as far as it got. After Finish there is no thread
// left to join.
void TPacketSink::Abandon()
{
    if (Thread.joinable()) {
        Abort = true;
        {
            std::lock_guard guard(Guard);
            Closing = true;
        }
        Ready.notify_all();
        Room.notify_all();
        Thread.join();
    }
    Abort = true;
    Output.reset();
    Shadow.reset();
    if (!Temporary.empty())
        std::remove(Temporary.c_str());
    Temporary.clear();
    HeaderWritten = false;
}

// Copies the counters under one lock, so they belong to the same moment even while the thread
// writes. A file always reports Writing. Three latencies that sum to 90 ms give a mean of 30; with
// none the mean is 0 instead of a division by zero.
TEncoder::TOutputState TPacketSink::State() const
{
    std::lock_guard guard(Guard);
    TEncoder::TOutputState state;
    state.Url = Url_;
    state.Link = File || Link == TLink::Up ? TEncoder::TOutputState::TLink::Writing
                 : Link == TLink::Connecting ? TEncoder::TOutputState::TLink::Connecting
                                             : TEncoder::TOutputState::TLink::Lost;
    state.Bytes = Bytes;
    state.VideoPackets = VideoPackets;
    state.Dropped = Dropped;
    state.Latencies = Latencies;
    state.LatencyMeanMs = Latencies ? LatencySumMs / double(Latencies) : 0;
    state.LatencyMaxMs = LatencyMaxMs;
    return state;
}
