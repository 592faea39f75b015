#pragma once
// Sources made in memory for the real-time editor's tests: every pixel of frame f of camera c
// is c << 16 | f, so a picture tells which camera and which frame it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/rteditor.h"
#include "media/avfile.h"
#include "tests/support/memory_file.h"

namespace rtfixture {

class TNumberFile : public TMemoryFile {
public:
    TNumberFile(int camera, int width, int height, int frames, int audio_frames)
        : TMemoryFile(width, height, 1, audio_frames), Camera(camera), Frames(frames)
    {
    }
    uint8_t* GetFrameAt(int index) override
    {
        if (index < 0 || index >= Frames)
            throw AVFileErrorGetVideo();
        std::fill(Frame.begin(), Frame.end(), uint32_t(Camera) << 16 | uint32_t(index));
        VideoPosition = index + 1;
        return reinterpret_cast<uint8_t*>(Frame.data());
    }
    int GetVideoLength() override { return Frames; }
    uint8_t* GetAudio(int& size_bytes) override
    {
        const int frames = std::min(320, AudioFrames - AudioPosition);
        if (frames <= 0)
            throw AVFileErrorGetAudio();
        Chunk.assign(size_t(frames), 1000);
        AudioPosition += frames;
        size_bytes = frames * 2;
        return reinterpret_cast<uint8_t*>(Chunk.data());
    }

private:
    int Camera;
    int Frames;
};

struct TSourceSetup {
    int camera = 1;
    int width = 16;
    int height = 12;
    int frames = 50;  // 2 s at 25 frames per second
    int audio_frames = 0;
};

inline void AddSource(TRTEditor& editor, const TSourceSetup& setup)
{
    auto source = std::make_unique<TExtendedSource>();
    source->Camera = setup.camera;
    source->File = std::make_unique<TNumberFile>(setup.camera, setup.width, setup.height,
                                                 setup.frames, setup.audio_frames);
    editor.Sources.Add(std::move(source));
}

// The pixel at the top left of a picture: camera << 16 | frame.
inline uint32_t Shown(const TImg& picture)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, picture.Data, 4);
    return pixel & 0xffffff;
}

inline std::string DataFile(const char* name)
{
    return std::string(MONTAVO_SOURCE_DIR) + "/tests/rteditor/data/" + name;
}

template <class F>
std::string MessageOf(F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace rtfixture
