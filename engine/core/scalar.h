#pragma once
// Scalar helpers shared by the math types: clamps, ranges, wrapping and a prefix test.

#include <cmath>
#include <cstdint>

inline std::int32_t ClampInt(std::int32_t value, std::int32_t lo, std::int32_t hi) {
    if (value < lo)
        return lo;
    return value < hi ? value : hi;
}

// A value that does not compare (NaN) gives lo.
inline float ClampFloat(float value, float lo, float hi) {
    if (!(value >= lo))
        return lo;
    if (value <= hi)
        return value;
    return hi;
}

// Both ends included; the ends may come in either order.
inline bool IsInRange(float value, float a, float b) {
    if (a > b)
        return value >= b && value <= a;
    return value >= a && value <= b;
}

// Moves v by whole multiples of (hi - lo) into the closed range [lo, hi]; hi - lo must be > 0.
// A value a whole number of ranges above hi lands on hi.
inline float WrapToRange(float v, float lo, float hi) {
    float r = hi - lo;
    if (v < lo)
        return v + std::ceil((lo - v) / r) * r;
    if (v >= hi)
        return v - std::ceil((v - hi) / r) * r;
    return v;
}

// ASCII comparison after ORing both characters with 0x20; false for an empty text or prefix
// and when the text ends first.
inline bool StartsWithNoCase(const char* text, const char* prefix) {
    if (!text || !prefix || !*text || !*prefix)
        return false;
    for (; *prefix; ++text, ++prefix) {
        if (!*text)
            return false;
        if ((*text | 0x20) != (*prefix | 0x20))
            return false;
    }
    return true;
}
