#pragma once
// The shot model as a CMX 3600 EDL: one event a shot at the timeline's frame rate (drop frame
// at 29.97 and 59.94 where the settings say so), one reel per camera ("CAM1", ...) or "AX"
// reels named by their clips, fades to and from black as dissolves, the sound as one event
// on both audio channels, what the format cannot hold as comments.

#include <cstdint>
#include <string>

#include "editor/shotmodel.h"

std::string WriteEdl(const TShotModel& model);

// "hh:mm:ss:ff" at fps frames a second, non-drop.
std::string EdlTimecode(int64_t frame, int fps);
// "hh:mm:ss:ff", or "hh:mm:ss;ff" in drop frame, of a frame at that rate.
std::string EdlTimecode(int64_t frame, const TShotModel::TRate& rate);
