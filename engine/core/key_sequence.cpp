#include "engine/core/key_sequence.h"

#include "engine/core/byte_io.h"

#include <algorithm>

namespace {

constexpr std::size_t kTrackHeadSize = 76; // name, length, reserved word, time scale
constexpr std::size_t kCountSize = 4;

void WriteVector(ByteWriter& out, const TVector& v) {
    out.F32(v.x);
    out.F32(v.y);
    out.F32(v.z);
}

TVector ReadVector(ByteReader& in) {
    TVector v;
    v.x = in.F32();
    v.y = in.F32();
    v.z = in.F32();
    return v;
}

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
    if (!in.Ok() || count > in.Remaining() / sizeof(Key))
        return false;
    keys.resize(count);
    for (Key& k : keys)
        ReadKey(in, k);
    return in.Ok();
}

template <typename Key>
void KeepLater(float& length, const std::vector<Key>& keys) {
    if (!keys.empty())
        length = std::max(length, keys.back().time);
}

} // namespace

void KeySequence::ComputeLength() {
    length = 0.0f;
    KeepLater(length, positionKeys);
    KeepLater(length, rotationKeys);
    KeepLater(length, matrixKeys);
    KeepLater(length, scalarKeys);
}

std::size_t KeySequence::GetSerializedSize() const {
    return kTrackHeadSize + 4 * kCountSize + sizeof(PositionKey) * positionKeys.size() +
           sizeof(RotationKey) * rotationKeys.size() + sizeof(MatrixKey) * matrixKeys.size() +
           sizeof(ScalarKey) * scalarKeys.size();
}

void KeySequence::Write(std::uint8_t* out) {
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
    if (!r.Ok() || !ReadKeys(r, track.positionKeys) || !ReadKeys(r, track.rotationKeys) ||
        !ReadKeys(r, track.matrixKeys) || !ReadKeys(r, track.scalarKeys))
        return 0;
    std::copy(readName, readName + sizeof(readName), track.name);
    track.name[sizeof(track.name) - 1] = '\0';
    track.length = readLength;
    track.reserved = readReserved;
    track.timeScale = readTimeScale;
    *this = std::move(track);
    return r.Position();
}

std::size_t KeySequenceSet::GetSerializedSize() const {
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
    std::vector<KeySequence> read(count);
    std::size_t pos = r.Position();
    for (KeySequence& track : read) {
        std::size_t used = track.Read(in + pos, available - pos);
        if (used == 0)
            return 0;
        pos += used;
    }
    version = readVersion;
    tracks = std::move(read);
    return pos;
}
