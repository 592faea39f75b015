/*
 * Drives a set of detectors, either on the caller's thread or through their workers, and merges
 * their findings into this container. Init picks the mode; Step, SkipStep and Finish all end in
 * Gather, which reads from the threads or straight from the detectors accordingly. Detectors must
 * be added before Init, which gives their threads the queue limit.
 */
#include "detectors/complexdetector.h"

#include <algorithm>

#include "media/sources.h"

TComplexDetector::~TComplexDetector()
{
    Stop();
    for (TDetectorDesc& desc : Descs) {
        // The worker holds a plain reference to the detector, so it must have ended before the
        // detector is destroyed.
        desc.Thread->Terminate();
        desc.Thread->WaitFor();
        desc.Thread.reset();
        desc.Detector.reset();
    }
}

void TComplexDetector::AddDetector(std::unique_ptr<TDetector> detector, std::int32_t camera)
{
    TDetectorDesc desc;
    desc.Thread = std::make_unique<TDetectorThread>(*detector);
    // Moving the pointer leaves the detector at its address, so the thread's reference stays good.
    desc.Detector = std::move(detector);
    desc.Camera = camera;
    desc.Thread->Start();
    Descs.push_back(std::move(desc));
}

void TComplexDetector::SetDetectorParameters(const std::string& name, std::int32_t,
                                             const TParameters& parameters)
{
    for (TDetectorDesc& desc : Descs)
        if (desc.Detector->Name == name)
            desc.Detector->Parameters = parameters;
}

void TComplexDetector::Stop()
{
    for (TDetectorDesc& desc : Descs)
        desc.Thread->Clear();
}

bool TComplexDetector::Init(TExtendedSources& sources, int requested)
{
    Stop();
    events.clear();
    types.clear();
    RequestedQueueLength = requested;
    // Queued frames stay in the ring, so the queue may not outgrow it: requested 5 with depth 3
    // gives 3, and -1 gives 0, which means unthreaded.
    const int length = std::max(0, std::min(requested, sources.GetDepth()));
    Threaded = length > 0;
    for (TDetectorDesc& desc : Descs) {
        // This waits for the worker to go idle, so Reset does not run beside ProcessFrame.
        desc.Thread->SetQueueLength(length);
        desc.Detector->Reset();
        if (Threaded)
            desc.Thread->MoveDetectorEvents();
    }
    return Threaded;
}

void TComplexDetector::Step(std::int32_t time_ms, TExtendedSources& sources)
{
    for (TDetectorDesc& desc : Descs) {
        const TImg* frame = sources.GetRecentImage(desc.Camera, 0);
        if (!frame)
            continue;
        if (Threaded)
            desc.Thread->Enqueue(time_ms, frame);
        else
            desc.Detector->ProcessFrame(time_ms, *frame);
    }
    Gather();
}

void TComplexDetector::SkipStep()
{
    Gather();
}

void TComplexDetector::SetDropWhenFull(bool drop)
{
    for (TDetectorDesc& desc : Descs)
        desc.Thread->SetDropWhenFull(drop);
}

std::int64_t TComplexDetector::Dropped() const
{
    std::int64_t dropped = 0;
    for (const TDetectorDesc& desc : Descs)
        dropped += desc.Thread->GetDropped();
    return dropped;
}

void TComplexDetector::Finish()
{
    if (Threaded)
        for (TDetectorDesc& desc : Descs)
            desc.Thread->WaitIdle();
    Gather();
}

void TComplexDetector::Gather()
{
    const std::string camera_name = "Camera";
    for (TDetectorDesc& desc : Descs) {
        // Scratch holds one detector's events at a time, so the camera tag below goes to these
        // alone.
        Scratch.events.clear();
        Scratch.types.clear();
        if (Threaded)
            desc.Thread->CollectEvents(Scratch);
        else
            desc.Detector->MoveEventsTo(Scratch);
        const std::string camera = std::to_string(desc.Camera);
        for (auto& event : Scratch.events)
            event->Parameters.push_back({camera_name, camera});
        AppendEvents(*this, Scratch);
    }
}
