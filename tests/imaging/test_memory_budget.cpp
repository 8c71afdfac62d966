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
        const MemoryBlock first(40 * MiB);
        EXPECT_THROW(MemoryBlock(40 * MiB), OutOfResources);
        const MemoryBlock second(35 * MiB);
        EXPECT_THROW(MemoryBlock(1 * MiB), OutOfResources);
    }
    EXPECT_NO_THROW(MemoryBlock(75 * MiB));
    EXPECT_THROW(MemoryBlock(76 * MiB), OutOfResources);
    // A block moved over another gives the other's room back.
    {
        MemoryBlock held(40 * MiB);
        MemoryBlock other(30 * MiB);
        held = std::move(other);
        EXPECT_NO_THROW(MemoryBlock(40 * MiB));
    }
    EXPECT_NO_THROW(MemoryBlock(75 * MiB));
    // Moved buffers are counted once.
    MemoryBlock moved(40 * MiB);
    MemoryBlock target = std::move(moved);
    EXPECT_NO_THROW(MemoryBlock(35 * MiB));
    // Without a budget only the machine's memory counts.
    setSharedMemoryBudget(0);
    EXPECT_NO_THROW(MemoryBlock(80 * MiB));
}
