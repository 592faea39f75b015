/*
 * Wraps the incoming picture in a heap-allocated TImg and hands its ownership to the current
 * TVideoStack under the number read from the parameters. KeepInput decides between copying the
 * pixels and merely passing their buffer on.
 */
#include "imaging/effectstack.h"

#include "imaging/videostack.h"
#include "imaging/img.h"

TEffectStack::TEffectStack() : TEffect("Stack")
{
    NeedsFullFrame = false;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectStack::NewInstance() const
{
    return std::make_unique<TEffectStack>();
}

bool TEffectStack::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    VideoActive = TParamReader(list, prefix).Int(Param::Camera, Layer);
    return VideoActive;
}

void TEffectStack::ApplyVideo(TEffectSources&, TImg& picture)
{
    TVideoStack* stack = TVideoStack::Current();
    if (!VideoActive || !stack)
        return;
    auto layer = std::make_unique<TImg>();
    if (KeepInput)
        layer->CopyFrom(picture);
    else
        picture.MoveTo(*layer);
    stack->Store(Layer, std::move(layer));
}
