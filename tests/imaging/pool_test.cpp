// The block pool: exact-size recycling, the destruction warning, and images drawing from it.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imaging/img.h"
#include "imaging/wave.h"
#include "imaging/windowsmm.h"
#include "platform/message.h"

namespace {

struct MessageCapture {
    std::vector<std::string> texts;
    platform::MessageHandler previous;
    MessageCapture()
    {
        previous = platform::SetMessageHandler([this](const std::string& t) { texts.push_back(t); });
    }
    ~MessageCapture() { platform::SetMessageHandler(previous); }
};

TEST(PoolTest, RecyclesByExactSize)
{
    TWindowsMM pool;
    void* a = pool.Alloc(1000);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(1000), a);  // same size: the idle block again
    void* b = pool.Alloc(1004);      // other size: a new block
    EXPECT_NE(b, a);
    EXPECT_EQ(pool.InUseCount(), 2u);
    pool.Free(b);
    pool.Free(b);                    // not in use any more: ignored
    int outside = 0;
    pool.Free(&outside);             // never handed out: ignored
    EXPECT_EQ(pool.IdleCount(), 1u);
    pool.Purge();
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_EQ(pool.InUseCount(), 1u);
    pool.Free(a);
}

TEST(PoolTest, IdleBlocksAreTakenInOrder)
{
    TWindowsMM pool;
    void* a = pool.Alloc(64);
    void* b = pool.Alloc(64);
    pool.Free(b);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(64), b);  // b went idle first
    EXPECT_EQ(pool.Alloc(64), a);
    pool.Free(a);
    pool.Free(b);
}

TEST(PoolTest, DestructionWarnsAboutBlocksInUse)
{
    MessageCapture capture;
    {
        TWindowsMM pool;
        pool.Free(pool.Alloc(16));
    }
    EXPECT_TRUE(capture.texts.empty());
    {
        TWindowsMM pool;
        pool.Alloc(32);
        pool.Free(pool.Alloc(16));
    }  // ASan/LSan would report the block if it were not given back
    ASSERT_EQ(capture.texts.size(), 1u);
    EXPECT_EQ(capture.texts[0], "Unallocated memory!");
}

TEST(PoolTest, ImagesUseTheGlobalPool)
{
    TWindowsMM pool;
    GlobalMM = &pool;
    {
        TImg first(16, 8);
        uint8_t* buffer = first.Buffer;
        EXPECT_EQ(pool.InUseCount(), 1u);
        first.Release();
        TImg second(8, 16);  // same byte count
        EXPECT_EQ(second.Buffer, buffer);
        TImg copy;
        copy.CopyFrom(second);
        EXPECT_EQ(pool.InUseCount(), 2u);
        TWave wave(2, 44100, 64, nullptr, true);  // waves never come from the pool
        EXPECT_EQ(pool.InUseCount(), 2u);
    }
    EXPECT_EQ(pool.InUseCount(), 0u);
    EXPECT_EQ(pool.IdleCount(), 2u);
    GlobalMM = nullptr;
}

TEST(PoolTest, DestroyedPoolClearsTheGlobalPointer)
{
    {
        TWindowsMM pool;
        GlobalMM = &pool;
    }
    EXPECT_EQ(GlobalMM, nullptr);
}

TEST(PoolTest, ThreadsShareOnePool)
{
    TWindowsMM pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pool, t] {
            for (int k = 0; k < 2000; ++k) {
                void* p = pool.Alloc(size_t(256 + 64 * ((k + t) % 3)));
                static_cast<uint8_t*>(p)[0] = uint8_t(t);
                pool.Free(p);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(pool.InUseCount(), 0u);
    EXPECT_LE(pool.IdleCount(), 12u);  // at most one block per size per thread
}

}  // namespace
