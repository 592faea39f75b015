#pragma once
// The one interface through which media files are read (and, in principle, written).
//
// A file is opened once, for reading (mode 1) or writing (mode 2), with a video stream
// (streams bit 0), an audio stream (bit 1) or both. Frames are raw 32-bit pictures (the TImg
// layout: blue, green, red, fourth byte; rows top-down; exactly width x 4 x height bytes) or
// packed bitmaps (a 40-byte TBitmapInfoHeader followed by the rows bottom-up). Audio is
// interleaved signed 16-bit PCM; positions and lengths of audio count sample frames.
//
// Every failure throws a TAVFile::AVFileError; no frame operation returns null as a failure.
// A pointer returned by a frame operation belongs to the backend and stays valid until the
// next frame operation, Close or destruction; callers may wrap it in a TImg without copying.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"

struct TDecodedPicture;

// The Windows bitmap information header (40 bytes, little-endian on disk and in memory).
struct TBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

class TAVFile {
public:
    // --- the error family: each carries one message text -----------------------------------
    class AVFileError : public Exception {
    public:
        explicit AVFileError(const std::string& message) : Exception(message) {}
    };
    class AVFileErrorMemory : public AVFileError {
    public:
        explicit AVFileErrorMemory(const std::string& message = "Could not allocate memory!")
            : AVFileError(message) {}
    };
    class AVFileErrorNotImplemented : public AVFileError {
    public:
        explicit AVFileErrorNotImplemented(const std::string& message = "Function is not implemented!")
            : AVFileError(message) {}
    };
    class AVFileErrorOpen : public AVFileError {
    public:
        explicit AVFileErrorOpen(const std::string& message = "Could not open file!")
            : AVFileError(message) {}
    };
    class AVFileErrorOpenVideo : public AVFileErrorOpen {
    public:
        explicit AVFileErrorOpenVideo(const std::string& message = "Could not open video stream!")
            : AVFileErrorOpen(message) {}
    };
    class AVFileErrorOpenAudio : public AVFileErrorOpen {
    public:
        explicit AVFileErrorOpenAudio(const std::string& message = "Could not open audio stream!")
            : AVFileErrorOpen(message) {}
    };
    // Also "File is already opened!", "File is not opened for reading!", "File is not opened
    // for writing!".
    class AVFileErrorOpenInvalidMode : public AVFileErrorOpen {
    public:
        explicit AVFileErrorOpenInvalidMode(const std::string& message = "Invalid open mode!")
            : AVFileErrorOpen(message) {}
    };
    class AVFileErrorNotOpened : public AVFileError {
    public:
        explicit AVFileErrorNotOpened(const std::string& message = "File is not opened!")
            : AVFileError(message) {}
    };
    class AVFileErrorVideoNotOpened : public AVFileErrorNotOpened {
    public:
        explicit AVFileErrorVideoNotOpened(const std::string& message = "Video stream is not opened!")
            : AVFileErrorNotOpened(message) {}
    };
    class AVFileErrorAudioNotOpened : public AVFileErrorNotOpened {
    public:
        explicit AVFileErrorAudioNotOpened(const std::string& message = "Audio stream is not opened!")
            : AVFileErrorNotOpened(message) {}
    };
    class AVFileErrorRead : public AVFileError {
    public:
        explicit AVFileErrorRead(const std::string& message) : AVFileError(message) {}
    };
    class AVFileErrorGetVideo : public AVFileErrorRead {
    public:
        explicit AVFileErrorGetVideo(const std::string& message = "Could not get frame!")
            : AVFileErrorRead(message) {}
    };
    class AVFileErrorGetAudio : public AVFileErrorRead {
    public:
        explicit AVFileErrorGetAudio(const std::string& message = "Could not get audio!")
            : AVFileErrorRead(message) {}
    };
    class AVFileErrorWrite : public AVFileError {
    public:
        explicit AVFileErrorWrite(const std::string& message) : AVFileError(message) {}
    };
    // Also "Unsuported bitmap!".
    class AVFileErrorPutVideo : public AVFileErrorWrite {
    public:
        explicit AVFileErrorPutVideo(const std::string& message = "Could not put frame!")
            : AVFileErrorWrite(message) {}
    };
    class AVFileErrorPutAudio : public AVFileErrorWrite {
    public:
        explicit AVFileErrorPutAudio(const std::string& message) : AVFileErrorWrite(message) {}
    };

    // --- constants ------------------------------------------------------------------------
    enum TMode { ModeClosed = 0, ModeRead = 1, ModeWrite = 2 };
    enum TStream { StreamVideo = 1, StreamAudio = 2 };
    // Capability bits: the frame operations a backend implements itself; the base class
    // builds the others from them.
    enum TCapability {
        CapGetFrame = 1,
        CapGetFrameAt = 2,
        CapReadFrame = 4,
        CapReadFrameAt = 8,
        CapGetDIB = 16,
        CapGetDIBAt = 32,
    };

    // Encoder parameters; only Deinterlace matters when reading.
    struct TParameters {
        int32_t VideoBitRate = 1500000;
        int32_t GopSize = 10;
        int32_t AudioBitRate = 128000;
        std::string VideoCodec;  // empty: the output format's default
        std::string AudioCodec;
        bool Deinterlace = false;
    };
    struct TVideoFormat {
        int32_t Width;
        int32_t Height;
        int32_t Rate;   // frames per second = Rate / Scale
        int32_t Scale;
    };
    struct TAudioFormat {
        int32_t Channels;
        int32_t SampleRate;
    };

    TAVFile() = default;
    TAVFile(const TAVFile&) = delete;
    TAVFile& operator=(const TAVFile&) = delete;

    // --- virtual operations ---------------------------------------------------------------
    // Opens name for reading (mode 1) or writing (mode 2) with the streams asked for. With
    // raise true any failure closes the file and throws; with raise false a stream that
    // fails is left out of GetStreams (and a file nothing opened in stays closed). The base
    // throws "Function is not implemented!" when raise is true.
    virtual void Open(const std::string& name, int mode, int streams, bool raise);
    // The raw frame at the video position; the position moves on by one.
    virtual uint8_t* GetFrame();
    // The raw frame at index; the video position becomes index + 1.
    virtual uint8_t* GetFrameAt(int index);
    // GetFrame into the caller's buffer of width x 4 x height bytes.
    virtual void ReadFrame(uint8_t* buffer);
    virtual void ReadFrameAt(uint8_t* buffer, int index);
    // The packed bitmap of the frame at the video position (the position moves on by one);
    // its pixels follow the header.
    virtual TBitmapInfoHeader* GetDIB();
    virtual TBitmapInfoHeader* GetDIBAt(int index);
    virtual ~TAVFile();
    // 1 for the FFmpeg backend, 0 otherwise.
    virtual int GetKind();
    // Releases the backend's resources; mode and streams become 0. Closing a closed file is
    // harmless.
    virtual void Close();
    // Moves the video position (and, in backends with audio, the audio position to the same
    // time) to frame index position.
    virtual void Seek(int position);
    virtual int GetMode();
    virtual int GetStreams();
    virtual void Skip(int count);
    virtual void PutFrame(const uint8_t* frame);
    // Accepts only uncompressed 32-bit bitmaps of exactly the open size, else
    // "Unsuported bitmap!".
    virtual void PutDIB(const TBitmapInfoHeader* bitmap);
    virtual int GetVideoLength();
    virtual int GetVideoPosition();
    virtual TVideoFormat GetVideoFormat();
    // Only while closed: the format the next Open for writing uses.
    virtual void SetVideoFormat(int width, int height, int rate, int scale);
    virtual void SetVideoPosition(int index);
    // The next chunk of decoded audio; size_bytes receives its byte count. The chunk belongs
    // to the backend and stays valid until the next GetAudio, Close or destruction.
    virtual uint8_t* GetAudio(int& size_bytes);
    // Discards audio already read ahead (FFmpeg backend); the base does nothing.
    virtual void DropQueuedAudio();
    virtual void PutAudio(const uint8_t* data, int size_bytes);
    virtual int GetAudioLength();
    virtual int GetAudioPosition();
    virtual TAudioFormat GetAudioFormat();
    virtual void SetAudioFormat(int channels, int sample_rate);
    virtual void SetAudioPosition(int position);
    // True when text, in lower case, equals one of the backend's extensions.
    virtual bool HasExtension(const std::string& text);
    virtual TParameters GetParameters();
    virtual void SetParameters(const TParameters& parameters);
    virtual std::string GetDescription();
    // Milliseconds from the start of the video stream to the start of the audio stream
    // (negative when audio starts first); base 0.
    virtual int GetAudioDelay();
    // The decoder's own picture behind the frame the last frame operation delivered, when the
    // backend keeps one of the frame's size (the FFmpeg backend); null otherwise, and for a
    // frame that was not decoded (black). Valid beyond the next frame operation.
    virtual std::shared_ptr<const TDecodedPicture> GetDecodedPicture();
    // The decoded picture of the frame at index, the position moving as with GetFrameAt, for
    // a caller that may need no 32-bit frame: the backend then makes it only when GetFrameAt
    // asks for the same index. Null when the backend has no decoded picture to give (base:
    // always, reading nothing); the caller then reads the frame with GetFrameAt.
    virtual std::shared_ptr<const TDecodedPicture> GetDecodedAt(int index);

    int GetCapabilities() const { return Capabilities; }
    const std::vector<std::string>& GetExtensions() const { return Extensions; }

    // The largest picture side any backend reads; a larger size is taken for a damaged or
    // hostile header rather than allocated.
    static constexpr int32_t MaxPictureSide = 8192;
    // True when width x height is a picture size backends accept (both sides 1 to
    // MaxPictureSide).
    static bool PictureSizeAllowed(int64_t width, int64_t height)
    {
        return width > 0 && height > 0 && width <= MaxPictureSide && height <= MaxPictureSide;
    }
    // The message for a refused size: "Picture too large (W x H, at most 8192 a side)!".
    static std::string PictureSizeMessage(int64_t width, int64_t height);
    // Why the last Open refused the file, when a backend can say more than its error; empty
    // otherwise.
    const std::string& GetRefusal() const { return Refusal; }
    // Why the last Open did not open the file, in the words of the library that read it
    // ("Invalid data found when processing input"); empty when it said nothing.
    const std::string& GetFailure() const { return Failure; }

protected:
    // The checks every operation starts with; each throws the family's error.
    void CheckOpen();     // "File is not opened!"
    void CheckClosed();   // "File is already opened!"
    void CheckReading();  // "File is not opened for reading!"
    void CheckWriting();  // "File is not opened for writing!"
    void CheckVideo();    // "Video stream is not opened!"
    void CheckAudio();    // "Audio stream is not opened!"
    // The common end of Open with raise true: a mode other than the one asked for throws
    // "Invalid open mode!", a requested stream that is not open "Could not open video
    // stream!" or "Could not open audio stream!"; each closes the file first.
    void CheckOpened(int mode, int streams, bool raise);
    // Writes the packed-bitmap header for width x height into BitmapBuffer, (re)allocated to
    // 40 + width x 4 x height bytes when its size differs, and returns it.
    TBitmapInfoHeader* PrepareBitmapBuffer();
    // Stores a top-down raw frame bottom-up behind the bitmap buffer's header.
    TBitmapInfoHeader* FrameToDIB(const uint8_t* frame);

    std::vector<std::string> Extensions;  // lower case, without the dot
    std::vector<uint8_t> BitmapBuffer;    // the packed bitmap GetDIB reuses
    int32_t Capabilities = 0;
    int32_t Kind = 0;
    int32_t Mode = ModeClosed;
    int32_t Streams = 0;
    int32_t AudioPosition = 0;
    int32_t VideoPosition = 0;
    int32_t Width = 320;
    int32_t Height = 240;
    int32_t Rate = 1000;
    int32_t Scale = 1;
    int32_t Channels = 2;
    int32_t SampleRate = 44100;
    TParameters Parameters;
    std::string Description;
    std::string Refusal;
    std::string Failure;
};

// Writes a packed bitmap's header for a width x height 32-bit frame (image size width x 4 x
// height, every other field 0).
void FillBitmapInfoHeader(TBitmapInfoHeader& header, int width, int height);
