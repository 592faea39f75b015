// The block pool's idle budget: ever-new sizes stay bounded, the steady sizes keep being reused.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/img.h"
#include "imaging/windowsmm.h"

namespace {

TEST(PoolBoundTest, EverNewSizesStayBoundedWhileSteadySizesAreReused)
{
    const size_t budget = 1 << 20;
    const size_t max_blocks = 16;
    TWindowsMM pool(budget, max_blocks);
    // Each step: two frames of a fixed size, one scratch block of a size never seen before (a
    // zoom ramp), all freed again, the scratch block last.
    const size_t frame = 64 * 1024;
    auto step = [&](size_t k) {
        void* a = pool.Alloc(frame);
        void* b = pool.Alloc(frame);
        void* scratch = pool.Alloc(frame / 2 + 4 * k);
        pool.Free(a);
        pool.Free(b);
        pool.Free(scratch);
    };
    for (size_t k = 0; k < 10; ++k)
        step(k);
    const size_t warm = pool.SystemAllocations();
    size_t most_bytes = 0, most_blocks = 0;
    const size_t steps = 3000;
    for (size_t k = 10; k < 10 + steps; ++k) {
        step(k);
        most_bytes = std::max(most_bytes, pool.IdleBytes());
        most_blocks = std::max(most_blocks, pool.IdleCount());
    }
    EXPECT_LE(most_bytes, budget);
    EXPECT_LE(most_blocks, max_blocks);
    EXPECT_GT(most_bytes, budget / 2);  // the budget is used, not purged at every step
    // Only the new sizes reached the system: the two frames came from the idle list.
    EXPECT_EQ(pool.SystemAllocations() - warm, steps);
    EXPECT_EQ(pool.InUseCount(), 0u);
}

TEST(PoolBoundTest, ImageTrafficReusesItsFramesUnderTheDefaultBudget)
{
    TWindowsMM pool;
    GlobalMM = &pool;
    {
        std::vector<TImg> ring(4);
        // One output step: a decoded frame moves into the ring, is copied and scaled onto the
        // output; at quality 1 the scaling takes a scratch image of the scaled size.
        auto step = [&](int k, int scaled_width) {
            TImg decoded(180, 144);
            decoded.MoveTo(ring[size_t(k % 4)]);
            TImg copy;
            copy.CopyFrom(ring[size_t(k % 4)]);
            TImg output(400, 192);
            ScaleOnto(output, copy, scaled_width, 192);
            ring[size_t((k + 1) % 4)].Release();
        };
        SetResampleQuality(1);
        for (int k = 0; k < 8; ++k)
            step(k, 400 - k);
        const size_t warm = pool.SystemAllocations();
        const int ramp = 300;  // a zoom ramp: a new scratch size every step
        for (int k = 8; k < 8 + ramp; ++k)
            step(k, 400 - k);
        EXPECT_EQ(pool.SystemAllocations() - warm, size_t(ramp));
        EXPECT_LE(pool.IdleBytes(), TWindowsMM::kDefaultIdleBytes);
        EXPECT_LE(pool.IdleCount(), TWindowsMM::kDefaultIdleBlocks);
        // The same sizes again, or no scratch at all at quality 0: nothing new.
        const size_t before = pool.SystemAllocations();
        for (int k = 0; k < 20; ++k)
            step(k, 400 - 8 - ramp + 1);
        SetResampleQuality(0);
        for (int k = 0; k < 20; ++k)
            step(k, 300);
        EXPECT_EQ(pool.SystemAllocations(), before);
    }
    EXPECT_EQ(pool.InUseCount(), 0u);
    GlobalMM = nullptr;
}

TEST(PoolBoundTest, OldestIdleBlocksGoFirstAndOversizedBlocksAreNotKept)
{
    TWindowsMM pool(1000, 2);
    void* a = pool.Alloc(100);
    void* b = pool.Alloc(200);
    void* c = pool.Alloc(300);
    pool.Free(a);
    pool.Free(b);
    pool.Free(c);  // third idle block: a, idle longest, goes back to the system
    EXPECT_EQ(pool.IdleCount(), 2u);
    EXPECT_EQ(pool.IdleBytes(), 500u);
    const size_t taken = pool.SystemAllocations();
    EXPECT_EQ(pool.Alloc(200), b);
    EXPECT_EQ(pool.Alloc(300), c);
    EXPECT_EQ(pool.SystemAllocations(), taken);
    a = pool.Alloc(100);  // the old a is gone: a new block
    EXPECT_EQ(pool.SystemAllocations(), taken + 1);
    EXPECT_EQ(pool.IdleBytes(), 0u);

    void* big = pool.Alloc(1001);  // larger than the whole budget
    pool.Free(big);
    EXPECT_EQ(pool.IdleCount(), 0u);
    void* d = pool.Alloc(600);
    void* e = pool.Alloc(600);
    pool.Free(d);
    pool.Free(e);  // both would be 1200 bytes: d makes room
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.IdleBytes(), 600u);
    EXPECT_EQ(pool.Alloc(600), e);
    pool.Purge();
    EXPECT_EQ(pool.InUseCount(), 4u);
    EXPECT_EQ(pool.IdleBytes(), 0u);
    for (void* block : {a, b, c, e})
        pool.Free(block);

    TWindowsMM none(0, 0);  // keeps nothing idle
    none.Free(none.Alloc(64));
    EXPECT_EQ(none.IdleCount(), 0u);
    EXPECT_EQ(none.SystemAllocations(), 1u);
}

}  // namespace
