#pragma once
// The recycling block pool behind the frame buffers.

#include <cstdint>
#include <mutex>
#include <vector>

#include "imaging/custommm.h"

// Recycles blocks by exact byte count under one lock. Blocks freed to the pool stay
// allocated until Purge or destruction.
class TWindowsMM : public TCustomMM {
public:
    struct TBlock {
        void* Pointer;
        int32_t Size;
    };

    TWindowsMM();
    // Shows the warning "Unallocated memory!" when blocks are still in use, then returns every
    // block of both lists to the system (blocks still in use become invalid). Clears
    // GlobalMM when it points to this pool.
    ~TWindowsMM() override;
    TWindowsMM(const TWindowsMM&) = delete;
    TWindowsMM& operator=(const TWindowsMM&) = delete;

    // The first idle block of exactly `bytes` bytes (moved to the in-use list), else a new
    // block from the system.
    void* Alloc(size_t bytes) override;
    // Moves the block to the idle list; a pointer not in use is ignored.
    void Free(void* block) override;
    void Purge() override;

    // Counts for tests and benchmarks, taken under the lock.
    size_t IdleCount() const;
    size_t InUseCount() const;

private:
    mutable std::mutex CriticalSection;
    std::vector<TBlock> Idle;
    std::vector<TBlock> InUse;
};
