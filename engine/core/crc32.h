#pragma once
// The checksum shared by the game and the starter: CRC-32 with the polynomial 0x04C11DB7, most
// significant bit first, no reflection and no inversion; the caller gives the starting value
// (callers start with 0). Feeding data in pieces, each call taking the previous result, gives
// the same value as one call over the whole.

#include <cstddef>
#include <cstdint>

// A length below 1 returns crc unchanged.
std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::int32_t length);
// The same for buffers of any size.
std::uint32_t UpdateCrc32Bytes(std::uint32_t crc, const void* data, std::size_t length);

// The tables are built at compile time; kept so that callers that prepare them still can.
void BuildCrc32Table();
// Entry i of the byte table: i << 24 shifted left 8 times through the generator.
std::uint32_t Crc32TableEntry(std::uint8_t i);
