/*
 * Hands out memory blocks and keeps freed ones for reuse by exact size. Alloc moves a block from
 * the idle list to the in-use list or takes a new one from the system; Free moves it back. Freed
 * blocks join the idle list at its end, so the oldest sit at the front and trimming starts there.
 * Alloc, Free and Purge keep IdleTotal equal to the summed sizes of the idle list, and the lists
 * and counters are touched only under CriticalSection.
 */
#include "imaging/windowsmm.h"

#include <algorithm>
#include <new>

#include "platform/message.h"

namespace {
// Blocks are cache-line aligned so that pixel loops may use wide loads.
constexpr std::align_val_t kBlockAlignment{64};

void* SystemAlloc(size_t bytes)
{
    // The pool still records size 0 for such a block, so it is reused only for another request of
    // 0 bytes.
    return ::operator new(bytes == 0 ? 1 : bytes, kBlockAlignment);
}

void SystemFree(void* block)
{
    ::operator delete(block, kBlockAlignment);
}
}  // namespace

TWindowsMM::TWindowsMM(size_t idle_bytes, size_t idle_blocks)
    : MaxIdleBytes(idle_bytes), MaxIdleBlocks(idle_blocks)
{
}

TWindowsMM::~TWindowsMM()
{
    if (GlobalMM == this)
        GlobalMM = nullptr;
    bool in_use;
    {
        // The lock is let go before the message: std::mutex is not recursive, so a Free on this
        // thread while the message shows would deadlock.
        std::lock_guard<std::mutex> lock(CriticalSection);
        in_use = !InUse.empty();
    }
    if (in_use)
        platform::ShowMessage("Unallocated memory!");
    std::lock_guard<std::mutex> lock(CriticalSection);
    for (const TBlock& block : Idle)
        SystemFree(block.Pointer);
    for (const TBlock& block : InUse)
        SystemFree(block.Pointer);
    Idle.clear();
    InUse.clear();
}

void* TWindowsMM::Alloc(size_t bytes)
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    auto it = std::find_if(Idle.begin(), Idle.end(),
                           [bytes](const TBlock& block) { return size_t(block.Size) == bytes; });
    if (it != Idle.end()) {
        TBlock block = *it;
        InUse.reserve(InUse.size() + 1);  // so that push_back below cannot lose the block
        Idle.erase(it);
        IdleTotal -= size_t(block.Size);
        InUse.push_back(block);
        return block.Pointer;
    }
    if (bytes > size_t(INT32_MAX))
        throw std::bad_alloc();
    InUse.reserve(InUse.size() + 1);  // so that push_back below cannot leak the new block
    TBlock block{SystemAlloc(bytes), int32_t(bytes)};
    InUse.push_back(block);
    ++Taken;
    return block.Pointer;
}

void TWindowsMM::Free(void* pointer)
{
    if (pointer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(CriticalSection);
    // Frames are mostly freed in the order they were taken, newest last: search from the end.
    auto it = std::find_if(InUse.rbegin(), InUse.rend(),
                           [pointer](const TBlock& block) { return block.Pointer == pointer; });
    if (it == InUse.rend())
        return;
    TBlock block = *it;
    // base() of a reverse iterator lies one element further on, so the iterator is advanced first
    // to erase the block itself.
    InUse.erase(std::next(it).base());
    if (size_t(block.Size) > MaxIdleBytes || MaxIdleBlocks == 0) {
        SystemFree(block.Pointer);
        return;
    }
    // Room first, so that the idle list stays within both bounds with the block in it.
    size_t drop = 0, dropped_bytes = 0;
    // With a limit of 100 bytes, idle blocks of 40 and 50 and a freed block of 30, 120 is too
    // much, so the 40 goes and 80 remain. The check above guarantees that the block fits an empty
    // list.
    while (drop < Idle.size() && (IdleTotal - dropped_bytes + size_t(block.Size) > MaxIdleBytes ||
                                  Idle.size() - drop + 1 > MaxIdleBlocks)) {
        dropped_bytes += size_t(Idle[drop].Size);
        SystemFree(Idle[drop].Pointer);
        ++drop;
    }
    Idle.erase(Idle.begin(), Idle.begin() + ptrdiff_t(drop));
    IdleTotal -= dropped_bytes;
    try {
        Idle.push_back(block);
    } catch (...) {
        SystemFree(block.Pointer);
        return;
    }
    IdleTotal += size_t(block.Size);
}

void TWindowsMM::Purge()
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    for (const TBlock& block : Idle)
        SystemFree(block.Pointer);
    Idle.clear();
    IdleTotal = 0;
}

size_t TWindowsMM::IdleCount() const
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    return Idle.size();
}

size_t TWindowsMM::IdleBytes() const
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    return IdleTotal;
}

size_t TWindowsMM::SystemAllocations() const
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    return Taken;
}

size_t TWindowsMM::InUseCount() const
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    return InUse.size();
}
