#pragma once
// Packed normals: a direction travels and is stored as a 16-bit index into one fixed table of
// unit vectors, the outward normals of the 5120 triangles of a geodesic sphere (an icosahedron
// whose faces are each cut into a 16-segment grid). Files hold these indices, so the entries and
// their order never change.

#include "engine/core/vector.h"

#include <cstdint>

constexpr int kUnitVectorCount = 5120;
// The entry NearestUnitVectorIndex gives for straight up: what a direction with a NaN component
// packs to, and what a stored index past the table reads as, so every packed normal is an entry.
constexpr std::uint16_t kFallbackUnitVector = 4864;

// Constant-initialised: safe to read from the static initialisation of any other file.
extern const TVector UnitVectorTable[kUnitVectorCount];

// The first entry at the smallest squared distance from direction; the direction is taken as it
// is, not normalised. A direction with a NaN component gives kFallbackUnitVector. A linear scan of
// the whole table: for loading meshes, not for drawing.
std::uint16_t NearestUnitVectorIndex(const TVector* direction);

// A packed normal read from outside data: the index itself when it names an entry, otherwise
// kFallbackUnitVector.
inline std::uint16_t ValidUnitVectorIndex(std::uint32_t stored) {
    return stored < static_cast<std::uint32_t>(kUnitVectorCount) ? static_cast<std::uint16_t>(stored)
                                                                 : kFallbackUnitVector;
}

// An entry picked by the shared random stream (Rand15() mod 5120).
const TVector* RandomUnitVector();
