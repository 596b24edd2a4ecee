/*
 * Computes a 32-bit CRC, highest bit first, from tables built at compile time. Blocks of sixteen
 * bytes go through all the tables at once and the rest byte by byte, with the same result. No
 * start value or final inversion is applied, so a returned crc can be passed back in to continue
 * over more data.
 */
#include "engine/core/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
constexpr int kSlices = 16;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// tables[0] is the byte table; tables[k][i] is the CRC of byte i followed by k zero bytes, so
// sixteen bytes fold in with sixteen independent look-ups.
constexpr Tables BuildTables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t v = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 0x80000000u) ? (v << 1) ^ kPolynomial : v << 1;
        t[0][i] = v;
    }
    for (int k = 1; k < kSlices; ++k)
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t prev = t[k - 1][i];
            // Feeds one more zero byte through the previous table's entry.
            t[k][i] = (prev << 8) ^ t[0][prev >> 24];
        }
    return t;
}

constexpr Tables kTables = BuildTables();
// Byte 1 starts as 0x01000000, reaches the top bit after seven shifts, and the eighth leaves just
// the polynomial.
static_assert(kTables[0][1] == kPolynomial);

inline std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace

void BuildCrc32Table() {}

std::uint32_t Crc32TableEntry(std::uint8_t i) {
    return kTables[0][i];
}

std::uint32_t UpdateCrc32Bytes(std::uint32_t crc, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto& t = kTables;
    while (length >= 16) {
        // The running crc mixes into the first four bytes only; p[0] has fifteen bytes after it,
        // hence t[15].
        std::uint32_t hi = crc ^ LoadBigEndian32(p);
        crc = t[15][hi >> 24] ^ t[14][(hi >> 16) & 0xFF] ^ t[13][(hi >> 8) & 0xFF] ^ t[12][hi & 0xFF] ^ t[11][p[4]] ^
              t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
              t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        length -= 16;
    }
    while (length--)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}

std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::int32_t length) {
    // A negative length must stop here, as the cast to size_t would make it huge.
    if (length < 1 || !data)
        return crc;
    return UpdateCrc32Bytes(crc, data, static_cast<std::size_t>(length));
}
