/*
 * Finds animation sequences by name or kind, turns a running time into a position within a
 * sequence, and converts the table to and from a flat byte block. A group's children are the
 * records directly after it in the array, so record order carries meaning and a group copied out
 * on its own loses them. Reading checks each group's child count against the records that follow,
 * and the child lookup relies on this because it has no bounds check of its own.
 */
#include "engine/mesh/animation_table.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"

#include <algorithm>
#include <cmath>

namespace {

// 68 name bytes and eight fields of 4 bytes.
constexpr std::size_t kRecordSize = 100;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ignores ASCII case. A name shorter than the stored one fails at its own NUL, so nothing past its
// end is read.
bool NameEquals(const char (&stored)[68], const char* name) {
    for (std::size_t i = 0; i < sizeof(stored); ++i) {
        if (LowerAscii(stored[i]) != LowerAscii(name[i]))
            return false;
        if (stored[i] == '\0')
            return true;
    }
    return name[sizeof(stored)] == '\0'; // only reached for a stored name without a NUL
}

// Built on the floor, so negative input wraps upwards: -0.25 gives 0.75.
float Frac(float x) {
    return x - std::floor(x);
}

} // namespace

const AnimSequence* AnimSequence::FindChild(std::uint32_t wanted, std::uint32_t occurrence) const {
    if (kind == wanted && occurrence == 0)
        return this;
    if (kind != kGroup)
        return nullptr;
    // The count drops only on a record of the wanted kind, so occurrence 1 asks for the second
    // matching child.
    for (std::uint32_t i = 1; i <= childCount; ++i) {
        const AnimSequence* child = this + i;
        if (child->kind == wanted && occurrence-- == 0)
            return child;
    }
    return nullptr;
}

AnimSequence* AnimSequence::FindChild(std::uint32_t wanted, std::uint32_t occurrence) {
    return const_cast<AnimSequence*>(static_cast<const AnimSequence*>(this)->FindChild(wanted, occurrence));
}

float AnimSequence::MapTimeWithMode(float t, std::uint32_t m) const {
    if (std::isnan(t))
        return 0.0f;
    const float L = length;
    const float k = repeatFrequency;
    float result = 0.0f;
    switch (m) {
        case 0: {
            // Hold on the last frame, not one past it; never before the start.
            float end = frameRate != 0.0f ? std::max(L - 1.0f / frameRate, 0.0f) : L;
            result = t < 0.0f ? 0.0f : (t > end ? end : t);
            break;
        }
        case 1:
            // k is the number of passes per unit of time: with L = 2 and k = 0.5, t = 3 gives
            // Frac(1.5) * 2 = 1.
            result = Frac(t * k) * L;
            break;
        case 2: {
            // Parity through the floor itself: no integer conversion, which large times would overflow.
            double x = static_cast<double>(t) * k;
            double n = std::floor(x);
            float f = static_cast<float>(x - n);
            // Even passes run forwards and odd ones backwards: with L = 2 and k = 0.5, t = 2.5
            // gives x = 1.25, so n = 1, f = 0.25 and the result is 1.5.
            result = std::fmod(n, 2.0) == 0.0 ? f * L : (1.0f - f) * L;
            break;
        }
        case 3:
            result = (1.0f - Frac(t * k)) * L;
            break;
        case 4: {
            // Runs once from the end to the start, then stays at 0.
            float u = L - t;
            result = u < 0.0f ? 0.0f : (u > L ? L : u);
            break;
        }
        default:
            result = t < 0.0f ? 0.0f : (t > L ? L : t);
            break;
    }
    // An infinite time turns into NaN in the repeating modes and ends up as 0 here.
    return std::isfinite(result) ? result : 0.0f;
}

// The first of several equal names wins. The pointer leads into records, so it must not be kept
// across a Read.
const AnimSequence* AnimSequenceTable::Find(const char* name) const {
    if (!name)
        return nullptr;
    for (const AnimSequence& record : records)
        if (NameEquals(record.name, name))
            return &record;
    return nullptr;
}

AnimSequence* AnimSequenceTable::Find(const char* name) {
    return const_cast<AnimSequence*>(static_cast<const AnimSequenceTable*>(this)->Find(name));
}

std::size_t AnimSequenceTable::GetSerializedSize() const {
    return 4 + kRecordSize * records.size();
}

// out needs room for GetSerializedSize() bytes. The field order here has to match Read.
void AnimSequenceTable::Write(std::uint8_t* out) const {
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(records.size()));
    for (const AnimSequence& r : records) {
        w.Bytes(r.name, sizeof(r.name));
        w.U32(r.kind);
        w.U32(r.mode);
        w.U32(r.startFrame);
        w.U32(r.frameCount);
        w.F32(r.frameRate);
        w.F32(r.length);
        w.F32(r.repeatFrequency);
        w.U32(r.childCount);
    }
    std::copy(w.Buffer().begin(), w.Buffer().end(), out);
}

bool AnimSequenceTable::Read(const std::uint8_t* in, std::size_t size) {
    // Emptied first, so a failed read leaves an empty table and not the old one.
    records.clear();
    ByteReader r(in, size);
    std::uint32_t count = r.U32();
    // Dividing avoids the overflow that count * kRecordSize could cause, and stops a huge count
    // before memory is allocated for it. Bytes after the last record are accepted.
    if (!r.Ok() || count > r.Remaining() / kRecordSize) {
        DebugPrintf("Animation sequence table: %u records do not fit in %zu bytes\n", count, size);
        return false;
    }
    std::vector<AnimSequence> read(count);
    for (AnimSequence& s : read) {
        r.Bytes(s.name, sizeof(s.name));
        s.name[sizeof(s.name) - 1] = '\0';
        s.kind = r.U32();
        s.mode = r.U32();
        s.startFrame = r.U32();
        s.frameCount = r.U32();
        s.frameRate = r.F32();
        s.length = r.F32();
        s.repeatFrequency = r.F32();
        s.childCount = r.U32();
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Of three records, the one at index 1 may claim at most 3 - 1 - 1 = 1 child.
        if (read[i].kind == AnimSequence::kGroup && read[i].childCount > read.size() - 1 - i) {
            DebugPrintf("Animation sequence table: group \"%s\" (record %zu, offset %zu) holds %u children, %zu "
                        "follow\n",
                        read[i].name, i, 4 + kRecordSize * i, read[i].childCount, read.size() - 1 - i);
            return false;
        }
    }
    records = std::move(read);
    return true;
}
