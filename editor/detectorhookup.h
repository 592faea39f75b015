#pragma once
// What the real-time editor needs of its detectors: one composite detector, created at
// Initialize, configured from the document's "Detector" events, started before a run and
// stepped once per editing step in the mode "RT + Detectors". The editor calls it from its
// own thread only; whatever threads the detectors run stay behind this interface.

#include <memory>
#include <string>

#include "events/events.h"

class TExtendedSources;
class TImpExp;

class TDetectorHookup {
public:
    virtual ~TDetectorHookup() = default;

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
    void MoveEventsTo(TImpExp&) override {}
};
