/*
 * Supplies the default behaviour behind the media file interface, on which backends build by
 * overriding virtual methods. Mode and Streams say what is open, and the guard functions test them
 * before operations that depend on them. Frame requests a backend does not serve directly are
 * rerouted, according to its Capabilities bits, to the sibling that takes or omits an index, or
 * else built from a raw frame by copying or flipping rows. Formats are set while the file is
 * closed, because Width and Height then size every frame copy and the shared bitmap buffer.
 */
#include "media/avfile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

void FillBitmapInfoHeader(TBitmapInfoHeader& header, int width, int height)
{
    // Zeroing first leaves the resolution and colour table fields at 0, so the pixels begin
    // directly after the header.
    std::memset(&header, 0, sizeof header);
    header.biSize = sizeof(TBitmapInfoHeader);
    header.biWidth = width;
    // A positive height marks the rows as bottom-up, which is the order FrameToDIB writes.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = 0;
    header.biSizeImage = uint32_t(width) * 4u * uint32_t(height);
}

TAVFile::~TAVFile() = default;

void TAVFile::CheckOpen()
{
    if (Mode == ModeClosed)
        throw AVFileErrorNotOpened();
}

void TAVFile::CheckClosed()
{
    if (Mode != ModeClosed)
        throw AVFileErrorOpenInvalidMode("File is already opened!");
}

void TAVFile::CheckReading()
{
    if (Mode != ModeRead)
        throw AVFileErrorOpenInvalidMode("File is not opened for reading!");
}

void TAVFile::CheckWriting()
{
    if (Mode != ModeWrite)
        throw AVFileErrorOpenInvalidMode("File is not opened for writing!");
}

void TAVFile::CheckVideo()
{
    if (!(Streams & StreamVideo))
        throw AVFileErrorVideoNotOpened();
}

void TAVFile::CheckAudio()
{
    if (!(Streams & StreamAudio))
        throw AVFileErrorAudioNotOpened();
}

void TAVFile::CheckOpened(int mode, int streams, bool raise)
{
    // Without raise, a partly opened file stays as it is, and the caller has to look at
    // GetStreams.
    if (!raise)
        return;
    if (Mode != mode) {
        Close();
        throw AVFileErrorOpenInvalidMode();
    }
    // The parameter streams holds what was asked for, the member Streams what actually opened.
    // Asking for 3 with only video open (1) passes this test and fails the audio one.
    if ((streams & StreamVideo) && !(Streams & StreamVideo)) {
        Close();
        throw AVFileErrorOpenVideo();
    }
    if ((streams & StreamAudio) && !(Streams & StreamAudio)) {
        Close();
        throw AVFileErrorOpenAudio();
    }
}

TBitmapInfoHeader* TAVFile::PrepareBitmapBuffer()
{
    const size_t bytes = sizeof(TBitmapInfoHeader) + size_t(Width) * 4 * size_t(Height);
    // The buffer is reused while the frame size stays the same: 320 x 240 needs 40 + 307200 =
    // 307240 bytes. The next bitmap therefore overwrites the previous one.
    if (BitmapBuffer.size() != bytes) {
        try {
            BitmapBuffer.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            // Leaves the size at 0, so a later call sees a mismatch and tries the allocation
            // again.
            BitmapBuffer.clear();
            throw AVFileErrorMemory();
        }
    }
    auto* header = reinterpret_cast<TBitmapInfoHeader*>(BitmapBuffer.data());
    FillBitmapInfoHeader(*header, Width, Height);
    return header;
}

// The frame must not lie inside BitmapBuffer, which may be reallocated here before the rows are
// copied.
TBitmapInfoHeader* TAVFile::FrameToDIB(const uint8_t* frame)
{
    TBitmapInfoHeader* header = PrepareBitmapBuffer();
    uint8_t* pixels = BitmapBuffer.data() + sizeof(TBitmapInfoHeader);
    const size_t row = size_t(Width) * 4;
    // With a height of 240, source row 0 lands in row 239 and source row 239 in row 0.
    for (int y = 0; y < Height; ++y)
        std::memcpy(pixels + size_t(Height - 1 - y) * row, frame + size_t(y) * row, row);
    return header;
}

void TAVFile::Open(const std::string&, int, int, bool raise)
{
    if (raise)
        throw AVFileErrorNotImplemented();
}

uint8_t* TAVFile::GetFrame()
{
    // GetFrame and GetFrameAt fall back on each other, so a backend may set a capability bit only
    // for a method it overrides; a bit without its override can make the two call each other
    // endlessly. The ReadFrame and GetDIB pairs follow the same rule.
    if (Capabilities & CapGetFrameAt)
        return GetFrameAt(VideoPosition);
    throw AVFileErrorNotImplemented();
}

uint8_t* TAVFile::GetFrameAt(int index)
{
    if (Capabilities & CapGetFrame) {
        // The position must be set first, since GetFrame takes its index from there. Moving on to
        // index + 1 is left to the backend's GetFrame.
        SetVideoPosition(index);
        return GetFrame();
    }
    throw AVFileErrorNotImplemented();
}

void TAVFile::ReadFrame(uint8_t* buffer)
{
    if (Capabilities & CapReadFrameAt) {
        ReadFrameAt(buffer, VideoPosition);
        return;
    }
    const uint8_t* frame = GetFrame();
    std::memcpy(buffer, frame, size_t(Width) * 4 * size_t(Height));
}

void TAVFile::ReadFrameAt(uint8_t* buffer, int index)
{
    if (Capabilities & CapReadFrame) {
        SetVideoPosition(index);
        ReadFrame(buffer);
        return;
    }
    const uint8_t* frame = GetFrameAt(index);
    std::memcpy(buffer, frame, size_t(Width) * 4 * size_t(Height));
}

TBitmapInfoHeader* TAVFile::GetDIB()
{
    if (Capabilities & CapGetDIBAt)
        return GetDIBAt(VideoPosition);
    // The position moves on inside GetFrame, so nothing is advanced here.
    return FrameToDIB(GetFrame());
}

TBitmapInfoHeader* TAVFile::GetDIBAt(int index)
{
    if (Capabilities & CapGetDIB) {
        SetVideoPosition(index);
        return GetDIB();
    }
    return FrameToDIB(GetFrameAt(index));
}

int TAVFile::GetKind()
{
    return Kind;
}

void TAVFile::Close()
{
    // Only the open state is reset; positions, formats and BitmapBuffer keep their values. A
    // backend that overrides this has to clear both fields too, as the guards rely on them.
    Mode = ModeClosed;
    Streams = 0;
}

void TAVFile::Seek(int position)
{
    CheckOpen();
    // A file opened for audio alone passes through unchanged here.
    if (Streams & StreamVideo)
        SetVideoPosition(position);
}

int TAVFile::GetMode()
{
    return Mode;
}

int TAVFile::GetStreams()
{
    return Streams;
}

void TAVFile::Skip(int count)
{
    // A count of 0 returns before any check, even on a closed file. Negative counts go back: -3 at
    // position 10 gives 7. The result is not clamped here.
    if (count != 0)
        SetVideoPosition(GetVideoPosition() + count);
}

void TAVFile::PutFrame(const uint8_t*)
{
    CheckWriting();
    CheckVideo();
    throw AVFileErrorNotImplemented();
}

void TAVFile::PutDIB(const TBitmapInfoHeader* bitmap)
{
    CheckWriting();
    CheckVideo();
    // A header longer than 40 bytes is accepted, as biSize is used below to find the pixels. A
    // top-down bitmap, marked by a negative height, does not match a positive Height and is
    // refused.
    if (bitmap == nullptr || bitmap->biSize < sizeof(TBitmapInfoHeader) ||
        bitmap->biCompression != 0 || bitmap->biBitCount != 32 || bitmap->biWidth != Width ||
        bitmap->biHeight != Height)
        throw AVFileErrorPutVideo("Unsuported bitmap!");
    // Rows start after the header and any colour table.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(bitmap) + bitmap->biSize +
                            size_t(bitmap->biClrUsed) * 4;
    const size_t row = size_t(Width) * 4;
    // This top-down copy lives only until PutFrame returns, so an override must not keep the
    // pointer.
    std::vector<uint8_t> frame(row * size_t(Height));
    for (int y = 0; y < Height; ++y)
        std::memcpy(frame.data() + size_t(y) * row, pixels + size_t(Height - 1 - y) * row, row);
    PutFrame(frame.data());
}

int TAVFile::GetVideoLength()
{
    CheckOpen();
    CheckVideo();
    return 0;
}

int TAVFile::GetVideoPosition()
{
    CheckOpen();
    CheckVideo();
    return VideoPosition;
}

TAVFile::TVideoFormat TAVFile::GetVideoFormat()
{
    return {Width, Height, Rate, Scale};
}

void TAVFile::SetVideoFormat(int width, int height, int rate, int scale)
{
    // Changing the size of an open file would put Width and Height out of step with the frames its
    // backend delivers.
    CheckClosed();
    Width = width;
    Height = height;
    Rate = rate;
    Scale = scale;
}

void TAVFile::SetVideoPosition(int index)
{
    CheckOpen();
    CheckVideo();
    VideoPosition = index;
}

uint8_t* TAVFile::GetAudio(int& size_bytes)
{
    CheckReading();
    CheckAudio();
    // Set before the throw, so a caller that catches the error finds a size of 0.
    size_bytes = 0;
    throw AVFileErrorNotImplemented();
}

void TAVFile::DropQueuedAudio()
{
    CheckReading();
    CheckAudio();
}

void TAVFile::PutAudio(const uint8_t*, int)
{
    CheckWriting();
    CheckAudio();
    throw AVFileErrorNotImplemented();
}

int TAVFile::GetAudioLength()
{
    return 0;
}

int TAVFile::GetAudioPosition()
{
    return AudioPosition;
}

TAVFile::TAudioFormat TAVFile::GetAudioFormat()
{
    return {Channels, SampleRate};
}

void TAVFile::SetAudioFormat(int channels, int sample_rate)
{
    CheckClosed();
    Channels = channels;
    SampleRate = sample_rate;
}

void TAVFile::SetAudioPosition(int position)
{
    CheckOpen();
    CheckAudio();
    AudioPosition = position;
}

bool TAVFile::HasExtension(const std::string& text)
{
    std::string lower = text;
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // for which its behaviour is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The whole text has to match: "AVI" finds "avi", but ".avi" does not, because the list is
    // kept without dots.
    return std::find(Extensions.begin(), Extensions.end(), lower) != Extensions.end();
}

TAVFile::TParameters TAVFile::GetParameters()
{
    return Parameters;
}

void TAVFile::SetParameters(const TParameters& parameters)
{
    Parameters = parameters;
}

std::string TAVFile::GetDescription()
{
    return Description;
}

int TAVFile::GetAudioDelay()
{
    return 0;
}

std::shared_ptr<const TDecodedPicture> TAVFile::GetDecodedPicture()
{
    return nullptr;
}

std::shared_ptr<const TDecodedPicture> TAVFile::GetDecodedAt(int)
{
    return nullptr;
}

std::string TAVFile::PictureSizeMessage(int64_t width, int64_t height)
{
    return "Picture too large (" + std::to_string(width) + " x " + std::to_string(height) +
           ", at most " + std::to_string(MaxPictureSide) + " a side)!";
}
