#pragma once
// The frame-buffer pool interface and the process-wide pool pointer.

#include <cstddef>

// A pool of large memory blocks. Implementations recycle blocks by exact byte count, so
// that the same few frame sizes, allocated and freed every output step, stop reaching the
// system once the pool is warm. All three operations may be called from any thread.
class TCustomMM {
public:
    virtual ~TCustomMM() = default;
    // A block of exactly `bytes` bytes; its contents are undefined (a recycled block still
    // holds what it held). Throws std::bad_alloc when the system has no memory left.
    virtual void* Alloc(size_t bytes) = 0;
    // Gives a block from Alloc back to the pool (not to the system). A pointer the pool did
    // not hand out is ignored.
    virtual void Free(void* block) = 0;
    // Returns every idle block to the system; blocks in use stay valid.
    virtual void Purge() = 0;
};

// The program-wide pool, or null. While it is null, images allocate plain arrays. It is set
// before the first frame is allocated and cleared after the last pooled frame is released
// (the main window owns the pool for its whole life); a pool clears it when it is destroyed.
extern TCustomMM* GlobalMM;
