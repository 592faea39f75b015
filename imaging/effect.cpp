/*
 * Provides the shared base of the effects and the registry that creates them. The registry keeps
 * one prototype per name and answers a lookup with a fresh instance from it. Apply records the
 * output size and then runs ApplyVideo, from which an effect can fetch its inputs through
 * GetSourceFrame, which relies on that size. The base class itself changes neither picture nor
 * sound.
 */
#include "imaging/effect.h"

#include <cstring>
#include <stdexcept>

#include "imaging/videostack.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "platform/textcase.h"

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // With equal lengths, a prefix match is a full match.
    return a.size() == b.size() && platform::AsciiStartsWithNoCase(a, b);
}

}  // namespace

// ---- TParamReader ----

bool TParamReader::Float(const char* name, float& out) const
{
    return ReadFloat(list_, name, out, prefix_);
}

bool TParamReader::Int(const char* name, int32_t& out) const
{
    return ReadInt(list_, name, out, prefix_);
}

bool TParamReader::Hex(const char* name, uint32_t& out) const
{
    return ReadHex(list_, name, out, prefix_);
}

bool TParamReader::Text(const char* name, std::string& out) const
{
    return ReadText(list_, name, out, prefix_);
}

// ---- TEffect ----

std::unique_ptr<TEffect> TEffect::NewInstance() const { return std::make_unique<TEffect>(); }

// The base accepts no parameters: it switches the video side off and reports false, as its audio
// counterpart does for sound.
bool TEffect::SetVideoParameters(const TParameters&, std::string_view)
{
    VideoActive = false;
    return false;
}

bool TEffect::SetAudioParameters(const TParameters&, std::string_view)
{
    AudioActive = false;
    return false;
}

void TEffect::ApplyVideo(TEffectSources&, TImg&) {}

void TEffect::ApplyAudio(TEffectSources&, TWave&) {}

void TEffect::Apply(TEffectSources& sources, TImg& picture, bool keep_input, int32_t width,
                    int32_t height)
{
    // These are set before ApplyVideo because GetSourceFrame sizes its unresampled results from
    // them.
    KeepInput = keep_input;
    OutputWidth = width;
    OutputHeight = height;
    ApplyVideo(sources, picture);
}

void TEffect::GetSourceFrame(TEffectSources& sources, int32_t index, TImg& picture,
                             bool resample) const
{
    // The given sources take precedence; the current video stack, if there is one, is searched
    // only when they have no such image.
    const TImg* found = sources.GetSourceImage(index, 0);
    if (!found) {
        if (TVideoStack* stack = TVideoStack::Current())
            found = stack->Find(index);
    }
    // A layer that holds no pixels (a stacked empty picture) reads as absent.
    if (found && (found->Data == nullptr || found->Width <= 0 || found->Height <= 0))
        found = nullptr;

    if (found) {
        if (resample) {
            picture.ResampleFrom(*found);
        } else {
            picture.CopyFrom(*found);
            picture.SetDisplaySize(OutputWidth, OutputHeight);
        }
        return;
    }
    // With resample the picture keeps the size it came with and is only cleared; otherwise it
    // takes the output size first.
    if (!resample)
        picture.Allocate(OutputWidth, OutputHeight);
    if (!picture.Data)
        return;
    const size_t row_bytes = static_cast<size_t>(picture.Width) * 4;
    // Clears row by row because Stride may differ from the row's pixel bytes, 400 for a width of
    // 100. The widened product avoids 32-bit overflow on large pictures.
    for (int32_t y = 0; y < picture.Height; ++y)
        std::memset(picture.Data + static_cast<ptrdiff_t>(y) * picture.Stride, 0, row_bytes);
}

// ---- TEffects ----

void TEffects::Add(std::unique_ptr<TEffect> effect)
{
    if (!effect)
        throw std::logic_error("TEffects: null effect");
    // Names must be unique regardless of ASCII case, since lookup ignores case too.
    for (const auto& item : items_) {
        if (EqualNoCase(item->Name, effect->Name))
            throw std::logic_error(std::string("TEffects: effect registered twice: ") +
                                   effect->Name);
    }
    items_.push_back(std::move(effect));
}

std::unique_ptr<TEffect> TEffects::CreateByName(std::string_view value) const
{
    for (const auto& item : items_) {
        // The value need only begin with a registered name, so text may follow it. The first match
        // in order of registration wins: if "Fade" precedes "FadeIn", the value "fadein" creates
        // "Fade".
        if (platform::AsciiStartsWithNoCase(value, item->Name))
            return item->NewInstance();
    }
    return nullptr;
}
