#pragma once
// What the real-time editor needs of its detectors: one composite detector, created at
// Initialize, configured from the document's "Detector" events, started before a run and
// stepped once per editing step in the mode "RT + Detectors". The editor calls it from its
// own thread only; whatever threads the detectors run stay behind this interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "events/events.h"

class TExtendedSources;
class TImg;
class TImpExp;

class TDetectorHookup {
public:
    virtual ~TDetectorHookup() = default;

    // Where new slides of a presentation detector go (the output window's strip), for the
    // composite detectors made from now on; empty: nowhere. Slides come from the detectors'
    // threads.
    using TSlideSink = std::function<void(std::unique_ptr<TImg> slide)>;
    virtual void SetSlideSink(TSlideSink sink) { (void)sink; }
    // Drops the composite detector held and makes a new one: the online kind when online is
    // set, the offline kind otherwise.
    virtual void Create(bool online) = 0;
    // Replaces the parameter list of every detector called name.
    virtual void SetDetectorParameters(const std::string& name, const TParameters& parameters) = 0;
    // Before a run (Initialize and Reset): stops the detectors, forgets gathered events and
    // lets them look at most queue_length frames behind the newest.
    virtual void Start(TExtendedSources& sources, int queue_length) = 0;
    virtual void Stop() = 0;
    // Hands the newest frames of time_ms to the detectors.
    virtual void Step(int time_ms, TExtendedSources& sources) = 0;
    // A step the editor skips: the detectors are handed no frame, but what they found so far
    // is gathered (and the sound, which runs on, is still listened to).
    virtual void SkipStep(int time_ms, TExtendedSources& sources) = 0;
    // In a live run the editor must never wait for its detectors: a full queue drops its
    // oldest waiting frame instead, counted by DroppedFrames (since the last Start).
    virtual void SetDropWhenFull(bool drop) { (void)drop; }
    virtual std::int64_t DroppedFrames() const { return 0; }
    // Moves every event gathered so far into target (by type name, with time and parameters)
    // and forgets them.
    virtual void MoveEventsTo(TImpExp& target) = 0;
};

// A hook-up without detectors: it is created, configured, started and stepped like any other
// and never finds an event.
class TNoDetectors : public TDetectorHookup {
public:
    void Create(bool) override {}
    void SetDetectorParameters(const std::string&, const TParameters&) override {}
    void Start(TExtendedSources&, int) override {}
    void Stop() override {}
    void Step(int, TExtendedSources&) override {}
    void SkipStep(int, TExtendedSources&) override {}
    void MoveEventsTo(TImpExp&) override {}
};
