#pragma once
// One animation track: time-keyed positions, rotations, 3x3 matrices and scalar values, with the
// serial form that mesh and texture files carry. Keys are packed records, identical in memory and
// in files; each array is sorted by time.

#include "engine/core/matrix.h"
#include "engine/core/orientation.h"
#include "engine/core/quaternion.h"
#include "engine/core/vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct PositionKey {
    float time = 0.0f;
    float inverseInterval = 0.0f; // 1 / (next key's time - this time), stored with the data
    TVector position;
};
struct RotationKey {
    float time = 0.0f;
    float inverseInterval = 0.0f;
    TQuaternion rotation;
};
struct MatrixKey {
    float time = 0.0f;
    float inverseInterval = 0.0f;
    TMatrix matrix;
};
struct ScalarKey {
    float time = 0.0f;
    float inverseInterval = 0.0f;
    float start = 0.0f, end = 0.0f;
};
#pragma pack(pop)
static_assert(sizeof(PositionKey) == 20 && sizeof(RotationKey) == 24 && sizeof(MatrixKey) == 44 &&
              sizeof(ScalarKey) == 16);

struct KeySequence {
    char name[64] = {};
    float length = 0.0f; // time of the last key over the four arrays
    std::uint32_t reserved = 0;
    float timeScale = 0.0f; // key time per animation frame
    std::vector<PositionKey> positionKeys;
    std::vector<RotationKey> rotationKeys;
    std::vector<MatrixKey> matrixKeys;
    std::vector<ScalarKey> scalarKeys;

    // The frame at key time t: identity rotation and zero position, then the position keys, the
    // rotation keys and the matrix keys applied in that order. An unsorted array contributes
    // nothing; no allocation, no division.
    void EvaluateTransform(float t, COrientation* out) const;
    // The scalar value at t: 1.0 without scalar keys (or with unsorted ones); before the first key
    // and from the last key on, that key's start value.
    float EvaluateScalar(float t) const;
    // True when some scalar key's start or end lies more than 0.01 off a whole number, or its two
    // values differ by more than 0.01.
    bool HasFractionalScalarKeys() const;
    // The largest absolute entry over all matrix keys, at least 1.0.
    float GetMaxMatrixKeyEntry() const;

    void ComputeLength();
    // 92 + 20P + 24R + 44M + 16S bytes.
    std::size_t GetSerializedSize() const;
    // Writes exactly GetSerializedSize() bytes (the length recomputed first).
    void Write(std::uint8_t* out);
    // Reads a track from at most available bytes; 0 (the track left empty) when the counts do
    // not fit, else the bytes read.
    std::size_t Read(const std::uint8_t* in, std::size_t available);
};

struct KeySequenceSet {
    std::uint32_t version = 1;
    std::vector<KeySequence> tracks;

    bool HasFractionalScalarTrack() const;
    // The largest KeySequence::GetMaxMatrixKeyEntry of the tracks, at least 1.0.
    float GetMaxMatrixKeyEntry() const;

    std::size_t GetSerializedSize() const;
    void Write(std::uint8_t* out);
    // 0 (the set left empty) when the image is short, else the bytes read.
    std::size_t Read(const std::uint8_t* in, std::size_t available);
};
