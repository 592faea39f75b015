#pragma once
// Writes composed pictures and sound to a media file with the FFmpeg libraries. The container
// comes from the file name's extension; H.264 and AAC where the container takes them, its
// own default codecs otherwise.
//
// Pictures are TImg frames (blue, green, red, fourth byte ignored) of the open size, one per
// frame period; sound is interleaved signed 16-bit PCM of the open format, in any amounts.
// Pictures and sound are copied at the call and encoded on threads of their own (conversion
// and H.264 on one, resampling and AAC on the other), so the caller goes on at once; the file
// is the same as if they were encoded in the call. A picture that keeps the decoder's own
// picture (TImg::Decoded) in the encoder's format and size, in colours the conversion keeps,
// goes to the encoder by reference instead of its pixels: the same picture but for the
// rounding of two conversions. Close flushes the encoders and finishes
// the file, so what was written stays playable; the destructor closes a file that is still
// open. Failures throw TAVFile::AVFileError naming what failed (the file name for opening and
// writing); one on an encoding thread is thrown by a later Put or by Close.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TImg;
struct TEncoderI;

class TEncoder {
public:
    struct TSettings {
        std::int32_t Width = 0;  // 0: no video stream
        std::int32_t Height = 0;
        std::int32_t Rate = 25;  // frames per second = Rate / Scale
        std::int32_t Scale = 1;
        std::int32_t Channels = 0;  // 0: no audio stream
        std::int32_t SampleRate = 0;
        std::int32_t AudioBitRate = 128000;
        // H.264 constant rate factor (lower is better; 23 is the encoder's own default).
        std::int32_t Crf = 23;
        // MP4 and QuickTime: while open, the file is written in fragments of a quarter second, so
        // that a file cut off at any moment (the process killed) plays up to its last whole
        // fragment; Close rewrites it as an ordinary file with its index in front.
        bool Fragmented = false;
        // Video bits a second; 0 keeps to the constant rate factor.
        std::int32_t BitRate = 0;
        // Seconds between key frames; 0 leaves it to the encoder (250 frames).
        double KeyframeSeconds = 0;
        // H.264 holds no frame back (x264's zero latency tuning), for live outputs.
        bool ZeroLatency = false;
        // Told each change of a stream output's state, as a line: it could not connect or is
        // lost (the others go on without it and it is tried again, after 1 s, then twice as
        // long each time up to 30 s), and streaming again. Called on the output's thread.
        std::function<void(const std::string&)> StreamState;
    };
    // How an output fares, for a status line.
    struct TOutputState {
        std::string Url;
        enum class TLink { Writing, Connecting, Lost } Link = TLink::Writing;
        std::int64_t Bytes = 0;         // written
        std::int64_t VideoPackets = 0;  // pictures written
        std::int64_t Dropped = 0;       // pictures left out while away or behind
        // From the read of a picture's source frames (NoteRead) to its packet written: how
        // many were measured, their mean and the longest, in milliseconds.
        std::int64_t Latencies = 0;
        double LatencyMeanMs = 0;
        double LatencyMaxMs = 0;
    };
    // Where the encoded packets go: a file or a URL, and its container (empty: from the URL).
    struct TOutput {
        std::string Url;
        std::string Format;
    };

    TEncoder();
    ~TEncoder();
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;

    // True when the installed libraries know a container for path's extension.
    static bool KnowsContainer(const std::string& path);
    // The same for an output: its format, else the container of its URL.
    static bool KnowsContainer(const TOutput& output);
    // The container a URL's protocol asks for: "flv" for rtmp:// and rtmps://, "mpegts" for
    // srt:// and udp://, MPEG-TS in RTP ("rtp_mpegts") for rtp://, "hls" for a path ending in
    // .m3u8; empty otherwise (the extension decides).
    static std::string ContainerFor(const std::string& url);
    // A bit rate in bits a second as FFmpeg reads one ("2500k", "4M"); 0 for text that is not
    // one or is out of range.
    static std::int32_t ParseBitRate(const std::string& text);

    // Creates (or replaces) the file and writes its header. While the encoder is open, the
    // file PATH.lock beside it is held locked: a second encoder opening the same path fails
    // at once. The file removed or replaced by another while it is written fails a later Put
    // or Close.
    void Open(const std::string& path, const TSettings& settings);
    // The same for several outputs: each picture and sound is encoded once and the packets
    // go to every output, each written on a thread of its own. An HLS playlist keeps the
    // newest segments only. Every file is created here (a failure throws, whichever output it
    // is); a stream connects on its thread, and one that cannot be reached, stalls or fails
    // holds up nothing: it is left out until it is reached again (Settings.StreamState),
    // from a key frame on. With Settings.Fragmented every MP4 or MOV file is written so.
    void Open(const std::vector<TOutput>& outputs, const TSettings& settings);
    bool IsOpen() const;
    // True when PutVideo takes picture's decoded picture (TImg::Decoded) instead of its
    // pixels, which it may then lack.
    bool TakesDecoded(const TImg& picture) const;
    // The next frame. A picture of another size is scaled to the open size.
    void PutVideo(const TImg& picture);
    // The same, taking the picture: one with a buffer of its own, whole rows, is converted
    // where it is instead of being copied for the encoder's thread (which frees it).
    void PutVideo(std::unique_ptr<TImg> picture);
    // When the source frames of the next picture put were read: its packets' latency counts
    // from then (pictures put without it are not measured).
    void NoteRead(std::chrono::steady_clock::time_point read);
    // Appends sample_frames frames of sound.
    void PutAudio(const std::uint8_t* data, std::int32_t sample_frames);
    // Appends sample_frames frames of silence.
    void PutSilence(std::int32_t sample_frames);
    // Flushes both encoders, writes the trailer and closes the file. Harmless when closed.
    void Close();

    std::int64_t VideoFrames() const;
    std::int64_t AudioSampleFrames() const;
    // Each output's, in the order opened; once closed, as they ended.
    std::vector<TOutputState> OutputStates() const;

private:
    std::unique_ptr<TEncoderI> I;
    std::vector<TOutputState> Ended;
};
