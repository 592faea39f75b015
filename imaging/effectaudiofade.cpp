/*
 * Scales interleaved 16-bit samples in place by a gain that changes linearly over the block.
 * ApplyAudio does nothing until SetAudioParameters has found both percentages. The slope comes
 * from the block's own length, so each call runs the whole ramp again.
 */
#include "imaging/effectaudiofade.h"

#include <cstring>
#include <iostream>

#include "imaging/wave.h"

namespace {
float ClampPercent(float v)
{
    // The negated test also sends NaN to 0.
    if (!(v > 0))
        return 0;
    return v > 100 ? 100.0f : v;
}
}  // namespace

TEffectAudioFade::TEffectAudioFade() : TEffect("AudioFade") {}

std::unique_ptr<TEffect> TEffectAudioFade::NewInstance() const
{
    return std::make_unique<TEffectAudioFade>();
}

bool TEffectAudioFade::SetAudioParameters(const TParameters& list, std::string_view)
{
    const TParamReader read(list, "");
    const bool has_begin = read.Float(Param::PercentBegin, PercentBegin);
    const bool has_end = read.Float(Param::PercentEnd, PercentEnd);
    AudioActive = has_begin && has_end;
    return AudioActive;
}

void TEffectAudioFade::ApplyAudio(TEffectSources&, TWave& wave)
{
    if (!AudioActive)
        return;
    const double begin = ClampPercent(PercentBegin), end = ClampPercent(PercentEnd);
    const int32_t frame_bytes = 2 * wave.Channels;
    // Zero channels must be caught before the modulo, which would otherwise divide by zero.
    if (frame_bytes <= 0 || wave.Size % frame_bytes != 0) {
        std::cerr << "\nerror\n";
        return;
    }
    const int32_t frames = wave.Size / frame_bytes;
    if (frames == 0 || !wave.Data || (begin == 0 && end == 0))
        return;
    uint8_t* data = reinterpret_cast<uint8_t*>(wave.Data);
    for (int32_t i = 0; i < frames; ++i) {
        // A lone sample frame takes the beginning of the ramp.
        const double b = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0.0;
        // With begin 0, end 100 and 5 frames, frame 2 has b = 0.5 and gain 0.5, so a sample of
        // 1001 becomes 500 (the cast drops the fraction).
        const double gain = 1.0 - ((1.0 - b) * begin + b * end) * 0.01;
        uint8_t* frame = data + static_cast<ptrdiff_t>(i) * frame_bytes;
        for (int32_t ch = 0; ch < wave.Channels; ++ch) {
            int16_t sample;
            std::memcpy(&sample, frame + ch * 2, 2);
            sample = static_cast<int16_t>(static_cast<double>(sample) * gain);
            std::memcpy(frame + ch * 2, &sample, 2);
        }
    }
}
