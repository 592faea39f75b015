/*
 * Picks the sound block for a step: the sources are asked for their waves in list order, and the
 * first one found decides between a copy and silence.
 */
#include "imaging/effectaudiobasic.h"

#include "imaging/wave.h"

TEffectAudioBasic::TEffectAudioBasic() : TEffect("AudioBasic") {}

std::unique_ptr<TEffect> TEffectAudioBasic::NewInstance() const
{
    return std::make_unique<TEffectAudioBasic>();
}

bool TEffectAudioBasic::SetAudioParameters(const TParameters&, std::string_view)
{
    AudioActive = true;
    return true;
}

void TEffectAudioBasic::ApplyAudio(TEffectSources& sources, TWave& wave)
{
    if (!AudioActive)
        return;
    const int32_t count = sources.SourceCount();
    for (int32_t n = 0; n < count; ++n) {
        const TWave* found = sources.GetSourceWave(n);
        if (!found)
            continue;
        if (found->Channels == wave.Channels && found->SampleRate == wave.SampleRate) {
            if (found != &wave)
                wave.CopyFrom(*found);
            return;
        }
        // A found wave in another format ends the search, so a later source that would match is
        // not tried.
        break;
    }
    wave.ReleaseData();
}
