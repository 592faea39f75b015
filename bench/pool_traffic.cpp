// Frame traffic of an output step (decode-sized frames allocated, copied, scaled, moved along a
// ring and released) with and without the block pool, counting every allocation that reaches
// the system allocator through operator new.
//   bench_pool_traffic [steps]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/img.h"
#include "imaging/windowsmm.h"

namespace {
std::atomic<long> allocations{0};

void* Counted(size_t bytes, size_t alignment)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
        p = std::malloc(bytes ? bytes : 1);
    else if (posix_memalign(&p, alignment, bytes ? bytes : 1) != 0)
        p = nullptr;
    if (!p)
        throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(size_t n) { return Counted(n, 0); }
void* operator new[](size_t n) { return Counted(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return Counted(n, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return Counted(n, size_t(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

constexpr int kRing = 4;

// One output step: a source frame comes in, is copied into the ring, narrowed and scaled to
// the output size, and the oldest ring slot is released.
struct Step {
    TImg ring[kRing];
    int slot = 0;
    void Run()
    {
        TImg decoded(720, 576);
        std::memset(decoded.Data, slot, size_t(decoded.Stride) * decoded.Height);
        decoded.MoveTo(ring[slot]);
        TImg copy;
        copy.CopyFrom(ring[slot]);
        copy.SetView(100, 50, 620, 526);
        TImg output(1024, 768);
        ScaleOnto(output, copy, 900, 768);
        TImg half(360, 288);
        half.ResampleFrom(ring[slot]);
        slot = (slot + 1) % kRing;
        ring[slot].Release();
    }
};

void Measure(const char* label, int steps)
{
    Step step;
    const long before_warm = allocations.load();
    for (int k = 0; k < kRing * 2; ++k)
        step.Run();
    const long warm = allocations.load() - before_warm;
    const auto start = std::chrono::steady_clock::now();
    const long before = allocations.load();
    for (int k = 0; k < steps; ++k)
        step.Run();
    const long steady = allocations.load() - before;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s warm-up (%d steps): %4ld allocations; %d steady steps: %6ld allocations "
                "(%.2f a step), %.3f ms a step\n",
                label, kRing * 2, warm, steps, steady, double(steady) / steps, ms / steps);
}

}  // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::atoi(argv[1]) : 500;
    for (int quality : {0, 1}) {
        SetResampleQuality(quality);
        std::printf("quality %d\n", quality);
        Measure("plain arrays", steps);
        TWindowsMM* pool = new TWindowsMM;
        GlobalMM = pool;
        Measure("block pool", steps);
        std::printf("%-22s idle blocks %zu, in use %zu\n", "", pool->IdleCount(), pool->InUseCount());
        delete pool;  // clears GlobalMM
    }
    return 0;
}
