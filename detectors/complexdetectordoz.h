#pragma once
// TComplexDetectorDOZ: the composite detector of the offline kind: two position and
// presentation detectors on camera 1, the first in the localisation role, the second in the
// presentation role.

#include "detectors/complexdetector.h"
#include "detectors/detectordoz.h"

class TComplexDetectorDOZ : public TComplexDetector {
public:
    TComplexDetectorDOZ();

    // Hands new slides to sink from now on (empty: none are kept). Call it before Init, never
    // while the detectors run.
    void SetSlideQueue(TSlideSink sink);
    template <class Queue>
    void SetSlideQueue(Queue& queue) { SetSlideQueue(SlideSinkOf(queue)); }
};
