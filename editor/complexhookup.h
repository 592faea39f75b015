#pragma once
// The real-time editor's detector hook-up on a composite detector (detectors/): the online
// flag chooses its kind (detectors/detectorkinds.h); Start is its Init, Step its Step, and
// the events it gathered are moved out by type name.
//
// Worker threads never call a window: texts they post (platform/message.h) are shown on the
// editor's thread at every Start and Step.

#include <functional>
#include <memory>
#include <string>

#include "editor/detectorhookup.h"

class TComplexDetector;
class TImpExp;
class TVoiceDetector;

class TComplexDetectorHookup : public TDetectorHookup {
public:
    // Makes the composite detector of a kind (online or not).
    using TFactory = std::function<std::unique_ptr<TComplexDetector>(bool online)>;

    // factory: none gives the kinds of detectors/detectorkinds.h.
    explicit TComplexDetectorHookup(TFactory factory = {});
    ~TComplexDetectorHookup() override;

    void SetSlideSink(TSlideSink sink) override { SlideSink = std::move(sink); }
    void Create(bool online) override;
    // The camera passed on is the parameters' "Camera" (0 when there is none).
    void SetDetectorParameters(const std::string& name, const TParameters& parameters) override;
    void Start(TExtendedSources& sources, int queue_length) override;
    void Stop() override;
    void Step(int time_ms, TExtendedSources& sources) override;
    void SkipStep(int time_ms, TExtendedSources& sources) override;
    // Kept for the composite detectors made by later Creates.
    void SetDropWhenFull(bool drop) override;
    std::int64_t DroppedFrames() const override;
    // Events of equal time go in camera order, after those of target with the same time and
    // camera.
    void MoveEventsTo(TImpExp& target) override;

    // At the end of a run: every queued frame processed and its events gathered.
    void Finish();

    // The composite detector made by the last Create; null before.
    TComplexDetector* Detector() const { return Composite.get(); }

private:
    // The voice detector's share of a step, and the workers' texts shown.
    void ListenAndDeliver(int time_ms, TExtendedSources& sources);

    TFactory Factory;
    TSlideSink SlideSink;
    bool DropWhenFull = false;
    std::unique_ptr<TComplexDetector> Composite;
    // Speaking turns from the sources' sound, beside the picture detectors of either kind.
    std::unique_ptr<TVoiceDetector> Voice;
};

// Configures hookup from the document's "Detector" events, in document order: each that has
// a text "Name" and an integer "Camera" (others are skipped) gives the detectors of that name
// all its parameters, after a "Config" without a folder part has had the folder of
// document_path put in front of it (in the event itself).
void ConfigureDetectors(TDetectorHookup& hookup, TImpExp& document, const std::string& document_path);
