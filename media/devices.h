#pragma once
// The device list: the file backends by number, the order in which a media file is tried on
// them, and opening a file with the first backend that takes it.
//
// Kinds: 0 AVI and WAV files (TAVIFile), 1 bitmap sequences (TBMPFile), 2 anything FFmpeg
// reads (TFFFile); 3 to 9 are free. Cameras are not in the list (TCAMFile, media/camfile.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/avfile.h"

struct TAVFileDevice {
    int32_t Kind;
    std::string Description;
};
using TAVFileDeviceList = std::vector<TAVFileDevice>;

// Number of slots in the priority table (and of backend kinds).
constexpr int kDeviceSlots = 10;

// A new, closed backend of that kind; null for a kind no backend has.
std::unique_ptr<TAVFile> CreateBackend(int kind);

// Every kind from 0 to 9 that CreateBackend makes, with its backend's description.
TAVFileDeviceList ListDevices();

// The priority table: slot 0 is tried first; each slot holds a kind or -1. Until it is first
// changed it is the identity (slot i holds kind i).
//
// Moves kind to slot: its old slot becomes -1 and, when 0 <= slot < 10, the kind replaces
// whatever that slot held (so a slot outside 0 to 9 takes the kind out of the order).
// Returns the kind's old slot, 10 when it had none.
int SetDevicePriority(int kind, int slot);
// The slot holding kind, or -1.
int GetDevicePriority(int kind);

// Opens path for reading with the streams asked for (TAVFile::StreamVideo, StreamAudio) on
// the backends in slot order, none of them raising. The first backend that ends up reading
// at least one stream is returned, except that while both streams were asked for, a backend
// without video is only kept aside (the first one) and the search goes on; it is returned
// when no later backend takes the file. Null when none opened it. Backends not returned are
// destroyed. refusal, when given, receives the first refusal a backend explained (such as a
// picture too large), or nothing. failure, when given, receives why nothing opened the file:
// the system's reason for a file that is missing or no plain file, else the last backend's.
std::unique_ptr<TAVFile> OpenMediaFile(const std::string& path, int streams,
                                       std::string* refusal = nullptr,
                                       std::string* failure = nullptr);
