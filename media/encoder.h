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

#include <cstdint>
#include <memory>
#include <string>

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
    };

    TEncoder();
    ~TEncoder();
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;

    // True when the installed libraries know a container for path's extension.
    static bool KnowsContainer(const std::string& path);

    // Creates (or replaces) the file and writes its header.
    void Open(const std::string& path, const TSettings& settings);
    bool IsOpen() const;
    // True when PutVideo takes picture's decoded picture (TImg::Decoded) instead of its
    // pixels, which it may then lack.
    bool TakesDecoded(const TImg& picture) const;
    // The next frame. A picture of another size is scaled to the open size.
    void PutVideo(const TImg& picture);
    // The same, taking the picture: one with a buffer of its own, whole rows, is converted
    // where it is instead of being copied for the encoder's thread (which frees it).
    void PutVideo(std::unique_ptr<TImg> picture);
    // Appends sample_frames frames of sound.
    void PutAudio(const std::uint8_t* data, std::int32_t sample_frames);
    // Appends sample_frames frames of silence.
    void PutSilence(std::int32_t sample_frames);
    // Flushes both encoders, writes the trailer and closes the file. Harmless when closed.
    void Close();

    std::int64_t VideoFrames() const;
    std::int64_t AudioSampleFrames() const;

private:
    std::unique_ptr<TEncoderI> I;
};
