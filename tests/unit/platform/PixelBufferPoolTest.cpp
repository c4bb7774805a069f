#include "platform/media/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

TEST(PixelBufferPool, HandsOutAFrameAgainOnlyOnceNobodyHoldsIt) {
    PixelBufferPool pool;
    auto first = pool.acquire(64, 32);
    const PixelBuffer* firstAddress = first.get();
    PixelBufferRef held = first; // as a frame in the encoder's queue
    first.reset();

    auto second = pool.acquire(64, 32);
    EXPECT_NE(second.get(), firstAddress);
    held.reset();
    second.reset();

    // Both are free now: one of them comes back, nothing new is made.
    auto third = pool.acquire(64, 32);
    EXPECT_EQ(pool.count(), 2u);
    EXPECT_EQ(third->width(), 64);
    EXPECT_EQ(third->height(), 32);
}

TEST(PixelBufferPool, ANewSizeLeavesTheOldFramesToTheirHolders) {
    PixelBufferPool pool;
    PixelBufferRef held = pool.acquire(64, 32);
    auto resized = pool.acquire(32, 16);
    EXPECT_EQ(resized->width(), 32);
    EXPECT_EQ(pool.count(), 1u);
    // The old frame is still whole for whoever holds it.
    EXPECT_EQ(held->width(), 64);
    EXPECT_GE(held->size(), 64u * 32u * 4u);
}

TEST(PixelBufferPool, AConsumerHoldingManyFramesGetsFreshOnesBeyondTheCapacity) {
    PixelBufferPool pool;
    std::vector<PixelBufferRef> hoard;
    for (std::size_t i = 0; i < PixelBufferPool::capacity + 3; ++i)
        hoard.push_back(pool.acquire(8, 8));
    EXPECT_EQ(pool.count(), PixelBufferPool::capacity);
    for (std::size_t i = 1; i < hoard.size(); ++i)
        EXPECT_NE(hoard[i].get(), hoard[i - 1].get());
}

} // namespace
