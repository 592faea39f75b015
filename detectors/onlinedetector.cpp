/*
 * Makes the online composite detector; the caller owns it through its base class.
 */
#include "detectors/briskdetector.h"
#include "detectors/detectorkinds.h"

std::unique_ptr<TComplexDetector> CreateOnlineDetector()
{
    return std::make_unique<TBriskDetectorDemo>();
}
