#pragma once
// Plays 16-bit PCM through SDL2's default output while the editor runs in real time. Each
// open device keeps 32 buffers of 1/32 second queued, refilled from its source whenever the
// device reports one done, so playback runs at most one second ahead. Devices are paused and
// filled first, then started together.
//
// Threads: every call comes from the thread that owns the player. The device plays on SDL's
// own audio thread, which reports each finished buffer by posting message 957 (WomDone) with
// the device's handle to the player's message target; the owner hands the messages it gets
// back to OnBufferDone on its own thread. The target must outlive the open devices (CloseAll).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TAudioPlayer {
public:
    // A posted message as the sound device sends it: Msg, the device handle in WParam and the
    // buffer in LParam.
    struct TMessage {
        unsigned Msg = 0;
        std::uintptr_t WParam = 0;
        std::intptr_t LParam = 0;
    };
    // The message number of a finished buffer.
    static constexpr unsigned WomDone = 957;
    static constexpr int BufferCount = 32;

    // Who receives the device messages. Post is called on the sound device's thread: it must
    // be safe from any thread, must not block for long and must not call into the player.
    class TMessageTarget {
    public:
        virtual ~TMessageTarget() = default;
        virtual void Post(const TMessage& message) = 0;
    };

    // What a device plays. Data is asked for only while GetPosition() < GetLength(); GetData
    // returns the next chunk of PCM bytes (valid until the next call) and its byte count in
    // bytes, 0 when there is none.
    class TAudioSource {
    public:
        virtual ~TAudioSource() = default;
        virtual unsigned GetPosition() = 0;
        virtual unsigned GetLength() = 0;
        virtual const std::uint8_t* GetData(unsigned& bytes) = 0;
    };

    struct TFormat {
        int SamplesPerSecond = 0;
        int Channels = 0;
        int BitsPerSample = 0;
        int BlockAlign = 0;      // bytes of one sample frame
        int BytesPerSecond = 0;
    };

    // One open device.
    struct TAudioInfo {
        struct THeader {
            std::vector<std::uint8_t> Data;
            bool Queued = false;  // held by the device; false: done
        };
        std::uintptr_t Handle = 0;  // unique for the player's life, the WParam of its messages
        TFormat Format;
        std::array<THeader, BufferCount> Headers;
        const std::uint8_t* PendingData = nullptr;
        unsigned PendingBytes = 0;
        int CurrentHeader = 0;
        int QueuedBuffers = 0;
        TAudioSource* Source = nullptr;  // not owned
        bool Playing = true;
        bool Primed = false;

        // Shared with the device's thread, under Lock: the Queued flags, PlayHeader and
        // PlayOffset.
        std::uint32_t Device = 0;  // the SDL device
        TMessageTarget* Target = nullptr;
        std::mutex Lock;
        int PlayHeader = 0;      // the oldest queued header, the one playing
        std::size_t PlayOffset = 0;
        std::atomic<std::uint64_t> PlayedBytes{0};  // bytes of buffers handed to the device
        std::atomic<std::uint64_t> StarvedBytes{0};  // silence with nothing queued, the end's too
    };

    // target receives the device messages; it may be null when nobody is to hear of them
    // (the buffers then play once and are not refilled).
    explicit TAudioPlayer(TMessageTarget* target);
    ~TAudioPlayer();
    TAudioPlayer(const TAudioPlayer&) = delete;
    TAudioPlayer& operator=(const TAudioPlayer&) = delete;

    // Opens SDL's default output paused with that format and 32 buffers of block size x
    // trunc(bytes per second / 32 / block size) bytes. Returns the device's index, or -1 when
    // the format is not PCM of 8 or 16 bits or no device opens (LastError says why).
    int OpenDevice(int samples_per_second, int channels, int bits_per_sample, TAudioSource* source);
    // Pauses and fills every device with a source that is not yet primed.
    void Prime();
    // Prime, then starts every device with a source, all in one pass.
    void Start();
    // Handles message 957 only: the device it names, while playing, has one buffer fewer
    // queued and is refilled. A handle no device has is handled and changes nothing.
    bool OnBufferDone(const TMessage& message);
    // Stops and closes every device and frees its buffers; the list becomes empty.
    void CloseAll();

    int Count() const { return static_cast<int>(Devices.size()); }
    int QueuedBuffers(int index) const { return Devices.at(index)->QueuedBuffers; }
    const TAudioInfo& Info(int index) const { return *Devices.at(index); }
    // Buffers the device holds right now (played out when 0), counted under its lock.
    int HeldBuffers(int index) const;
    // Sample frames the device has played of the buffers it was given.
    std::uint64_t PlayedFrames(int index) const;
    // Why the last OpenDevice failed.
    const char* LastError() const { return Error.c_str(); }

private:
    void FillBuffers(TAudioInfo& info);
    static int CountHeld(TAudioInfo& info);
    static void Play(void* user, std::uint8_t* stream, int length);

    TMessageTarget* Target;
    std::vector<std::unique_ptr<TAudioInfo>> Devices;
    std::uintptr_t NextHandle = 1;
    bool AudioStarted = false;  // SDL's audio subsystem, started by the first OpenDevice
    std::string Error;
};
