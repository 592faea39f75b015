/*
 * Builds the pair of camera 1 detectors and passes them a slide sink, either one given directly or
 * the program-wide one, which a mutex guards and the constructor reads once.
 */
#include "detectors/complexdetectordoz.h"

#include <memory>
#include <mutex>
#include <utility>

namespace {
std::mutex program_sink_lock;
TSlideSink& ProgramSink()
{
    static TSlideSink sink;
    return sink;
}
}  // namespace

TComplexDetectorDOZ::TComplexDetectorDOZ()
{
    AddDetector(std::make_unique<TDetectorDOZ>(TDetectorDOZ::roleLocalization), 1);
    AddDetector(std::make_unique<TDetectorDOZ>(TDetectorDOZ::rolePresentation), 1);
    std::lock_guard<std::mutex> lock(program_sink_lock);
    if (ProgramSink())
        SetSlideQueue(ProgramSink());
}

void TComplexDetectorDOZ::SetSlideQueue(TSlideSink sink)
{
    // Both roles receive the sink; the cast passes over detectors of another kind.
    for (TDetectorDesc& desc : Descs)
        if (auto* doz = dynamic_cast<TDetectorDOZ*>(desc.Detector.get()))
            doz->SetSlideSink(sink);
}

void TComplexDetectorDOZ::SetProgramSlideQueue(TSlideSink sink)
{
    std::lock_guard<std::mutex> lock(program_sink_lock);
    ProgramSink() = std::move(sink);
}
