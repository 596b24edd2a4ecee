// libs: brevolt_mesh
// Animation tables and key-sequence sets read from arbitrary bytes, then every sequence mapped,
// searched for children and events, and every track evaluated at a spread of times.
#include "engine/mesh/animation_table.h"
#include "engine/core/key_sequence.h"
#include "engine/mesh/key_sequence_xform.h"

#include "fuzz/fuzz_seeds.h"

#include <cstring>
#include <vector>

namespace {

// A name longer than the field is cut to one byte less than its size, so the copy never touches
// the last byte.
AnimSequence Record(const char* name, std::uint32_t kind, std::uint32_t start, std::uint32_t count) {
    AnimSequence s;
    std::strncpy(s.name, name, sizeof(s.name) - 1);
    s.kind = kind;
    s.startFrame = start;
    s.frameCount = count;
    s.frameRate = 30.0f;
    s.length = 1.0f;
    s.repeatFrequency = 1.0f;
    return s;
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    AnimSequenceTable table;
    table.records.push_back(Record("idle", 1, 0, 30));
    // childCount matches the two records pushed after the group, the clip and the shot, so the
    // searches for children have something to find.
    AnimSequence group = Record("Fire", 4, 0, 0);
    group.childCount = 2;
    table.records.push_back(group);
    table.records.push_back(Record("fire clip", 1, 10, 30));
    AnimSequence window = Record("shot", 3, 20, 5);
    window.eventId = 1;
    table.records.push_back(window);
    // Write takes only a pointer, so the buffer must already have the size the table reports.
    std::vector<std::uint8_t> bytes(table.GetSerializedSize());
    table.Write(bytes.data());
    seeds.push_back(bytes);

    KeySequenceSet set;
    set.tracks.resize(2);
    for (std::size_t t = 0; t < set.tracks.size(); ++t) {
        KeySequence& track = set.tracks[t];
        track.timeScale = 1.0f;
        // Keys lie at times 0, 1 and 2, and the inverse interval of 1 is the reciprocal of that
        // spacing. Positions run from x 0 to x 2, with the track number as z.
        for (int k = 0; k < 3; ++k) {
            PositionKey p;
            p.time = float(k);
            p.inverseInterval = 1.0f;
            p.position = TVector(float(k), 0.0f, float(t));
            track.positionKeys.push_back(p);
            RotationKey r;
            r.time = float(k);
            r.inverseInterval = 1.0f;
            track.rotationKeys.push_back(r);
            ScalarKey s;
            s.time = float(k);
            s.inverseInterval = 1.0f;
            s.start = s.end = float(k);
            track.scalarKeys.push_back(s);
        }
        MatrixKey m;
        m.matrix.row[0] = TVector(1.0f, 0.0f, 0.0f);
        m.matrix.row[1] = TVector(0.0f, 1.0f, 0.0f);
        m.matrix.row[2] = TVector(0.0f, 0.0f, 1.0f);
        track.matrixKeys.push_back(m);
    }
    // The first seed was copied into the list, so the buffer can be resized and zeroed for the
    // second format.
    bytes.assign(set.GetSerializedSize(), 0);
    set.Write(bytes.data());
    seeds.push_back(bytes);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With the seed's keys at 0, 1 and 2, these fall before the first key, on keys, between them
    // and past the last; 1e30 is far beyond the range of an int.
    const float times[] = {-1.0f, 0.0f, 0.06f, 0.5f, 1.0f, 2.5f, 1e30f};

    AnimSequenceTable table;
    if (table.Read(data, size)) {
        for (AnimSequence& s : table.records) {
            for (std::uint32_t mode = 0; mode < 6; ++mode)
                for (float t : times)
                    s.MapTimeWithMode(t, mode);
            for (std::uint32_t kind = 0; kind < 5; ++kind)
                s.FindChild(kind, 0);
            // The operation is given the address of a record inside the table, and nothing in this
            // loop adds or removes records.
            CKeySequenceXForm op;
            op.Set(&s, 0.0f, 1.0f);
            for (float t : times) {
                op.time = t;
                op.IsEventActive(s.eventId);
                op.IsEventActive(1);
            }
        }
        table.Find("idle");
    }

    KeySequenceSet set;
    // Both readers get the same bytes; a failed read only skips its own half.
    if (set.Read(data, size)) {
        COrientation frame;
        for (const KeySequence& track : set.tracks) {
            for (float t : times) {
                track.EvaluateTransform(t, &frame);
                track.EvaluateScalar(t);
            }
            track.HasFractionalScalarKeys();
        }
        set.GetMaxMatrixKeyEntry();
        // The buffer has exactly the reported size, so writing more than that would leave the
        // allocation.
        std::vector<std::uint8_t> out(set.GetSerializedSize());
        set.Write(out.data());
    }
    return 0;
}
