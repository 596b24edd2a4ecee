#pragma once
// Packed normals: a direction travels and is stored as a 16-bit index into one fixed table of
// unit vectors, the outward normals of the 5120 triangles of a geodesic sphere (an icosahedron
// whose faces are each cut into a 16-segment grid). Files hold these indices, so the entries and
// their order never change.

#include "engine/core/vector.h"

#include <cstdint>

constexpr int kUnitVectorCount = 5120;
// What NearestUnitVectorIndex gives for a direction no entry is nearer than the largest float
// (one with a NaN component).
constexpr std::uint16_t kNoUnitVector = 0xFFFF;

// Constant-initialised: safe to read from the static initialisation of any other file.
extern const TVector UnitVectorTable[kUnitVectorCount];

// The first entry at the smallest squared distance from direction; the direction is taken as it
// is, not normalised. A linear scan of the whole table: for loading meshes, not for drawing.
std::uint16_t NearestUnitVectorIndex(const TVector* direction);

// An entry picked by the shared random stream (Rand15() mod 5120).
const TVector* RandomUnitVector();
