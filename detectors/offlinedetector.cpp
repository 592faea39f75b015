/*
 * Makes the offline composite detector; the caller owns it through its base class.
 */
#include "detectors/complexdetectordoz.h"
#include "detectors/detectorkinds.h"

std::unique_ptr<TComplexDetector> CreateOfflineDetector()
{
    return std::make_unique<TComplexDetectorDOZ>();
}
