#pragma once
// The program's 8-bit character set (Windows Western, 1252) and Unicode. One table serves what
// the keyboard types and what the fonts draw, so a typed character is drawn as itself.

#include <cstdint>

namespace platform {

namespace detail {
// 0x80..0x9F; the five codes 1252 leaves free keep their own values.
inline constexpr char16_t kCharset80To9F[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace detail

// The code point of an 8-bit character.
constexpr char32_t CharsetToUnicode(std::uint8_t c) {
    return c >= 0x80 && c < 0xA0 ? static_cast<char32_t>(detail::kCharset80To9F[c - 0x80]) : static_cast<char32_t>(c);
}

// The 8-bit character of a code point; 0 when the set has none.
constexpr std::uint8_t UnicodeToCharset(char32_t u) {
    if (u < 0x80 || (u >= 0xA0 && u < 0x100))
        return static_cast<std::uint8_t>(u);
    for (int i = 0; i < 32; ++i)
        if (detail::kCharset80To9F[i] == u)
            return static_cast<std::uint8_t>(0x80 + i);
    return 0;
}

} // namespace platform
