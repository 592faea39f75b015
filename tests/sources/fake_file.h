#pragma once
// A backend made of numbers, for testing what the sources do with frames and sound: frame f
// has every pixel (x, y) = f * 2^20 + y * 1024 + x (x, y below 1024), sample frame s of channel c
// holds (s * channels + c) & 0x7fff. It provides GetFrameAt only, as the FFmpeg backend does,
// and counts what it is asked for. Frames may be set to fail.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/avfile.h"

class TFakeFile : public TAVFile {
public:
    struct TSetup {
        int width = 8, height = 4, rate = 25, scale = 1, frames = 100;
        bool video = true;
        int channels = 2, sample_rate = 44100, audio_frames = 0;  // 0: no audio
        int chunk_frames = 1000;  // sample frames per GetAudio
        int audio_delay_ms = 0;
        std::vector<int> damaged_frames;  // GetFrameAt throws "Could not get frame!" for these
        int fatal_frame = -1;             // GetFrameAt throws a std::runtime_error for this one
    };

    int frame_requests = 0;  // GetFrameAt calls
    int skipped = 0;         // frames passed over by Skip
    int seeks = 0;

    explicit TFakeFile(const TSetup& setup) : Setup(setup)
    {
        Capabilities = CapGetFrameAt;
        Description = "numbers";
        Width = setup.width;
        Height = setup.height;
        Rate = setup.rate;
        Scale = setup.scale;
        Channels = setup.channels;
        SampleRate = setup.sample_rate;
        Mode = ModeRead;
        Streams = (setup.video ? StreamVideo : 0) | (setup.audio_frames > 0 ? StreamAudio : 0);
        Frame.resize(size_t(Width) * Height);
    }

    static uint32_t Pixel(int frame, int x, int y) { return uint32_t(frame) << 20 | uint32_t(y) << 10 | uint32_t(x); }
    static int16_t Sample(int sample_frame, int channel, int channels)
    {
        return int16_t((sample_frame * channels + channel) & 0x7fff);
    }

    uint8_t* GetFrameAt(int index) override
    {
        CheckReading();
        CheckVideo();
        if (index < 0 || index >= Setup.frames)
            throw AVFileErrorGetVideo();
        if (index == Setup.fatal_frame)
            throw std::runtime_error("numbers ran out at frame " + std::to_string(index));
        if (std::find(Setup.damaged_frames.begin(), Setup.damaged_frames.end(), index) !=
            Setup.damaged_frames.end()) {
            VideoPosition = index + 1;
            throw AVFileErrorGetVideo();
        }
        frame_requests++;
        for (int y = 0; y < Height; y++)
            for (int x = 0; x < Width; x++)
                Frame[size_t(y) * Width + x] = Pixel(index, x, y);
        VideoPosition = index + 1;
        return reinterpret_cast<uint8_t*>(Frame.data());
    }
    void Skip(int count) override
    {
        skipped += count;
        TAVFile::Skip(count);
    }
    void Seek(int position) override
    {
        seeks++;
        CheckOpen();
        if (Streams & StreamVideo)
            VideoPosition = position;
        if (Streams & StreamAudio)
            AudioPosition = int(int64_t(position) * Scale * SampleRate / Rate);
    }
    int GetVideoLength() override { return Setup.frames; }
    int GetAudioLength() override { return Setup.audio_frames; }
    int GetAudioDelay() override { return Setup.audio_delay_ms; }
    uint8_t* GetAudio(int& size_bytes) override
    {
        CheckReading();
        CheckAudio();
        if (AudioPosition >= Setup.audio_frames)
            throw AVFileErrorGetAudio();
        int frames = std::min(Setup.chunk_frames, Setup.audio_frames - AudioPosition);
        Chunk.resize(size_t(frames) * Channels);
        for (int s = 0; s < frames; s++)
            for (int c = 0; c < Channels; c++)
                Chunk[size_t(s) * Channels + c] = Sample(AudioPosition + s, c, Channels);
        AudioPosition += frames;
        size_bytes = frames * Channels * 2;
        return reinterpret_cast<uint8_t*>(Chunk.data());
    }

    const uint8_t* FrameBuffer() const { return reinterpret_cast<const uint8_t*>(Frame.data()); }

private:
    TSetup Setup;
    std::vector<uint32_t> Frame;
    std::vector<int16_t> Chunk;
};
