#pragma once
// The two kinds of composite detector that the real-time editor chooses between by its online
// flag. Each is made by a function of its own unit, so that each kind is built and replaced
// without touching the other or the editor:
//
//   CreateOnlineDetector   detectors/onlinedetector.cpp    the face and slide-change
//                                                          detectors (TBriskDetectorDemo)
//   CreateOfflineDetector  detectors/offlinedetector.cpp   the position and presentation
//                                                          detectors (TComplexDetectorDOZ);
//                                                          an empty composite detector until
//                                                          that unit returns its own
//
// Either returns a composite detector whose detectors and threads are made and started, idle
// with a queue limit of 0 (TComplexDetector::AddDetector), ready for Init. Called on the
// editor's thread.

#include <memory>

class TComplexDetector;

std::unique_ptr<TComplexDetector> CreateOnlineDetector();
std::unique_ptr<TComplexDetector> CreateOfflineDetector();
