#include "buffer.h"
#include "error.h"

#include <gtest/gtest.h>

using namespace imaging;

// Jobs side by side: each buffer must fit beside all the others alive, by the
// per-buffer rule (a quarter of the budget stays free), and the room comes
// back when a buffer goes.
TEST(MemoryBudget, BuffersOfOneProcessShareIt)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    struct Reset {
        ~Reset() { setSharedMemoryBudget(0); }
    } reset;
    setSharedMemoryBudget(100 * MiB); // 75 MiB for buffers
    {
        const PixelBuffer first(40 * MiB);
        EXPECT_THROW(PixelBuffer(40 * MiB), OutOfResources);
        const PixelBuffer second(35 * MiB);
        EXPECT_THROW(PixelBuffer(1 * MiB), OutOfResources);
    }
    EXPECT_NO_THROW(PixelBuffer(75 * MiB));
    EXPECT_THROW(PixelBuffer(76 * MiB), OutOfResources);
    // Moved buffers are counted once.
    PixelBuffer moved(40 * MiB);
    PixelBuffer target = std::move(moved);
    EXPECT_NO_THROW(PixelBuffer(35 * MiB));
    // Without a budget only the machine's memory counts.
    setSharedMemoryBudget(0);
    EXPECT_NO_THROW(PixelBuffer(80 * MiB));
}
