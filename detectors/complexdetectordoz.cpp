/*
 * Sets up two detectors on one camera, split by role, and passes them the slide sink.
 */
#include "detectors/complexdetectordoz.h"

#include <memory>
#include <utility>

TComplexDetectorDOZ::TComplexDetectorDOZ()
{
    AddDetector(std::make_unique<TDetectorDOZ>(TDetectorDOZ::roleLocalization), 1);
    AddDetector(std::make_unique<TDetectorDOZ>(TDetectorDOZ::rolePresentation), 1);
}

void TComplexDetectorDOZ::SetSlideQueue(TSlideSink sink)
{
    // Each detector gets its own copy of the sink.
    for (TDetectorDesc& desc : Descs)
        if (auto* doz = dynamic_cast<TDetectorDOZ*>(desc.Detector.get()))
            doz->SetSlideSink(sink);
}
