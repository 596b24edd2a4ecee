#pragma once
// Loads and stores of plain values at any alignment: pixel words and header fields sit
// wherever a file, a packet or a pixel row puts them. memcpy compiles to a single move.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform {

template <typename T>
inline T LoadUnaligned(const std::uint8_t* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void StoreUnaligned(std::uint8_t* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}

} // namespace platform
