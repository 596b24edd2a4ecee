/*
 * Pins down two sides of the keyed tracks: the byte image they are written to and read from, and
 * the values they give at a point in time. For the image, MakeTrack fills a sample, Serialize
 * writes it, and FloatAt and U32At look at fixed offsets, so the layout is checked without relying
 * on Read. The evaluation tests build small tracks whose results can be worked out by hand. Sets
 * of tracks are checked for their own image and for the answers they combine from their members.
 */
#include "engine/core/key_sequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Holds keys of every kind, with different counts and values in most places, so that mixed-up
// arrays or fields show. The length is left unset because writing computes it.
KeySequence MakeTrack() {
    KeySequence t;
    std::strcpy(t.name, "Bone01");
    t.reserved = 0xA5A5A5A5u;
    t.timeScale = 0.25f;
    // The second number is one over the time to the next key, here 1 / (2 - 0) = 0.5; the last key
    // has no next one and holds 0.
    t.positionKeys = {{0.0f, 0.5f, TVector(1, 2, 3)}, {2.0f, 0.0f, TVector(4, 5, 6)}};
    t.rotationKeys = {{0.0f, 1.0f, TQuaternion(0, 0, 0, 1)},
                      {1.0f, 1.0f, TQuaternion(0.5f, 0.5f, 0.5f, 0.5f)},
                      {3.5f, 0.0f, TQuaternion(0, 1, 0, 0)}};
    MatrixKey m;
    m.time = 1.5f;
    m.matrix.Set(1, 2, 3, 4, 5, 6, 7, 8, 9);
    t.matrixKeys = {m};
    t.scalarKeys = {{0.5f, 2.0f, 7.0f, 8.0f}};
    return t;
}

std::vector<std::uint8_t> Serialize(KeySequence& t) {
    // Starts from a non-zero pattern, so a field that Write skipped would not pass for a zero.
    std::vector<std::uint8_t> bytes(t.GetSerializedSize(), 0xEE);
    t.Write(bytes.data());
    return bytes;
}

float FloatAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    float f;
    // Copied and not read through a cast pointer, because the bytes are not a float object.
    std::memcpy(&f, b.data() + at, 4);
    return f;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

} // namespace

TEST(KeySequence, SizeOfTheDocumentedExample) {
    KeySequence t;
    t.positionKeys.resize(2);
    t.rotationKeys.resize(3);
    t.scalarKeys.resize(1);
    // The fixed part is 64 bytes of name, three 4-byte fields and four 4-byte counts, 92 in all.
    // Keys add 20 bytes per position, 24 per rotation, 44 per matrix and 16 per scalar: 92 + 40 +
    // 72 + 16 = 220.
    EXPECT_EQ(t.GetSerializedSize(), 220u);
    EXPECT_EQ(KeySequence().GetSerializedSize(), 92u);
}

TEST(KeySequence, LayoutAndLengthFromTheLatestKey) {
    KeySequence t = MakeTrack();
    t.length = 99.0f; // stale; recomputed on write
    std::vector<std::uint8_t> b = Serialize(t);
    ASSERT_EQ(b.size(), 92u + 40 + 72 + 44 + 16);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data()), "Bone01");
    EXPECT_EQ(FloatAt(b, 64), 3.5f); // the last rotation key is the latest of all arrays
    EXPECT_EQ(U32At(b, 68), 0xA5A5A5A5u);
    EXPECT_EQ(FloatAt(b, 72), 0.25f);
    // Each array follows its own count. The position count at 76 is followed by 40 bytes of keys,
    // which puts the rotation count at 120; 72 bytes of keys put the matrix count at 196, and 44
    // more put the scalar count at 244.
    EXPECT_EQ(U32At(b, 76), 2u);
    EXPECT_EQ(FloatAt(b, 80 + 20 + 8), 4.0f); // second position key's x
    EXPECT_EQ(U32At(b, 120), 3u);
    EXPECT_EQ(U32At(b, 196), 1u);
    EXPECT_EQ(FloatAt(b, 200 + 8 + 4 * 8), 9.0f); // matrix entry (2, 2)
    EXPECT_EQ(U32At(b, 244), 1u);
    EXPECT_EQ(FloatAt(b, 248 + 12), 8.0f);

    KeySequence empty;
    empty.length = 5.0f;
    empty.ComputeLength();
    EXPECT_EQ(empty.length, 0.0f);
}

TEST(KeySequence, RoundTrip) {
    KeySequence t = MakeTrack();
    std::vector<std::uint8_t> b = Serialize(t);
    b.push_back(0x77); // bytes after the track are not read
    KeySequence back;
    ASSERT_EQ(back.Read(b.data(), b.size()), t.GetSerializedSize());
    EXPECT_STREQ(back.name, "Bone01");
    EXPECT_EQ(back.length, 3.5f);
    EXPECT_EQ(back.reserved, 0xA5A5A5A5u);
    EXPECT_EQ(back.timeScale, 0.25f);
    ASSERT_EQ(back.positionKeys.size(), 2u);
    EXPECT_EQ(back.positionKeys[1].position.z, 6.0f);
    EXPECT_EQ(back.positionKeys[0].inverseInterval, 0.5f);
    ASSERT_EQ(back.rotationKeys.size(), 3u);
    EXPECT_EQ(back.rotationKeys[1].rotation.w, 0.5f);
    ASSERT_EQ(back.matrixKeys.size(), 1u);
    EXPECT_EQ(back.matrixKeys[0].matrix(1, 2), 6.0f);
    ASSERT_EQ(back.scalarKeys.size(), 1u);
    EXPECT_EQ(back.scalarKeys[0].end, 8.0f);
    // Comparing whole images also covers the fields not checked one by one above.
    EXPECT_EQ(Serialize(back), Serialize(t));
}

TEST(KeySequence, TruncatedOrOvercountedImagesLeaveAnEmptyTrack) {
    KeySequence t = MakeTrack();
    std::vector<std::uint8_t> b = Serialize(t);
    // The cuts fall before the first byte, inside the name, inside the first count, inside the
    // position keys and just before the final byte.
    for (std::size_t cut : {std::size_t(0), std::size_t(40), std::size_t(79), std::size_t(100), b.size() - 1}) {
        // Starts out filled, so the checks below show that a failed read empties the track and
        // does not leave old keys behind.
        KeySequence back = MakeTrack();
        EXPECT_EQ(back.Read(b.data(), cut), 0u) << cut;
        EXPECT_TRUE(back.positionKeys.empty() && back.rotationKeys.empty() && back.matrixKeys.empty() &&
                    back.scalarKeys.empty())
            << cut;
        EXPECT_EQ(back.name[0], '\0');
    }
    // A count far beyond the image is refused before anything is allocated.
    std::vector<std::uint8_t> huge = b;
    std::uint32_t count = 0x7FFFFFFF;
    // Offset 120 is the rotation count. At 24 bytes a key the claimed size does not even fit in 32
    // bits.
    std::memcpy(huge.data() + 120, &count, 4);
    KeySequence back;
    EXPECT_EQ(back.Read(huge.data(), huge.size()), 0u);
    EXPECT_TRUE(back.rotationKeys.empty());
}

TEST(KeySequenceSet, RoundTripAndShortImage) {
    KeySequenceSet set;
    set.tracks.push_back(MakeTrack());
    set.tracks.emplace_back();
    std::strcpy(set.tracks[1].name, "Empty");
    std::vector<std::uint8_t> b(set.GetSerializedSize());
    // Eight bytes come before the tracks, and the track without keys takes its bare 92.
    ASSERT_EQ(b.size(), 8u + set.tracks[0].GetSerializedSize() + 92);
    set.Write(b.data());

    KeySequenceSet back;
    ASSERT_EQ(back.Read(b.data(), b.size()), b.size());
    EXPECT_EQ(back.version, 1u);
    ASSERT_EQ(back.tracks.size(), 2u);
    EXPECT_STREQ(back.tracks[1].name, "Empty");
    EXPECT_EQ(back.tracks[0].matrixKeys.size(), 1u);

    KeySequenceSet cut;
    // One missing byte in the last track rejects the whole set, including the first track, which
    // was complete.
    EXPECT_EQ(cut.Read(b.data(), b.size() - 1), 0u);
    EXPECT_TRUE(cut.tracks.empty());
}

namespace {

bool Near(const TMatrix& a, const TMatrix& b, float tol = 1e-5f) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(a(i, j) - b(i, j)) > tol)
                return false;
    return true;
}

TQuaternion AboutZ(float angle) {
    TQuaternion q;
    q.SetAxisAngle(TVector(0, 0, 1), angle);
    return q;
}

} // namespace

TEST(KeySequenceEvaluate, EmptyTrackIsIdentityAndOne) {
    KeySequence t;
    COrientation o(TVector(5, 6, 7));
    // The orientation starts out with other values, so the test shows that evaluation overwrites
    // it.
    o.row[0].Set(3, 3, 3);
    t.EvaluateTransform(1.0f, &o);
    EXPECT_TRUE(o.IsIdentity());
    EXPECT_EQ(o.position, TVector(0, 0, 0));
    EXPECT_EQ(t.EvaluateScalar(1.0f), 1.0f);
}

TEST(KeySequenceEvaluate, PositionKeySearchOverManyIntervals) {
    // Keys at odd spacings with x = 10 * time, so every interval blends to x = 10 t; an odd and an
    // even count take different paths through the binary search.
    for (std::size_t n : {1u, 2u, 5u, 8u}) {
        KeySequence track;
        float time = 0.5f;
        for (std::size_t i = 0; i < n; ++i) {
            track.positionKeys.push_back({time, 0.0f, TVector(10 * time, 0, 0)});
            // The spacing cycles through 0.25, 0.75 and 1.25.
            time += 0.25f + 0.5f * float(i % 3);
        }
        // The last key keeps an inverse interval of 0, and with a single key the loop does not run
        // at all.
        for (std::size_t i = 0; i + 1 < n; ++i)
            track.positionKeys[i].inverseInterval =
                1.0f / (track.positionKeys[i + 1].time - track.positionKeys[i].time);
        const float first = track.positionKeys.front().time, last = track.positionKeys.back().time;
        // Runs from one unit before the first key to one after the last to cover holding at both
        // ends. A step of 1/16 is exact in binary, so t also lands precisely on the key times.
        for (float t = first - 1.0f; t <= last + 1.0f; t += 0.0625f) {
            COrientation o;
            track.EvaluateTransform(t, &o);
            float expected = 10 * std::clamp(t, first, last);
            EXPECT_NEAR(o.position.x, expected, 1e-4f) << "n " << n << " t " << t;
            EXPECT_TRUE(Near(o, TMatrix()));
        }
    }
}

TEST(KeySequenceEvaluate, BlendFactorIsClampedToTheNearerKey) {
    // An inverse interval that overshoots the real span picks the next key once f reaches 1; a
    // zero one stays on the earlier key.
    KeySequence track;
    // The first key's factor is 2 * t although its real span is 1. At t = 0.25 it is 0.5 and x is
    // 4; at 0.5 it reaches 1 and x is 8; at 0.9 it would be 1.8 and is held at 1. At 1.5 the
    // second key's zero factor keeps x at 8.
    track.positionKeys = {
        {0.0f, 2.0f, TVector(0, 0, 0)}, {1.0f, 0.0f, TVector(8, 0, 0)}, {2.0f, 0.0f, TVector(9, 0, 0)}};
    struct Case {
        float t, x;
    } cases[] = {{0.25f, 4.0f}, {0.5f, 8.0f}, {0.9f, 8.0f}, {1.5f, 8.0f}, {2.0f, 9.0f}};
    for (const Case& c : cases) {
        COrientation o;
        track.EvaluateTransform(c.t, &o);
        EXPECT_FLOAT_EQ(o.position.x, c.x) << c.t;
    }
}

TEST(KeySequenceEvaluate, RotationSlerpAndMatrixKeyOrder) {
    const float quarter = 1.5707963f;
    KeySequence track;
    track.rotationKeys = {{0.0f, 1.0f, AboutZ(0)}, {1.0f, 0.0f, AboutZ(quarter)}};
    TMatrix expected;
    AboutZ(quarter / 2).ToMatrix(expected);
    COrientation o;
    track.EvaluateTransform(0.5f, &o);
    EXPECT_TRUE(Near(o, expected));

    // A single matrix key multiplies on the right, a blended one on the left; a scale along x
    // does not commute with a turn about z, so the order shows.
    TMatrix rotation, scaleA, scaleB, blended, want;
    AboutZ(quarter).ToMatrix(rotation);
    scaleA.Set(2, 0, 0, 0, 1, 0, 0, 0, 1);
    scaleB.Set(4, 0, 0, 0, 1, 0, 0, 0, 1);
    MatrixKey a, b;
    // With an inverse interval of 0.5 the blend at time 1 is halfway, so the x scales 2 and 4 give
    // 3.
    a = {0.0f, 0.5f, scaleA};
    b = {2.0f, 0.0f, scaleB};
    track.matrixKeys = {a, b};
    track.EvaluateTransform(3.0f, &o); // after the last key: rotation x key
    rotation.Multiply(scaleB, want);
    EXPECT_TRUE(Near(o, want));
    track.EvaluateTransform(1.0f, &o); // between: blend x rotation
    AboutZ(quarter).ToMatrix(rotation);
    blended.Set(3, 0, 0, 0, 1, 0, 0, 0, 1);
    blended.Multiply(rotation, want);
    EXPECT_TRUE(Near(o, want));
    // The opposite order must not match, or the check above could not tell the two apart. The
    // earlier expected matrix serves only as scratch space here.
    EXPECT_FALSE(Near(o, rotation.Multiply(blended, expected)));
}

TEST(KeySequenceEvaluate, ScalarRunsFromStartToEndThenJumps) {
    KeySequence track;
    // A key blends from its own start to its own end, not towards the next key: at t = 0.5 the
    // first gives 2 + 0.5 * 2 = 3. At t = 1 the value jumps to the second key's 7.
    track.scalarKeys = {{0.0f, 1.0f, 2.0f, 4.0f}, {1.0f, 0.0f, 7.0f, 7.0f}};
    struct Case {
        float t, value;
    } cases[] = {{-1.0f, 2.0f}, {0.0f, 2.0f}, {0.5f, 3.0f}, {0.999f, 3.998f}, {1.0f, 7.0f}, {9.0f, 7.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(track.EvaluateScalar(c.t), c.value, 1e-4f) << c.t;
    // The last key reports its start value, not its end.
    track.scalarKeys[1].end = 11.0f;
    EXPECT_EQ(track.EvaluateScalar(5.0f), 7.0f);
}

TEST(KeySequenceEvaluate, FractionalScalarKeys) {
    struct Case {
        std::vector<std::pair<float, float>> keys;
        // True when a start or end is clearly not whole, or when the two differ clearly, since the
        // value then passes through fractions. The cases accept a deviation of 0.005 and reject
        // one of 0.02.
        bool fractional;
    } cases[] = {
        {{}, false},
        {{{3.0f, 3.0f}, {4.005f, 4.0f}}, false},
        {{{-2.0f, -2.0f}, {3.995f, 4.0f}}, false},
        {{{3.0f, 3.0f}, {2.5f, 2.5f}}, true},
        {{{2.0f, 3.0f}}, true},
        {{{-0.5f, -0.5f}}, true},
        {{{1.0f, 1.02f}}, true},
    };
    KeySequenceSet set;
    set.tracks.emplace_back(); // no scalar keys
    for (const Case& c : cases) {
        KeySequence track;
        for (auto [start, end] : c.keys)
            track.scalarKeys.push_back({0.0f, 0.0f, start, end});
        EXPECT_EQ(track.HasFractionalScalarKeys(), c.fractional) << c.keys.size();
        // Drops the previous case's track but keeps the one without scalar keys, so the set's
        // answer depends on the current case alone.
        set.tracks.resize(1);
        set.tracks.push_back(track);
        EXPECT_EQ(set.HasFractionalScalarTrack(), c.fractional);
    }
}

TEST(KeySequenceEvaluate, LargestMatrixEntryIsAtLeastOne) {
    KeySequenceSet set;
    EXPECT_EQ(set.GetMaxMatrixKeyEntry(), 1.0f);
    KeySequence small, large;
    MatrixKey k;
    k.matrix.Set(0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f);
    small.matrixKeys = {k};
    EXPECT_EQ(small.GetMaxMatrixKeyEntry(), 1.0f);
    // Negative, so the expected 3.5 shows that entries are compared by absolute value.
    k.matrix(2, 1) = -3.5f;
    large.matrixKeys = {k, MatrixKey{}};
    EXPECT_EQ(large.GetMaxMatrixKeyEntry(), 3.5f);
    set.tracks = {small, large, KeySequence()};
    EXPECT_EQ(set.GetMaxMatrixKeyEntry(), 3.5f);
}
