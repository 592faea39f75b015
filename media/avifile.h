#pragma once
// AVI and WAV files on the project's own RIFF reader. Uncompressed pictures are read as they
// are; compressed pictures are decoded by libavcodec; audio comes out as interleaved signed
// 16-bit PCM of the stream's own channel count and rate (compressed audio through libavcodec
// and libswresample).
//
// Positions: the video position is a frame index; the audio position and length count
// decoded sample frames. A header that claims more frames than the file's index holds does
// not count: the video length is what the index (or, without one, the movi list) holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/avfile.h"
#include "media/riffreader.h"

class TAVIFile : public TAVFile {
public:
    TAVIFile();
    ~TAVIFile() override;

    // Reading only; a file opened for writing throws "Invalid open mode!" (with raise).
    void Open(const std::string& name, int mode, int streams, bool raise) override;
    void Close() override;
    // The picture at the video position as a bottom-up 32-bit packed bitmap of the
    // backend's; the position moves on by one. "Decompressor is not initialized!" without a
    // video stream, "Could not get frame!" outside the stream or when nothing decodes.
    TBitmapInfoHeader* GetDIB() override;
    // The same picture top-down in the backend's frame buffer (or the caller's).
    uint8_t* GetFrame() override;
    void ReadFrame(uint8_t* buffer) override;
    // Video position f; audio position the sample frame at the time of frame f (without
    // video, f counts milliseconds).
    void Seek(int position) override;
    int GetVideoLength() override;
    int GetAudioLength() override;
    // At most 44100 bytes of PCM from the audio position, which moves on by the sample frames
    // returned. When the stream's data ends early the rest up to the audio length is silence;
    // at or past the length the chunk is empty (size 0).
    uint8_t* GetAudio(int& size_bytes) override;

    // For tests: how many compressed pictures were sent to the decoder since Open.
    int64_t DecodedPictures() const;

    class TVideoDecoder;
    class TAudioDecoder;

private:
    // Produces the picture at the video position into destination rows `stride` bytes apart
    // (negative for bottom-up), advancing the position.
    void ProducePicture(uint8_t* first_row, int64_t stride);
    bool AllocateFrameBuffer(size_t bytes);

    TRIFFReader Reader;
    std::unique_ptr<TVideoDecoder> Video;
    std::unique_ptr<TAudioDecoder> Audio;
    int32_t VideoStart = 0;  // the index of the stream's first frame
    int32_t FrameRowBytes = 0;
    int32_t BitmapRowBytes = 0;
    int32_t ImageSize = 0;
    std::unique_ptr<uint8_t[]> FrameBuffer;
    std::vector<uint8_t> AudioChunk;
};
