#pragma once
// The sprite body coder: an order-1 model that lists, for every previous byte, up to 15
// most frequent next bytes; each byte is coded as an index into its context's list or as
// an escape and the literal byte, and repeats of the previous byte become run lengths.
// Bits are stored least significant first.

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes a stream of bitCount bits (inSize bytes available) into out, which holds
// capacity bytes. Fails (false, debug line) on a damaged stream: a model size above 4, a
// field past the end of the stream or the input, or output past capacity. produced gets
// the number of bytes written.
bool PaletteDecompress(std::uint8_t* out, std::size_t capacity, std::size_t* produced, const std::uint8_t* in,
                       std::size_t inSize, std::uint64_t bitCount);

// Codes n input bytes; the result holds (bitCount + 7) / 8 bytes.
std::vector<std::uint8_t> PaletteCompress(const std::uint8_t* in, std::size_t n, std::uint32_t* bitCount);

// The model the coder chooses for an input: per context its k (0..4) and its list of
// 2^k - 1 symbols, most frequent first.
struct CompressionModel {
    std::uint8_t k[256];
    std::uint8_t symbols[256][15];
};
void BuildCompressionModel(const std::uint8_t* in, std::size_t n, CompressionModel& model);
