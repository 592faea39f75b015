#pragma once
// TComplexDetector: the composite detector the real-time editor owns. It owns several
// detectors, each watching one camera and each with a worker thread of its own, hands them
// the newest frame of their camera at every step and gathers their events in itself, each
// tagged with the parameter "Camera".
//
// With a queue length of 0 (Init) the detectors run inside Step on the caller's thread and
// the events of frame T are here when Step(T) returns. Threaded, the events of a frame are
// here at the first Step after its worker finished it; with a queue of n the frame of
// T - n x step is always finished by the end of Step(T), because Enqueue waits for room.
// Dropping when full (a live run), Enqueue never waits and that promise no longer holds.
//
// All operations run on the editor's thread. Destruction stops every thread and joins it
// before its detector goes; no frame is read after Stop returns.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detectors/detector.h"
#include "detectors/detectorthread.h"
#include "events/impexp.h"

class TExtendedSources;

class TComplexDetector : public TImpExp {
public:
    struct TDetectorDesc {
        std::unique_ptr<TDetector> Detector;
        std::int32_t Camera = 0;
        std::unique_ptr<TDetectorThread> Thread;
    };

    TComplexDetector() = default;
    ~TComplexDetector() override;

    // Takes the detector, makes and starts its thread (idle, limit 0) and appends it.
    void AddDetector(std::unique_ptr<TDetector> detector, std::int32_t camera);
    // Gives every detector named exactly name a copy of parameters as its configuration.
    // camera is not used: the name alone chooses.
    void SetDetectorParameters(const std::string& name, std::int32_t camera,
                               const TParameters& parameters);
    // Waits until no detector works on a frame and drops the queued ones.
    void Stop();
    // Before a run: Stop, forget the gathered events, queue limit n = min(requested, the
    // sources' ring depth) on every thread, Reset every detector. Returns n > 0 (threaded).
    // What a Reset reports is gathered at the first Step in either case, also for a
    // detector whose camera shows no frame.
    virtual bool Init(TExtendedSources& sources, int requested);
    // Feeds each detector the newest frame of its camera (none: it skips this step), then
    // gathers what each has found, with "Camera" appended.
    virtual void Step(std::int32_t time_ms, TExtendedSources& sources);
    // A skipped step: no frame is fed, what the detectors found is gathered.
    void SkipStep();
    // Every thread drops its oldest waiting frame rather than make Step wait (kept over Init).
    void SetDropWhenFull(bool drop);
    // Frames dropped by every thread since Init.
    std::int64_t Dropped() const;

    // At the end of a run: waits until every queued frame has been processed and gathers
    // the events, as the second half of Step does.
    void Finish();

    bool IsThreaded() const { return Threaded; }
    int GetRequestedQueueLength() const { return RequestedQueueLength; }
    const std::vector<TDetectorDesc>& Detectors() const { return Descs; }

protected:
    std::vector<TDetectorDesc> Descs;

private:
    void Gather();

    TImpExp Scratch;
    bool Threaded = false;
    int RequestedQueueLength = 0;
};
