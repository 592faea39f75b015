#pragma once
// Small helpers for the effect tests: sources held in memory and tiny synthetic pictures.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "events/events.h"
#include "imaging/effect.h"
#include "imaging/img.h"
#include "imaging/wave.h"

// Sources kept in memory: frames by camera number, waves by list position.
class TFakeSources : public TEffectSources {
public:
    TImg* GetSourceImage(int32_t camera, int32_t offset) override
    {
        if (offset != 0)
            return nullptr;
        auto it = images.find(camera);
        return it == images.end() ? nullptr : it->second.get();
    }
    TWave* GetSourceWave(int32_t n) override
    {
        if (n < 0 || n >= static_cast<int32_t>(waves.size()))
            return nullptr;
        return waves[n].get();
    }
    int32_t SourceCount() override { return static_cast<int32_t>(waves.size()); }

    std::map<int32_t, std::unique_ptr<TImg>> images;
    // One entry per source; null: no audio this step.
    std::vector<std::unique_ptr<TWave>> waves;
};

inline uint32_t Px(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 0)
{
    return b | (g << 8) | (r << 16) | (static_cast<uint32_t>(a) << 24);
}

inline uint32_t GetPx(const TImg& img, int x, int y)
{
    uint32_t p;
    std::memcpy(&p, img.Data + static_cast<ptrdiff_t>(y) * img.Stride + x * 4, 4);
    return p;
}

inline void SetPx(TImg& img, int x, int y, uint32_t p)
{
    std::memcpy(img.Data + static_cast<ptrdiff_t>(y) * img.Stride + x * 4, &p, 4);
}

// A w × h picture whose pixel (x, y) is f(x, y).
inline std::unique_ptr<TImg> MakeImg(int w, int h, const std::function<uint32_t(int, int)>& f)
{
    auto img = std::make_unique<TImg>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPx(*img, x, y, f(x, y));
    return img;
}

// A picture that tells every pixel apart: blue = x, green = y, red = 7, transparency 0.
inline std::unique_ptr<TImg> MakeCoords(int w, int h)
{
    return MakeImg(w, h, [](int x, int y) {
        return Px(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7);
    });
}

inline TParameters Params(std::vector<std::pair<std::string, std::string>> pairs)
{
    TParameters list;
    for (auto& [name, value] : pairs)
        list.push_back(ee::TParameter{name, value});
    return list;
}
