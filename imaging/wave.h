#pragma once
// A chunk of PCM audio: signed 16-bit little-endian samples, channels interleaved; one
// sample frame is 2 x Channels bytes. Wave memory never comes from the block pool.

#include <cstdint>

class TWave {
public:
    bool Owned = false;       // Data is freed by this object
    uint8_t* Data = nullptr;  // the samples
    int32_t Channels = 0;
    int32_t SampleRate = 0;   // sample frames per second
    int32_t Size = 0;         // bytes in Data

    TWave() = default;
    // Empty, with that format (a silent chunk of known format).
    TWave(int channels, int sample_rate);
    // Assign (channels, sample_rate, size_bytes, data, copy).
    TWave(int channels, int sample_rate, int size_bytes, uint8_t* data, bool copy);
    ~TWave();
    TWave(const TWave&) = delete;
    TWave& operator=(const TWave&) = delete;
    // Takes over other's fields and ownership; other becomes empty.
    TWave(TWave&& other) noexcept;
    TWave& operator=(TWave&& other) noexcept;

    // Release, then: with copy, a new array of size_bytes bytes filled from data (nothing is
    // copied for 0) that this object owns; without copy, data is pointed at as it is and
    // stays the caller's (it must outlive this object or the next Assign/Release).
    void Assign(int channels, int sample_rate, int size_bytes, uint8_t* data, bool copy);
    // A deep copy of other's samples and format.
    void CopyFrom(const TWave& other);
    // Frees owned data; every field becomes zero.
    void Release();
    // Frees owned data; Data, Size and Owned become zero, Channels and SampleRate stay.
    void ReleaseData();

    int SampleFrames() const { return Channels > 0 ? Size / (2 * Channels) : 0; }
};
