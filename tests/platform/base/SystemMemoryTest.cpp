/*
 * Checks that the MemAvailable line of a meminfo text is found by its exact name and returned in
 * bytes, and that a missing or malformed one gives no value instead of a wrong figure.
 */
#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

TEST(SystemMemoryTest, ReadsMemAvailableInBytes)
{
    struct Case {
        const char* name;
        QByteArray meminfo;
        std::optional<std::int64_t> expected;
    };
    // The first figure becomes 22775560 * 1024 = 23322173440 bytes, too large for 32 bits, so it
    // is widened before multiplying; 2048 kB gives 2097152.
    const Case cases[] = {
        {"the kernel's layout",
            "MemTotal:       32595468 kB\nMemFree:         1204112 kB\nMemAvailable:   22775560 kB\nBuffers: 1 kB\n",
            std::int64_t(22775560) * 1024},
        {"the last line, without a newline", "MemFree: 1 kB\nMemAvailable: 2048 kB", 2048 * 1024},
        {"a kernel without the line (before 3.14)", "MemTotal: 1 kB\nMemFree: 1 kB\n", std::nullopt},
        {"a similar name is not it", "XMemAvailable: 5 kB\n", std::nullopt},
        {"not a number", "MemAvailable: lots kB\n", std::nullopt},
        {"another unit", "MemAvailable: 5 MB\n", std::nullopt},
        {"negative", "MemAvailable: -5 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemMemory::availableBytesIn(c.meminfo), c.expected) << c.name;

    // This machine's own figure is there, and plausible.
    const std::optional<std::int64_t> available = SystemMemory::availableBytes();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0);
}
