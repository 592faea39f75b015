/*
 * Checks the picture queue's order, its ownership of what it holds and its use by two threads.
 * Pictures are told apart by their width, and a replacement global memory pool counts freed
 * picture buffers to make deletions visible.
 */
#include "editor/imgqueue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "imaging/custommm.h"

namespace {

// Counts the picture buffers given back, so that deleting a queued picture shows.
class CountingPool : public TCustomMM {
public:
    // Takes the place of the global pool until destruction puts the former one back, so it must
    // outlive the pictures made under it.
    CountingPool() : previous_(GlobalMM) { GlobalMM = this; }
    ~CountingPool() override { GlobalMM = previous_; }
    void* Alloc(size_t bytes) override { return std::malloc(bytes); }
    void Free(void* block) override {
        ++freed;
        std::free(block);
    }
    void Purge() override {}
    int freed = 0;

private:
    TCustomMM* previous_;
};

std::unique_ptr<TImg> Picture(int width) { return std::make_unique<TImg>(width, 2); }

TEST(ImgQueue, PopTakesTheOldestAndAtOnlyLooks) {
    TImgQueue queue;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.Pop(), nullptr);
    queue.Push(Picture(1));
    queue.Push(Picture(2));
    queue.Push(nullptr);  // nothing to queue
    ASSERT_EQ(queue.Count(), 2u);

    ASSERT_NE(queue.At(0), nullptr);
    EXPECT_EQ(queue.At(0)->Width, 1);
    EXPECT_EQ(queue.At(1)->Width, 2);
    EXPECT_EQ(queue.At(2), nullptr);
    EXPECT_EQ(queue.Count(), 2u);

    std::unique_ptr<TImg> first = queue.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Width, 1);
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_FALSE(queue.IsEmpty());
}

TEST(ImgQueue, ClearAndDestructionDeleteWhatIsQueuedButNotWhatWasTaken) {
    // Declared first so that it is destroyed last, after the queue and the taken picture.
    CountingPool pool;
    std::unique_ptr<TImg> taken;
    {
        TImgQueue queue;
        for (int i = 1; i <= 3; ++i)
            queue.Push(Picture(i));
        queue.Clear();
        EXPECT_EQ(pool.freed, 3);
        EXPECT_TRUE(queue.IsEmpty());

        queue.Push(Picture(4));
        queue.Push(Picture(5));
        // Pop hands over ownership, so picture 4 survives the queue's end and only picture 5 is
        // freed with it, raising the count from 3 to 4.
        taken = queue.Pop();
    }
    EXPECT_EQ(pool.freed, 4);  // the one left in the queue
    taken.reset();
    EXPECT_EQ(pool.freed, 5);
}

TEST(ImgQueue, OneThreadFillsAnotherEmptiesInOrder) {
    TImgQueue queue;
    constexpr int kPictures = 500;
    std::thread producer([&] {
        for (int i = 1; i <= kPictures; ++i)
            queue.Push(Picture(i));
    });
    // Widths run from 1 to 500 in push order, so a lost, repeated or swapped picture breaks the
    // match.
    int expected = 1;
    while (expected <= kPictures) {
        // Only this thread pops, so a queue seen as not empty still holds a picture at the Pop
        // below.
        if (queue.IsEmpty()) {
            std::this_thread::yield();
            continue;
        }
        std::unique_ptr<TImg> picture = queue.Pop();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->Width, expected);
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(queue.IsEmpty());
}

}  // namespace
