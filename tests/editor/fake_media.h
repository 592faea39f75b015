#pragma once
// Sources made in memory for the editor's tests: a backend whose every frame is one colour and
// whose sound is one constant sample value, counting the frames it is asked for.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "media/avfile.h"
#include "tests/support/memory_file.h"

class TSolidFile : public TMemoryFile {
public:
    int frame_requests = 0;

    // colour: blue, green, red, transparency from the low byte up. audio_frames 0: no sound.
    TSolidFile(int width, int height, uint32_t colour, int audio_frames = 0, int16_t sample = 0)
        : TMemoryFile(width, height, 2, audio_frames), Sample(sample)
    {
        Frame.assign(size_t(width) * height, colour);
    }

    uint8_t* GetFrameAt(int index) override
    {
        ++frame_requests;
        VideoPosition = index + 1;
        return reinterpret_cast<uint8_t*>(Frame.data());
    }
    int GetVideoLength() override { return 1000; }
    uint8_t* GetAudio(int& size_bytes) override
    {
        const int frames = std::min(400, AudioFrames - AudioPosition);
        Chunk.assign(size_t(std::max(frames, 0)) * Channels, Sample);
        AudioPosition += frames;
        size_bytes = frames * Channels * 2;
        return reinterpret_cast<uint8_t*>(Chunk.data());
    }

private:
    int16_t Sample;
};

// Adds a solid source of that camera number to the editor's sources; returns its backend.
inline TSolidFile& AddSolidSource(TEditor& editor, int camera, int width, int height,
                                  uint32_t colour, int audio_frames = 0, int16_t sample = 0)
{
    auto file = std::make_unique<TSolidFile>(width, height, colour, audio_frames, sample);
    TSolidFile& backend = *file;
    auto source = std::make_unique<TExtendedSource>();
    source->Camera = camera;
    source->File = std::move(file);
    editor.Sources.Add(std::move(source));
    return backend;
}

inline uint32_t PixelAt(const TImg& image, int x, int y)
{
    uint32_t pixel;
    std::memcpy(&pixel, image.Data + ptrdiff_t(y) * image.Stride + x * 4, 4);
    return pixel;
}
