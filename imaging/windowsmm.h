#pragma once
// The recycling block pool behind the frame buffers.

#include <cstdint>
#include <mutex>
#include <vector>

#include "imaging/custommm.h"

// Recycles blocks by exact byte count under one lock. Blocks freed to the pool stay
// allocated until Purge or destruction, up to an idle budget: the few frame sizes of the
// steady state are handed out again long before they could age out, while one-off sizes
// (zoom ramps make a new size every step) would otherwise pile up without end.
class TWindowsMM : public TCustomMM {
public:
    struct TBlock {
        void* Pointer;
        int32_t Size;
    };

    // What the idle list may hold by default: far above the idle frames of a steady state.
    static constexpr size_t kDefaultIdleBytes = size_t(256) << 20;
    static constexpr size_t kDefaultIdleBlocks = 256;

    // idle_bytes and idle_blocks bound the idle list; 0 keeps nothing idle.
    explicit TWindowsMM(size_t idle_bytes = kDefaultIdleBytes, size_t idle_blocks = kDefaultIdleBlocks);
    // Shows the warning "Unallocated memory!" when blocks are still in use, then returns every
    // block of both lists to the system (blocks still in use become invalid). Clears
    // GlobalMM when it points to this pool.
    ~TWindowsMM() override;
    TWindowsMM(const TWindowsMM&) = delete;
    TWindowsMM& operator=(const TWindowsMM&) = delete;

    // The first idle block of exactly `bytes` bytes (moved to the in-use list), else a new
    // block from the system.
    void* Alloc(size_t bytes) override;
    // Moves the block to the end of the idle list; a pointer not in use is ignored. While the
    // idle list then holds more than its budget, its oldest blocks (at the front: idle longest)
    // go back to the system.
    void Free(void* block) override;
    void Purge() override;

    // Counts for tests and benchmarks, taken under the lock.
    size_t IdleCount() const;
    size_t IdleBytes() const;
    size_t InUseCount() const;
    // Blocks taken from the system so far (not counting those handed out again).
    size_t SystemAllocations() const;

private:
    const size_t MaxIdleBytes;
    const size_t MaxIdleBlocks;
    mutable std::mutex CriticalSection;
    std::vector<TBlock> Idle;
    std::vector<TBlock> InUse;
    size_t IdleTotal = 0;  // bytes of the idle list
    size_t Taken = 0;
};
