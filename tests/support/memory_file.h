#pragma once
// A backend made in memory for the editors' tests: opened for reading, 25 frames per second,
// sound at 8000 Hz. Subclasses make the frames (into Frame) and the sound (into Chunk).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/avfile.h"

class TMemoryFile : public TAVFile {
public:
    // audio_frames 0: no sound.
    TMemoryFile(int width, int height, int channels, int audio_frames) : AudioFrames(audio_frames)
    {
        Capabilities = CapGetFrameAt;
        Width = width;
        Height = height;
        Rate = 25;
        Scale = 1;
        Channels = channels;
        SampleRate = 8000;
        Mode = ModeRead;
        Streams = StreamVideo | (audio_frames > 0 ? StreamAudio : 0);
        Frame.resize(size_t(width) * height);
    }

    void Skip(int count) override { VideoPosition += count; }
    void Seek(int position) override
    {
        VideoPosition = position;
        AudioPosition = int(int64_t(position) * SampleRate / Rate);
    }
    int GetAudioLength() override { return AudioFrames; }
    int GetAudioDelay() override { return 0; }

protected:
    int AudioFrames;
    std::vector<uint32_t> Frame;  // one picture, 4 bytes a pixel
    std::vector<int16_t> Chunk;   // the sound handed out last
};
