/*
 * Checks the engine's CRC-32 against fixed values and against a slow bitwise reference that uses
 * no table. Crc wraps UpdateCrc32 for C strings with seed 0, while ReferenceCrc takes a seed so
 * that both sides can start from the same state. The test data comes from a fixed starting number,
 * which keeps failures repeatable.
 */
#include "engine/core/crc32.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Bit-by-bit reference: MSB first, polynomial 0x04C11DB7, no reflection, no inversion.
std::uint32_t ReferenceCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Each byte enters at the top of the register, so bit 31 is the next one to be divided out
        // by the eight shifts below.
        crc ^= std::uint32_t(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::uint32_t Crc(const char* s) {
    return UpdateCrc32(0, reinterpret_cast<const std::uint8_t*>(s), std::int32_t(std::strlen(s)));
}

} // namespace

TEST(Crc32, CheckValues) {
    EXPECT_EQ(Crc(""), 0u);
    EXPECT_EQ(Crc("abc"), 0x2C17398Cu);
    const char* check = "123456789";
    EXPECT_EQ(Crc(check), ReferenceCrc(0, reinterpret_cast<const std::uint8_t*>(check), 9));
    EXPECT_EQ(Crc(check), 0x89A1897Fu);
    // Byte 1 becomes 0x01000000; seven shifts bring its bit to the top, and the eighth pushes it
    // out and leaves the polynomial.
    EXPECT_EQ(Crc32TableEntry(1), 0x04C11DB7u);
    EXPECT_EQ(Crc32TableEntry(0), 0u);
}

TEST(Crc32, EmptyOrNegativeLengthKeepsTheSeed) {
    const std::uint8_t byte = 7;
    EXPECT_EQ(UpdateCrc32(0xDEADBEEF, &byte, 0), 0xDEADBEEFu);
    EXPECT_EQ(UpdateCrc32(0xDEADBEEF, &byte, -5), 0xDEADBEEFu);
    EXPECT_EQ(UpdateCrc32(0x12345678, nullptr, 10), 0x12345678u);
}

TEST(Crc32, PiecesMatchTheWholeAndTheReference) {
    std::vector<std::uint8_t> data(1000);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    // Every length and alignment around the eight-byte steps, with a non-zero seed too.
    for (std::uint32_t seed : {0u, 0xFFFFFFFFu}) {
        for (std::size_t start = 0; start < 9; ++start)
            for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 100, 991}) {
                if (start + n > data.size())
                    continue;
                EXPECT_EQ(UpdateCrc32Bytes(seed, data.data() + start, n), ReferenceCrc(seed, data.data() + start, n))
                    << start << "+" << n;
            }
        std::uint32_t whole = UpdateCrc32(seed, data.data(), std::int32_t(data.size()));
        for (std::size_t cut : {1, 3, 8, 500, 999}) {
            // There is no final inversion, so the result for the first cut bytes serves directly
            // as the seed for the rest.
            std::uint32_t part = UpdateCrc32(seed, data.data(), std::int32_t(cut));
            part = UpdateCrc32(part, data.data() + cut, std::int32_t(data.size() - cut));
            EXPECT_EQ(part, whole) << cut;
        }
    }
}
