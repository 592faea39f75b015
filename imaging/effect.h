#pragma once
// The effect interface: an effect reads its parameters from a step's output description under
// a name prefix, then changes the step's picture or sound block in place.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "events/events.h"

class TImg;
class TWave;

// What an effect reads from the step's buffered sources. The effects need only these three
// calls; the editor hands them its TExtendedSources through TSourcesView below.
class TEffectSources {
public:
    virtual ~TEffectSources() = default;
    // Frame of the first source whose identifier is camera, offset steps into its ring
    // (0 = the frame the output shows); null when there is none. Owned by the sources.
    virtual TImg* GetSourceImage(int32_t camera, int32_t offset) = 0;
    // This step's wave of the n-th source in list order; null when n is out of range or the
    // source has no audio this step. Owned by the sources.
    virtual TWave* GetSourceWave(int32_t n) = 0;
    // Number of sources in the list.
    virtual int32_t SourceCount() = 0;
};

// Adapts any sources class with GetSourceImage(camera, offset), GetSourceWave(n) and Count().
template <class Sources>
class TSourcesView final : public TEffectSources {
public:
    explicit TSourcesView(Sources& sources) : sources_(sources) {}
    TImg* GetSourceImage(int32_t camera, int32_t offset) override
    {
        return sources_.GetSourceImage(camera, offset);
    }
    TWave* GetSourceWave(int32_t n) override { return sources_.GetSourceWave(n); }
    int32_t SourceCount() override { return static_cast<int32_t>(sources_.Count()); }

private:
    Sources& sources_;
};

// Reads an effect's parameters as prefix + name (letter case ignored, first entry wins).
// Float and integer readers let the conversion error of a non-numeric value pass.
class TParamReader {
public:
    TParamReader(const TParameters& list, std::string_view prefix) : list_(list), prefix_(prefix) {}
    bool Float(const char* name, float& out) const;
    bool Int(const char* name, int32_t& out) const;
    bool Hex(const char* name, uint32_t& out) const;
    bool Text(const char* name, std::string& out) const;

private:
    const TParameters& list_;
    std::string prefix_;
};

class TEffect {
public:
    explicit TEffect(const char* name = "Empty") : Name(name) {}
    virtual ~TEffect() = default;
    TEffect(const TEffect&) = delete;
    TEffect& operator=(const TEffect&) = delete;

    // Registry name ("Basic", "PIP", ...); "Empty" for the base class.
    const char* const Name;
    // Set by the parameter operations: the parameters were complete. The apply operations do
    // nothing while false.
    bool VideoActive = false;
    bool AudioActive = false;
    // Per class: the incoming picture must first be brought to the output size (the editor
    // does it between effects).
    bool NeedsFullFrame = true;
    // Per class: the effect reads the incoming picture (false: it replaces it).
    bool ReadsInput = true;
    // Per call (set by Apply): the picture handed in must stay valid after this effect.
    bool KeepInput = true;
    // Per call: the output frame size of this step.
    int32_t OutputWidth = 0;
    int32_t OutputHeight = 0;

    // A freshly constructed effect of the same class, parameters not set.
    virtual std::unique_ptr<TEffect> NewInstance() const;
    // Reads the video parameters under prefix; sets VideoActive and returns it.
    virtual bool SetVideoParameters(const TParameters& list, std::string_view prefix);
    // Same for audio and AudioActive.
    virtual bool SetAudioParameters(const TParameters& list, std::string_view prefix);
    // Changes picture in place.
    virtual void ApplyVideo(TEffectSources& sources, TImg& picture);
    // Changes wave in place.
    virtual void ApplyAudio(TEffectSources& sources, TWave& wave);

    // Stores the per-call fields, then runs ApplyVideo.
    void Apply(TEffectSources& sources, TImg& picture, bool keep_input, int32_t width,
               int32_t height);

    // Puts the picture of camera index into picture: the source's current frame, else the
    // current video stack's layer index, else black. With resample the found frame is scaled
    // into picture's present size; without, picture becomes a copy of it with the output size
    // as display size (or a black output-size picture when nothing is found).
    void GetSourceFrame(TEffectSources& sources, int32_t index, TImg& picture, bool resample) const;
};

// An owning, ordered list of effects (the prototype catalogue).
class TEffects {
public:
    TEffects() = default;
    TEffects(const TEffects&) = delete;
    TEffects& operator=(const TEffects&) = delete;

    // Appends and takes ownership. A null effect or a second effect with the same name is a
    // programming error and throws std::logic_error.
    void Add(std::unique_ptr<TEffect> effect);
    // NewInstance of the first effect, in list order, whose name is a prefix of value (letter
    // case ignored); null when none is.
    std::unique_ptr<TEffect> CreateByName(std::string_view value) const;

    size_t Count() const { return items_.size(); }
    TEffect* operator[](size_t i) const { return items_[i].get(); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TEffect>> items_;
};

// A non-owning list of effects.
using TPEffects = std::vector<TEffect*>;
