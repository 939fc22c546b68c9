#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wayland/ScreencopyBufferPool.h"
#include "platform/wayland/ScreencopyFrameFormat.h"

namespace {

using Clock = ScreencopyBufferPool::Clock;
using Layout = ScreencopyBufferPool::Layout;

const Layout kSmall {2, 2, 8, ScreencopyFrameFormat::kXrgb8888};
const Layout kWide {4, 2, 16, ScreencopyFrameFormat::kXrgb8888};

// A pool whose handles are numbers and whose memory records being freed.
struct PoolFixture {
    std::vector<void*> destroyed;
    int freed = 0;
    ScreencopyBufferPool pool {[this](void* handle) { destroyed.push_back(handle); }};

    ScreencopyBufferPool::Buffer* add(const Layout& layout, std::uintptr_t handle, Clock::time_point used)
    {
        const std::size_t size = std::size_t(layout.stride) * std::size_t(layout.height);
        void* memory = std::calloc(size, 1);
        return pool.add({layout,
            std::shared_ptr<void>(memory,
                [this](void* bytes) {
                    ++freed;
                    std::free(bytes);
                }),
            size, reinterpret_cast<void*>(handle), used});
    }
};

}  // namespace

// A buffer comes back for a frame of its own layout once the image made on it is gone, and
// never while that image (or a copy of it) is alive: the compositor would overwrite a shown
// screen.
TEST(ScreencopyBufferPool, ReusesABufferOnlyForItsLayoutAndOnlyOnceItsImageIsGone)
{
    PoolFixture fixture;
    const Clock::time_point start = Clock::now();
    ScreencopyBufferPool::Buffer* buffer = fixture.add(kSmall, 1, start);

    QImage image = ScreencopyBufferPool::image(*buffer, false);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.constBits(), buffer->memory.get());
    QImage copy = image;
    image = QImage();
    EXPECT_EQ(fixture.pool.reuse(kSmall, start), nullptr) << "a copy of the image is still alive";
    copy = QImage();

    EXPECT_EQ(fixture.pool.reuse(kWide, start), nullptr);
    const Clock::time_point later = start + std::chrono::seconds(1);
    EXPECT_EQ(fixture.pool.reuse(kSmall, later), buffer);
    EXPECT_EQ(buffer->lastUsed, later);
    EXPECT_EQ(fixture.freed, 0);
    EXPECT_TRUE(fixture.destroyed.empty());
}

// Dropping ends only buffers that are both unused by an image and not used since the given
// time; the memory of an image still alive outlives the pool itself.
TEST(ScreencopyBufferPool, DropsOnlyIdleBuffersAndKeepsLiveImagesMemory)
{
    PoolFixture fixture;
    const Clock::time_point start = Clock::now();
    const Clock::time_point recent = start + std::chrono::seconds(20);
    fixture.add(kSmall, 1, start);
    ScreencopyBufferPool::Buffer* shown = fixture.add(kWide, 2, start);
    fixture.add(kSmall, 3, recent);
    QImage image = ScreencopyBufferPool::image(*shown, false);

    EXPECT_TRUE(fixture.pool.dropIdle(start + std::chrono::seconds(15)));
    EXPECT_EQ(fixture.destroyed, std::vector<void*> {reinterpret_cast<void*>(1)});
    EXPECT_EQ(fixture.freed, 1);
    EXPECT_EQ(fixture.pool.count(), 2u);

    fixture.pool.clear();
    EXPECT_EQ(fixture.destroyed.size(), 3u);
    EXPECT_EQ(fixture.freed, 2) << "the shown image's memory stays until the image goes";
    image = QImage();
    EXPECT_EQ(fixture.freed, 3);
    EXPECT_FALSE(fixture.pool.dropIdle(recent));
}
