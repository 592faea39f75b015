#pragma once
// The media file that reads whatever container and codec the installed FFmpeg libraries know:
// one video stream decoded to 32-bit BGRA frames, one audio stream decoded to interleaved
// signed 16-bit PCM of the stream's own channel count and rate.

#include <cstdint>
#include <memory>
#include <string>

#include "media/avfile.h"

struct TFFFileI;

class TFFFile : public TAVFile {
public:
    // Counters of the work done since the file was opened, for callers that want to see that
    // sequential reading decodes each frame once.
    struct TStats {
        int64_t decoded_frames = 0;  // pictures that came out of the video decoder
        int64_t seeks = 0;           // key-frame seeks made in the container
        int64_t dropped_video_packets = 0;  // queued while only sound was read, then dropped
    };

    TFFFile();
    ~TFFFile() override;
    TFFFile(const TFFFile&) = delete;
    TFFFile& operator=(const TFFFile&) = delete;

    // Reading only (mode 1). The first video and the first audio stream are taken. With raise
    // true every failure closes the file and throws; with raise false a stream that fails is
    // left out of GetStreams(). No picture is decoded before one is asked for.
    void Open(const std::string& name, int mode, int streams, bool raise) override;
    // Releases everything; harmless on a closed file.
    void Close() override;

    // The frame at index, BGRA top-down, width * 4 * height bytes with the fourth byte 0. The
    // buffer belongs to this object and stays valid until the next frame call or Close. A
    // frame that fails to decode inside the known length comes back black; past the length
    // the call throws "Could not get frame!". Reading the next index only decodes forward;
    // asking again for the frame in the buffer decodes nothing. The video length grows by one
    // when a frame follows the last one the container announced.
    uint8_t* GetFrameAt(int index) override;
    // Decodes count frames without converting them; throws "Could not get frame!" when that
    // would reach the video length.
    void Skip(int count) override;
    // Moves video (to frame position) and audio (to the same time). Seeks the container to one
    // second before the target and decodes forward from the first key frame, so the target
    // frame is exact. Throws "Could not seek!" without a video stream, or, past the end, at the
    // read that follows: the seek is made by the next read (a read of the sound alone moves
    // the container only), so a file moved and never read decodes nothing.
    void Seek(int position) override;
    void SetVideoPosition(int index) override;
    // position in sample frames; goes through Seek, so it needs the video stream too.
    void SetAudioPosition(int position) override;

    int GetVideoLength() override;
    int GetAudioLength() override;

    // The next chunk of decoded audio; size_bytes receives its byte count. The chunk belongs to this
    // object until the next GetAudio or Close. The last chunk is padded with silence up to the
    // audio length; after that the call throws "Could not get audio!".
    uint8_t* GetAudio(int& size_bytes) override;
    // Decodes and discards audio already read ahead while looking for video.
    void DropQueuedAudio() override;
    // Milliseconds from the start of the video stream to the start of the audio stream.
    int GetAudioDelay() override;
    // Deinterlace may also change while the file is open: the next picture asked for is then
    // found by a seek, as after a jump (the filter needs the picture before it, and the
    // pictures already decoded belong to the old setting); that seek moves the sound to the
    // picture's time too. Setting the value it already has costs nothing.
    void SetParameters(const TParameters& parameters) override;
    // The decoded picture of the frame in the buffer, as long as it has the open size.
    std::shared_ptr<const TDecodedPicture> GetDecodedPicture() override;
    // Moves to index as GetFrameAt does and gives the decoded picture (null as above); the
    // 32-bit frame is made only when GetFrameAt then asks for that index.
    std::shared_ptr<const TDecodedPicture> GetDecodedAt(int index) override;

    TStats GetStats() const;

private:
    // GetFrameAt without making the 32-bit frame.
    void DecodeFrame(int index);
    // The seek itself, decoding to the frame.
    void SeekNow(int position);
    // Makes the seek Seek left for the next read: all of it for a picture, the container's
    // move and the sound's for the sound.
    void Settle(bool sound_only = false);

    std::unique_ptr<TFFFileI> I;
};
