#pragma once
// Opening a media file for the probe and frame commands: on one named backend, or on the
// backends in the device list's order.

#include <memory>
#include <string>

#include "media/avfile.h"

namespace cli {

// The backend names --backend accepts.
inline constexpr const char* kBackendNames = "avi|bmp|ffmpeg";
inline constexpr const char* kBackendHelp =
    "backend to use: avi, bmp or ffmpeg; without it the backends are tried in the device "
    "list's order (AVI, bitmap sequence, FFmpeg)";

// Opens path for reading with the streams asked for. With a backend name the file is opened
// on that backend alone and its error is thrown; without one the first backend in device
// order that reads a stream is taken (a backend without video is kept aside while video is
// wanted). Throws cli::UsageError for an unknown backend name and std::runtime_error naming
// the file when nothing opens it.
std::unique_ptr<TAVFile> OpenMedia(const std::string& path, int streams, const std::string& backend);

}  // namespace cli
