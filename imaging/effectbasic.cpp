/*
 * Replaces the incoming picture with a camera's frame by handing the parsed number to
 * TEffect::GetSourceFrame.
 */
#include "imaging/effectbasic.h"

#include "imaging/img.h"

TEffectBasic::TEffectBasic() : TEffect("Basic")
{
    NeedsFullFrame = false;
    ReadsInput = false;
}

std::unique_ptr<TEffect> TEffectBasic::NewInstance() const
{
    return std::make_unique<TEffectBasic>();
}

bool TEffectBasic::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    // Reset first, so that an absent parameter does not leave the number of an earlier call.
    Camera = -1;
    TParamReader(list, prefix).Int(Param::Camera, Camera);
    VideoActive = true;
    return true;
}

void TEffectBasic::ApplyVideo(TEffectSources& sources, TImg& picture)
{
    if (!VideoActive)
        return;
    GetSourceFrame(sources, Camera, picture, false);
}
