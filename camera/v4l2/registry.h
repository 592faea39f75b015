#pragma once
// The library's cameras by index, behind the C exports; tests add capture sources of their
// own through it.

#include <memory>

#include "camera/v4l2/capture.h"

namespace v4l2cam {

// Registers camera under index, replacing (and stopping) any camera there.
void AddCameraSource(int index, std::unique_ptr<TCaptureSource> source, const std::string& name);

}  // namespace v4l2cam
