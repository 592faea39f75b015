#include "imaging/windowsmm.h"

#include <algorithm>
#include <new>

#include "platform/message.h"

namespace {
// Blocks are cache-line aligned so that pixel loops may use wide loads.
constexpr std::align_val_t kBlockAlignment{64};

void* SystemAlloc(size_t bytes)
{
    return ::operator new(bytes == 0 ? 1 : bytes, kBlockAlignment);
}

void SystemFree(void* block)
{
    ::operator delete(block, kBlockAlignment);
}
}  // namespace

TWindowsMM::TWindowsMM() = default;

TWindowsMM::~TWindowsMM()
{
    if (GlobalMM == this)
        GlobalMM = nullptr;
    bool in_use;
    {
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
        Idle.erase(it);
        InUse.push_back(block);
        return block.Pointer;
    }
    if (bytes > size_t(INT32_MAX))
        throw std::bad_alloc();
    InUse.reserve(InUse.size() + 1);  // so that push_back below cannot leak the new block
    TBlock block{SystemAlloc(bytes), int32_t(bytes)};
    InUse.push_back(block);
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
    InUse.erase(std::next(it).base());
    Idle.push_back(block);
}

void TWindowsMM::Purge()
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    for (const TBlock& block : Idle)
        SystemFree(block.Pointer);
    Idle.clear();
}

size_t TWindowsMM::IdleCount() const
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    return Idle.size();
}

size_t TWindowsMM::InUseCount() const
{
    std::lock_guard<std::mutex> lock(CriticalSection);
    return InUse.size();
}
