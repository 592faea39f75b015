#pragma once
// The editor core: the event document of one recording, the buffered sources opened from it,
// the effect prototypes and the two effect chains that turn an output description into one
// picture and one sound block per step.
//
// Ownership: the editor owns the document, the sources, every effect instance of both chains
// (deleted when a chain is rebuilt and on destruction) and its video stack, which it publishes
// as the current one at construction. Not locked: one thread uses an editor.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/videostack.h"
#include "events/impexp.h"
#include "imaging/effect.h"
#include "media/sources.h"

class TImg;
class TWave;

// Adds the video prototypes "Basic", "Zoom", "Fade", "PIP", "Mix", "Stack", "HMirror",
// "Perspective", "Crop", "Text" in that order: the editor's catalogue, for whoever reads
// output descriptions as the editor does.
void RegisterVideoEffects(TEffects& effects);

class TEditor {
public:
    // The effect instances of the current output, applied in order.
    using TChain = std::vector<std::unique_ptr<TEffect>>;

    // Registers the video prototypes "Basic", "Zoom", "Fade", "PIP", "Mix", "Stack", "HMirror",
    // "Perspective", "Crop", "Text" and the audio prototype "AudioFade", in that order. The
    // document reads "*HUB*" paths from the event server of hub.
    explicit TEditor(const THubSettings& hub = {});
    // Closes every source, clears both chains, the video stack and the document.
    virtual ~TEditor();
    TEditor(const TEditor&) = delete;
    TEditor& operator=(const TEditor&) = delete;

    // Discards the previous sources and document, loads the document at path (a "*HUB*" path
    // from the event server; DocumentName is the path without those five characters) and
    // opens one buffered source per source record: the file name as given, then in the
    // document's folder, then in second_folder; a file nothing opens becomes a live camera of
    // the record's number, with "File not opened: " + name on the sources' diagnostic output.
    // Then finds or creates the type "Output" (OutputTypeIndex) and reads the aspect ratios.
    // Document errors (TError) and conversion errors of a ratio pass to the caller; what was
    // opened before stays.
    void OpenDocument(const std::string& path, const std::string& second_folder = {});
    // Both ratios from the document's "Setup" events (the type is created when missing): the
    // last event decides, and a ratio it lacks is 0. A value that is no number throws
    // EConvertError.
    void ReadAspectRatios();
    // The resampling quality of the pictures and the effects: -1 "Low" to 2 "Best".
    void SetQuality(int level);
    // Rebuilds both chains from an output description: a basic effect reading the unprefixed
    // names, then one effect per pair whose name begins with "Effect" (letter case ignored),
    // made from the prototype whose name prefixes the pair's value and reading its names under
    // that value; effects that reject their parameters and values no prototype matches are
    // left out. The audio chain likewise: the audio basic effect, then the "AudioEffect" pairs.
    void SetupOutput(const TParameters& output);
    // Applies the video chain to picture (when given) and the audio chain to wave (when
    // given). The picture's size on entry is the output frame size; it leaves at that size
    // with that display size.
    void RenderStep(TImg* picture, TWave* wave);
    // Deletes every instance of both chains.
    void ClearChains();
    // The frame size of the editing loop at full input size: the largest source picture, its
    // width set by the document's input aspect ratio. False without a source with video.
    bool FrameSize(int32_t& width, int32_t& height) const;
    // The picture output composes at at_ms, as a step at that time composes it: every source
    // read from its start at reduction (TExtendedSources::TReduction) up to at_ms, the chains
    // built from output, the picture composed at width x height. With crop, the picture is
    // then narrowed or widened to the crop aspect ratio, as the editing loop's output is.
    // Leaves the sources at at_ms and the chains built; `montavo-cli compose` and the desktop
    // program's slider show what this composes.
    std::unique_ptr<TImg> ComposeAt(int32_t at_ms, const TParameters& output, int32_t width, int32_t height,
                                    int reduction, bool crop);
    // The picture of a plain camera shot, which the video chain would only copy: the basic
    // effect alone, showing a source's frame of width x height that keeps the decoder's own
    // picture. It carries that picture (TImg::Decoded) and no pixels; null for anything else.
    // Reads the frame as the chain would, but without making its pixels where the sources can
    // wait with them (TExtendedSources::GetSourceDecoded).
    std::unique_ptr<TImg> PlainShot(int32_t width, int32_t height);

    TEffects VideoEffects;  // video prototypes, registration order
    TEffects AudioEffects;  // audio prototypes
    TChain VideoChain;
    TChain AudioChain;
    TVideoStack VideoStack;
    // Path of the loaded document without the event-server prefix; empty until one is opened.
    std::string DocumentName;
    // From the document's "Setup" events; 0 means not set.
    float InputAspectRatio = 0;
    float CropAspectRatio = 0;
    TImpExp Document;
    // Index of the type "Output" in the document; -1 while no document is open.
    int32_t OutputTypeIndex = -1;
    TExtendedSources Sources;
};
