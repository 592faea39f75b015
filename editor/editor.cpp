/*
 * Opens an event document and renders pictures and sound from its sources through chains of
 * effects. OpenDocument fills the container and the sources, SetupOutput builds the video and
 * audio chain from the parameters of one output, and RenderStep runs these chains on the sources
 * where they stand. Stepping the sources is therefore separate from rendering and has to come
 * first. ComposeAt goes through the whole sequence for a single picture, and PlainShot spares the
 * rendering where a decoded frame can be used as it is.
 */
#include "editor/editor.h"

#include <cmath>
#include <string_view>

#include "imaging/effectaudiobasic.h"
#include "imaging/effectaudiofade.h"
#include "imaging/effectbasic.h"
#include "imaging/effectcrop.h"
#include "imaging/effectfade.h"
#include "imaging/effecthmirror.h"
#include "imaging/effectmix.h"
#include "imaging/effectperspective.h"
#include "imaging/effectpip.h"
#include "imaging/effectstack.h"
#include "imaging/effecttext.h"
#include "imaging/effectzoom.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "platform/textcase.h"

namespace {

constexpr std::string_view kHubPrefix = "*HUB*";

}  // namespace

// SetupOutput finds effects by name in this registry, so a new video effect can be chosen by a
// document only once it is added.
void RegisterVideoEffects(TEffects& effects)
{
    effects.Add(std::make_unique<TEffectBasic>());
    effects.Add(std::make_unique<TEffectZoom>());
    effects.Add(std::make_unique<TEffectFade>());
    effects.Add(std::make_unique<TEffectPIP>());
    effects.Add(std::make_unique<TEffectMix>());
    effects.Add(std::make_unique<TEffectStack>());
    effects.Add(std::make_unique<TEffectHMirror>());
    effects.Add(std::make_unique<TEffectPerspective>());
    effects.Add(std::make_unique<TEffectCrop>());
    effects.Add(std::make_unique<TEffectText>());
}

TEditor::TEditor(const THubSettings& hub) : Document(hub)
{
    RegisterVideoEffects(VideoEffects);
    AudioEffects.Add(std::make_unique<TEffectAudioFade>());
    // Set through a static call and not handed to each effect, so an editor made later puts its
    // own stack in place of this one.
    TVideoStack::SetCurrent(&VideoStack);
}

// Empties the members in a fixed order, whatever order the class declares them in.
TEditor::~TEditor()
{
    Sources.Clear();
    ClearChains();
    VideoStack.Clear();
    Document.Clear();
}

void TEditor::OpenDocument(const std::string& path, const std::string& second_folder)
{
    // The old state goes first, so a load that throws leaves no sources or output type of the
    // previous document.
    Sources.Clear();
    OutputTypeIndex = -1;
    Document.Clear();

    Document.Load(path, false, false, -1);
    const bool from_hub = std::string_view(path).substr(0, kHubPrefix.size()) == kHubPrefix;
    DocumentName = from_hub ? path.substr(kHubPrefix.size()) : path;

    // Needs DocumentName, which is handed over with each record, so it must be set before.
    for (const TImpExp::TSource& record : Document.sources)
        Sources.AddFromRecord(record, DocumentName, second_folder);

    OutputTypeIndex = Document.BuiltInTypeFor(TImpExp::btOutput);
    ReadAspectRatios();
}

// The last setup event decides alone. Both ratios return to 0 at each one: if the first sets
// InputAspectRatio and the second only CropAspectRatio, the input ratio ends as 0. FrameSize and
// ComposeAt take 0 as "not set".
void TEditor::ReadAspectRatios()
{
    InputAspectRatio = 0;
    CropAspectRatio = 0;
    const int32_t setup = Document.BuiltInTypeFor(TImpExp::btSetup);
    for (const auto& event : Document.events) {
        if (event->Type != setup)
            continue;
        InputAspectRatio = 0;
        CropAspectRatio = 0;
        ReadFloat(event->Parameters, "InputAspectRatio", InputAspectRatio);
        ReadFloat(event->Parameters, "CropAspectRatio", CropAspectRatio);
    }
}

void TEditor::SetQuality(int level) { SetResampleQuality(level); }

// Replaces both chains. Each starts with its basic effect, followed by the named effects in the
// order of their parameters.
void TEditor::SetupOutput(const TParameters& output)
{
    ClearChains();

    auto basic = std::make_unique<TEffectBasic>();
    basic->SetVideoParameters(output, {});
    VideoChain.push_back(std::move(basic));
    for (const ee::TParameter& pair : output) {
        // Matches the start of the name in either case, such as "Effect1". "AudioEffect1" starts
        // differently and is left to the second loop.
        if (!platform::AsciiStartsWithNoCase(pair.Name, "Effect"))
            continue;
        std::unique_ptr<TEffect> effect = VideoEffects.CreateByName(pair.Value);
        // An effect gets the whole parameter list and its own name. One that is unknown or refuses
        // its parameters is left out, and the rest of the chain still runs.
        if (effect && effect->SetVideoParameters(output, pair.Value))
            VideoChain.push_back(std::move(effect));
    }

    auto audio = std::make_unique<TEffectAudioBasic>();
    audio->SetAudioParameters(output, {});
    AudioChain.push_back(std::move(audio));
    for (const ee::TParameter& pair : output) {
        if (!platform::AsciiStartsWithNoCase(pair.Name, "AudioEffect"))
            continue;
        std::unique_ptr<TEffect> effect = AudioEffects.CreateByName(pair.Value);
        if (effect && effect->SetAudioParameters(output, pair.Value))
            AudioChain.push_back(std::move(effect));
    }
}

// Either argument may be null to leave out the picture or the sound. All effects of a chain work
// in turn on the same picture or wave.
void TEditor::RenderStep(TImg* picture, TWave* wave)
{
    TSourcesView<TExtendedSources> view(Sources);
    if (picture != nullptr) {
        // Taken before the first effect, so that the whole chain works to the size asked for even
        // if an effect changes the picture's.
        const int32_t width = picture->Width, height = picture->Height;
        for (size_t i = 0; i < VideoChain.size(); ++i) {
            TEffect* next = i + 1 < VideoChain.size() ? VideoChain[i + 1].get() : nullptr;
            // Each effect is told whether its input must survive, which is so for the last one and
            // before an effect that reads it.
            const bool keep_input = next == nullptr || next->ReadsInput;
            VideoChain[i]->Apply(view, *picture, keep_input, width, height);
            // The full frame is made only where it is needed: for the final result, or for a next
            // effect that asks for it.
            if (next == nullptr || next->NeedsFullFrame)
                MakeFullFrame(*picture, width, height);
        }
    }
    if (wave != nullptr) {
        for (const auto& effect : AudioChain)
            effect->ApplyAudio(view, *wave);
    }
}

bool TEditor::FrameSize(int32_t& width, int32_t& height) const
{
    int w = 0, h = 0;
    if (!Sources.GetOutputSize(w, h))
        return false;
    // The height stays and the width follows the ratio: 480 lines at 1.5 give 720. Without a ratio
    // the sources' own width is used.
    width = InputAspectRatio > 0 ? int32_t(std::lround(float(h) * InputAspectRatio)) : w;
    height = h;
    return true;
}

std::unique_ptr<TImg> TEditor::ComposeAt(int32_t at_ms, const TParameters& output, int32_t width, int32_t height,
                                         int reduction, bool crop)
{
    // Going back to 0 first makes at_ms a time from the start, not from where the sources stood.
    // Afterwards they stay at at_ms and the chains are those of this output, so a run in progress
    // cannot simply go on.
    Sources.Reset(0, reduction);
    Sources.SkipSound(int(at_ms));
    Sources.Step(int(at_ms));
    SetupOutput(output);
    auto picture = std::make_unique<TImg>(width, height);
    RenderStep(picture.get(), nullptr);
    if (crop && CropAspectRatio > 0) {
        // With a height of 480 and a ratio of 1.25 the picture becomes 600 wide; if it already has
        // that width, no copy is made.
        const int cropped_width = int(std::lround(float(height) * CropAspectRatio));
        if (cropped_width != picture->Width && cropped_width > 0) {
            auto cropped = std::make_unique<TImg>(cropped_width, height);
            CopyClipped(*cropped, *picture);
            picture = std::move(cropped);
        }
    }
    // Makes sure that the rows of the result follow each other without gaps, at four bytes a
    // pixel.
    if (picture->Stride != picture->Width * 4) {
        auto contiguous = std::make_unique<TImg>(picture->Width, picture->Height);
        CopyClipped(*contiguous, *picture);
        picture = std::move(contiguous);
    }
    return picture;
}

// Returns null when the picture has to be rendered after all, so the caller needs RenderStep as
// the other way.
std::unique_ptr<TImg> TEditor::PlainShot(int32_t width, int32_t height)
{
    // A single entry means that no effect follows the basic one; an empty chain ends here too.
    if (VideoChain.size() != 1)
        return nullptr;
    const auto* basic = dynamic_cast<const TEffectBasic*>(VideoChain.front().get());
    if (!basic || !basic->VideoActive)
        return nullptr;
    const TImg* frame = Sources.GetSourceDecoded(basic->Camera);
    // The frame must already have the size asked for, since nothing is scaled here.
    if (!frame || !frame->Decoded || frame->Width != width || frame->Height != height)
        return nullptr;
    auto picture = std::make_unique<TImg>();
    picture->Width = picture->DisplayWidth = width;
    picture->Height = picture->DisplayHeight = height;
    picture->Decoded = frame->Decoded;
    return picture;
}

void TEditor::ClearChains()
{
    VideoChain.clear();
    AudioChain.clear();
}
