/*
 * Samples animation tracks at a key time and turns them into bytes and back. Sampling sends each
 * key array through one search, which answers with a single key or a neighbouring pair and a blend
 * factor, and the evaluators combine those answers. The serial form is a fixed head followed by
 * four counted arrays in the order position, rotation, matrix, scalar. Writing, reading and the
 * size computation each spell out that layout, so a change to one has to be made in all three.
 * Reading builds into temporaries and hands them over once everything has been read.
 */
#include "engine/core/key_sequence.h"

#include "engine/core/byte_io.h"
#include "engine/core/scalar.h"
#include "engine/core/vector_io.h"

#include <algorithm>
#include <cmath>

namespace {

// 64 + 4 + 4 + 4 bytes.
constexpr std::size_t kTrackHeadSize = 76; // name, length, reserved word, time scale
constexpr std::size_t kCountSize = 4;

// Each overload has to write exactly sizeof its key, here 4 + 4 + 12 = 20 bytes, because
// GetSerializedSize counts with sizeof. The inverse interval goes out as stored and is not
// recomputed from the times.
void WriteKey(ByteWriter& out, const PositionKey& k) {
    out.F32(k.time);
    out.F32(k.inverseInterval);
    WriteVector(out, k.position);
}
void WriteKey(ByteWriter& out, const RotationKey& k) {
    out.F32(k.time);
    out.F32(k.inverseInterval);
    out.F32(k.rotation.x);
    out.F32(k.rotation.y);
    out.F32(k.rotation.z);
    out.F32(k.rotation.w);
}
void WriteKey(ByteWriter& out, const MatrixKey& k) {
    out.F32(k.time);
    out.F32(k.inverseInterval);
    for (const TVector& row : k.matrix.row)
        WriteVector(out, row);
}
void WriteKey(ByteWriter& out, const ScalarKey& k) {
    out.F32(k.time);
    out.F32(k.inverseInterval);
    out.F32(k.start);
    out.F32(k.end);
}

// The readers take the fields in the order the matching WriteKey puts them.
void ReadKey(ByteReader& in, PositionKey& k) {
    k.time = in.F32();
    k.inverseInterval = in.F32();
    k.position = ReadVector(in);
}
void ReadKey(ByteReader& in, RotationKey& k) {
    k.time = in.F32();
    k.inverseInterval = in.F32();
    k.rotation.x = in.F32();
    k.rotation.y = in.F32();
    k.rotation.z = in.F32();
    k.rotation.w = in.F32();
}
void ReadKey(ByteReader& in, MatrixKey& k) {
    k.time = in.F32();
    k.inverseInterval = in.F32();
    for (TVector& row : k.matrix.row)
        row = ReadVector(in);
}
void ReadKey(ByteReader& in, ScalarKey& k) {
    k.time = in.F32();
    k.inverseInterval = in.F32();
    k.start = in.F32();
    k.end = in.F32();
}

template <typename Key>
void WriteKeys(ByteWriter& out, const std::vector<Key>& keys) {
    out.U32(static_cast<std::uint32_t>(keys.size()));
    for (const Key& k : keys)
        WriteKey(out, k);
}

// The count is checked against the bytes left before anything is allocated.
template <typename Key>
bool ReadKeys(ByteReader& in, std::vector<Key>& keys) {
    std::uint32_t count = in.U32();
    // Dividing the remaining bytes, rather than multiplying the count, cannot overflow: 50 bytes
    // left allow two 20-byte position keys.
    if (!in.Ok() || count > in.Remaining() / sizeof(Key))
        return false;
    keys.resize(count);
    for (Key& k : keys)
        ReadKey(in, k);
    return in.Ok();
}

// Looks at the last key alone, so it gives the latest time only for a sorted array.
template <typename Key>
void KeepLater(float& length, const std::vector<Key>& keys) {
    if (!keys.empty())
        length = std::max(length, keys.back().time);
}

// Where t falls in one key array: nothing (no keys, or a search that finds no interval because
// the keys are not sorted), one key, or two keys blended with 0 < f < 1.
struct KeyPick {
    int count = 0;
    std::size_t index = 0;
    float f = 0.0f;
};

// Binary search for the key with its time at or before t and the next key's time after t. With
// times 0, 10, 20, 30, inverse intervals of 0.1 and t = 14, mid starts at 2, moves to 1, and the
// answer is keys 1 and 2 with f = 0.4.
template <typename Key>
KeyPick PickKeys(const std::vector<Key>& keys, float t) {
    KeyPick pick;
    const std::size_t n = keys.size();
    if (n == 0)
        return pick;
    // The index is still 0, so times up to the first key hold that key.
    if (t <= keys[0].time) {
        pick.count = 1;
        return pick;
    }
    std::size_t lo = 0;
    std::size_t hi = n;
    std::size_t mid = n / 2;
    while (mid < hi && mid >= lo) {
        if (keys[mid].time > t) {
            hi = mid;
            mid = (mid + lo) / 2;
        } else if (mid == n - 1) {
            // At or past the last key that key is held. Handling it here also keeps mid + 1 inside
            // the array in the branch below.
            pick.count = 1;
            pick.index = n - 1;
            return pick;
        } else {
            lo = mid + 1;
            if (keys[lo].time > t) {
                const Key& k = keys[mid];
                // Uses the stored inverse interval, so there is no division. The clamp covers an
                // inverse that does not match the key times; a stored 0 gives f = 0 and holds the
                // earlier key until the next one's time.
                float f = ClampFloat((t - k.time) * k.inverseInterval, 0.0f, 1.0f);
                // The two ends become single keys, so a pair reaches the callers only when there
                // is something to blend.
                if (f <= 0.0f) {
                    pick.count = 1;
                    pick.index = mid;
                } else if (f >= 1.0f) {
                    pick.count = 1;
                    pick.index = mid + 1;
                } else {
                    pick.count = 2;
                    pick.index = mid;
                    pick.f = f;
                }
                return pick;
            }
            mid = (hi + lo) / 2;
        }
    }
    return pick;
}

bool IsFractional(float v) {
    // Subtracting the floor works for negative values too: -0.5 gives 0.5. A value such as 2.995
    // gives 0.995 and counts as whole.
    float f = v - std::floor(v);
    return f > 0.01f && f < 0.99f;
}

} // namespace

void KeySequence::EvaluateTransform(float t, COrientation* out) const {
    // Set first, so an array that picks no key leaves its part neutral.
    out->SetIdentity();
    out->position.Set(0.0f, 0.0f, 0.0f);

    KeyPick p = PickKeys(positionKeys, t);
    if (p.count == 1)
        out->position = positionKeys[p.index].position;
    else if (p.count == 2)
        LerpVector(out->position, positionKeys[p.index].position, positionKeys[p.index + 1].position, p.f);

    p = PickKeys(rotationKeys, t);
    if (p.count == 1) {
        rotationKeys[p.index].rotation.ToMatrix(*out);
    } else if (p.count == 2) {
        TQuaternion q;
        QuaternionSlerp(q, rotationKeys[p.index].rotation, rotationKeys[p.index + 1].rotation, p.f);
        q.ToMatrix(*out);
    }

    p = PickKeys(matrixKeys, t);
    if (p.count == 1) {
        out->Multiply(matrixKeys[p.index].matrix, *out);
    } else if (p.count == 2) {
        const TMatrix& a = matrixKeys[p.index].matrix;
        const TMatrix& b = matrixKeys[p.index + 1].matrix;
        TMatrix blend;
        // Entries blend linearly, unlike the slerp of the rotation keys, so the halfway point
        // between two rotation matrices is in general not a rotation.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                blend(i, j) = a(i, j) + (b(i, j) - a(i, j)) * p.f;
        blend.Multiply(*out, *out);
    }
}

float KeySequence::EvaluateScalar(float t) const {
    KeyPick p = PickKeys(scalarKeys, t);
    if (p.count == 1)
        return scalarKeys[p.index].start;
    if (p.count == 2) {
        const ScalarKey& k = scalarKeys[p.index];
        // Blends within one key, from its own start to its own end; the next key's start takes
        // over at that key's time. A key from 0 to 1 gives 0.4 at f = 0.4 whatever value the next
        // key starts with.
        return k.start + (k.end - k.start) * p.f;
    }
    return 1.0f;
}

bool KeySequence::HasFractionalScalarKeys() const {
    // The difference test catches keys whose ends are both whole, such as 0 to 1, but which pass
    // through fractions on the way.
    for (const ScalarKey& k : scalarKeys)
        if (IsFractional(k.start) || IsFractional(k.end) || std::fabs(k.start - k.end) > 0.01f)
            return true;
    return false;
}

float KeySequence::GetMaxMatrixKeyEntry() const {
    float largest = 1.0f;
    for (const MatrixKey& k : matrixKeys)
        for (const TVector& row : k.matrix.row)
            largest = std::max({largest, std::fabs(row.x), std::fabs(row.y), std::fabs(row.z)});
    return largest;
}

bool KeySequenceSet::HasFractionalScalarTrack() const {
    return std::any_of(tracks.begin(), tracks.end(),
                       [](const KeySequence& track) { return track.HasFractionalScalarKeys(); });
}

float KeySequenceSet::GetMaxMatrixKeyEntry() const {
    float largest = 1.0f;
    for (const KeySequence& track : tracks)
        largest = std::max(largest, track.GetMaxMatrixKeyEntry());
    return largest;
}

void KeySequence::ComputeLength() {
    // Cleared first, so keys removed since the last call cannot leave a longer length behind.
    length = 0.0f;
    KeepLater(length, positionKeys);
    KeepLater(length, rotationKeys);
    KeepLater(length, matrixKeys);
    KeepLater(length, scalarKeys);
}

std::size_t KeySequence::GetSerializedSize() const {
    // The four counts are stored even for empty arrays. Two position keys and nothing else take 76
    // + 16 + 40 = 132 bytes.
    return kTrackHeadSize + 4 * kCountSize + sizeof(PositionKey) * positionKeys.size() +
           sizeof(RotationKey) * rotationKeys.size() + sizeof(MatrixKey) * matrixKeys.size() +
           sizeof(ScalarKey) * scalarKeys.size();
}

void KeySequence::Write(std::uint8_t* out) {
    // Updates the member as well as the output, which is why writing is not const.
    ComputeLength();
    ByteWriter w;
    w.Bytes(name, sizeof(name));
    w.F32(length);
    w.U32(reserved);
    w.F32(timeScale);
    WriteKeys(w, positionKeys);
    WriteKeys(w, rotationKeys);
    WriteKeys(w, matrixKeys);
    WriteKeys(w, scalarKeys);
    std::copy(w.Buffer().begin(), w.Buffer().end(), out);
}

std::size_t KeySequence::Read(const std::uint8_t* in, std::size_t available) {
    *this = KeySequence();
    ByteReader r(in, available);
    char readName[sizeof(name)];
    r.Bytes(readName, sizeof(readName));
    float readLength = r.F32();
    std::uint32_t readReserved = r.U32();
    float readTimeScale = r.F32();
    KeySequence track;
    // The arrays are read in the order Write puts them, and the first failure stops the chain. The
    // object was reset at the top, so a failed read leaves an empty track rather than half of one.
    if (!r.Ok() || !ReadKeys(r, track.positionKeys) || !ReadKeys(r, track.rotationKeys) ||
        !ReadKeys(r, track.matrixKeys) || !ReadKeys(r, track.scalarKeys))
        return 0;
    std::copy(readName, readName + sizeof(readName), track.name);
    // The 64 stored bytes need not contain a zero, so the last one is forced.
    track.name[sizeof(track.name) - 1] = '\0';
    track.length = readLength;
    track.reserved = readReserved;
    track.timeScale = readTimeScale;
    *this = std::move(track);
    return r.Position();
}

std::size_t KeySequenceSet::GetSerializedSize() const {
    // The version word and the track count.
    std::size_t size = 8;
    for (const KeySequence& track : tracks)
        size += track.GetSerializedSize();
    return size;
}

void KeySequenceSet::Write(std::uint8_t* out) {
    ByteWriter w;
    w.U32(version);
    w.U32(static_cast<std::uint32_t>(tracks.size()));
    std::copy(w.Buffer().begin(), w.Buffer().end(), out);
    out += w.Size();
    for (KeySequence& track : tracks) {
        track.Write(out);
        // The size depends on the key counts alone, which Write does not change, so it equals the
        // bytes just written.
        out += track.GetSerializedSize();
    }
}

std::size_t KeySequenceSet::Read(const std::uint8_t* in, std::size_t available) {
    tracks.clear();
    version = 1;
    ByteReader r(in, available);
    std::uint32_t readVersion = r.U32();
    std::uint32_t count = r.U32();
    // Every track takes at least 92 bytes, which bounds the count before allocating.
    if (!r.Ok() || count > r.Remaining() / (kTrackHeadSize + 4 * kCountSize))
        return 0;
    // Read into a local list, so a track that fails part way leaves the set empty.
    std::vector<KeySequence> read(count);
    std::size_t pos = r.Position();
    for (KeySequence& track : read) {
        std::size_t used = track.Read(in + pos, available - pos);
        // A successful track uses at least 92 bytes, so 0 can only mean failure.
        if (used == 0)
            return 0;
        pos += used;
    }
    version = readVersion;
    tracks = std::move(read);
    return pos;
}
