/*
 * Manages a block of sample bytes that is either a new[] array belonging to the wave or memory
 * borrowed from elsewhere, with Owned deciding whether it is deleted. Assign, move assignment and
 * the destructor all go through Release first.
 */
#include "imaging/wave.h"

#include <cstring>
#include <utility>

TWave::TWave(int channels, int sample_rate) : Channels(channels), SampleRate(sample_rate) {}

TWave::TWave(int channels, int sample_rate, int size_bytes, uint8_t* data, bool copy)
{
    Assign(channels, sample_rate, size_bytes, data, copy);
}

TWave::~TWave()
{
    Release();
}

TWave::TWave(TWave&& other) noexcept
    : Owned(other.Owned), Data(other.Data), Channels(other.Channels),
      SampleRate(other.SampleRate), Size(other.Size)
{
    // Emptying other keeps its destructor from deleting the buffer this wave now holds.
    other.Owned = false;
    other.Data = nullptr;
    other.Channels = other.SampleRate = other.Size = 0;
}

TWave& TWave::operator=(TWave&& other) noexcept
{
    if (this != &other) {
        // After Release the fields here are zero, so the swaps leave other empty.
        Release();
        std::swap(Owned, other.Owned);
        std::swap(Data, other.Data);
        std::swap(Channels, other.Channels);
        std::swap(SampleRate, other.SampleRate);
        std::swap(Size, other.Size);
    }
    return *this;
}

void TWave::Assign(int channels, int sample_rate, int size_bytes, uint8_t* data, bool copy)
{
    // The old buffer goes before data is read, so data must not point into it.
    Release();
    if (size_bytes < 0)
        size_bytes = 0;
    if (copy) {
        uint8_t* copied = size_bytes > 0 ? new uint8_t[size_t(size_bytes)] : nullptr;
        if (size_bytes > 0 && data != nullptr)
            std::memcpy(copied, data, size_t(size_bytes));
        Data = copied;
    } else {
        Data = data;
    }
    Channels = channels;
    SampleRate = sample_rate;
    Size = size_bytes;
    Owned = copy;
}

void TWave::CopyFrom(const TWave& other)
{
    // Without this check, Assign would free the very bytes it is about to copy.
    if (this == &other)
        return;
    Assign(other.Channels, other.SampleRate, other.Size, other.Data, true);
}

void TWave::Release()
{
    ReleaseData();
    Channels = 0;
    SampleRate = 0;
}

// Drops only the samples; Channels and SampleRate survive.
void TWave::ReleaseData()
{
    if (Owned)
        delete[] Data;
    Data = nullptr;
    Size = 0;
    Owned = false;
}
