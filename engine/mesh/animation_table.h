#pragma once
// The named animations of a mesh (its type-63 attachment): which frames of the key tracks each
// sequence plays, at what rate, and how running time maps into it. A group record is followed
// directly by its children (the transform clip, the event windows); an event window times
// against the nearest record before it that is no event window.

#include <cstddef>
#include <cstdint>
#include <vector>

// 100 bytes, the same fields in memory and in the attachment.
struct AnimSequence {
    static constexpr std::uint32_t kTransformClip = 1;
    static constexpr std::uint32_t kEventWindow = 3;
    static constexpr std::uint32_t kGroup = 4;

    char name[68] = {};
    std::uint32_t kind = 0; // 0 to 4; 1 clip, 3 event window, 4 group
    std::uint32_t mode = 0; // time mapping, see MapTimeWithMode
    std::uint32_t startFrame = 0;
    std::uint32_t frameCount = 0; // an event window's length in frames
    float frameRate = 0.0f;       // frames per second
    float length = 0.0f;          // seconds
    float repeatFrequency = 0.0f; // repetitions per second, for the looping modes
    union {
        std::uint32_t childCount; // group
        std::uint32_t eventId;    // event window
    };

    AnimSequence() : childCount(0) {}

    // This record when its kind matches and occurrence is 0; otherwise, for a group, its
    // occurrence-th child of that kind; else null. Walks the records that follow this one, so
    // the record must sit in a table whose group counts were checked (AnimSequenceTable::Read).
    const AnimSequence* FindChild(std::uint32_t kind, std::uint32_t occurrence) const;
    AnimSequence* FindChild(std::uint32_t kind, std::uint32_t occurrence);

    float MapTime(float t) const { return MapTimeWithMode(t, mode); }
    // Seconds into the sequence, in [0, length] (a NaN time or a product that is not finite maps
    // to 0). Modes: 0 once and hold on the last frame, 1 loop, 2 ping-pong, 3 loop backwards,
    // 4 once backwards; any other clamps t.
    float MapTimeWithMode(float t, std::uint32_t mode) const;
};
static_assert(sizeof(AnimSequence) == 100);

struct AnimSequenceTable {
    std::vector<AnimSequence> records; // the children of groups included

    // The first record whose name equals name, ignoring ASCII case; null for a null name.
    const AnimSequence* Find(const char* name) const;
    AnimSequence* Find(const char* name);

    // u32 record count, then 100 bytes per record.
    std::size_t GetSerializedSize() const;
    void Write(std::uint8_t* out) const;
    // Reads the attachment payload of size bytes. A count beyond the payload, or a group whose
    // children would run past the last record, is a debug line and false, the table left empty.
    // Names are cut to 67 characters so they always end in a NUL.
    bool Read(const std::uint8_t* in, std::size_t size);
};
