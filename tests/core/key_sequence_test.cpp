#include "engine/core/key_sequence.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

KeySequence MakeTrack() {
    KeySequence t;
    std::strcpy(t.name, "Bone01");
    t.reserved = 0xA5A5A5A5u;
    t.timeScale = 0.25f;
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
    std::vector<std::uint8_t> bytes(t.GetSerializedSize(), 0xEE);
    t.Write(bytes.data());
    return bytes;
}

float FloatAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    float f;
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
    EXPECT_EQ(Serialize(back), Serialize(t));
}

TEST(KeySequence, TruncatedOrOvercountedImagesLeaveAnEmptyTrack) {
    KeySequence t = MakeTrack();
    std::vector<std::uint8_t> b = Serialize(t);
    for (std::size_t cut : {std::size_t(0), std::size_t(40), std::size_t(79), std::size_t(100), b.size() - 1}) {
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
    ASSERT_EQ(b.size(), 8u + set.tracks[0].GetSerializedSize() + 92);
    set.Write(b.data());

    KeySequenceSet back;
    ASSERT_EQ(back.Read(b.data(), b.size()), b.size());
    EXPECT_EQ(back.version, 1u);
    ASSERT_EQ(back.tracks.size(), 2u);
    EXPECT_STREQ(back.tracks[1].name, "Empty");
    EXPECT_EQ(back.tracks[0].matrixKeys.size(), 1u);

    KeySequenceSet cut;
    EXPECT_EQ(cut.Read(b.data(), b.size() - 1), 0u);
    EXPECT_TRUE(cut.tracks.empty());
}
