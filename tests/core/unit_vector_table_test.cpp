/*
 * Compares the unit vector table with a geodesic sphere computed here, then exercises the lookups
 * built on the table. GeodesicNormals splits the twenty faces of an icosahedron into 256 triangles
 * each and lists their normals in table order, so the numbering is tested along with the values.
 * The later tests cover nearest-entry search, the fallback for NaN directions and out-of-range
 * indices, and random draws. Those draws come from a shared generator, so the tests seed it first.
 */
#include "engine/core/unit_vector_table.h"

#include "engine/core/rand15.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// Read during this file's dynamic initialisation: the table must already hold its values.
const TVector kEarlyRead = UnitVectorTable[5119];

// Double precision keeps the reference's own rounding far below the sixth decimal place that is
// compared.
struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator-(D3 a, D3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator*(double s, D3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double Dot(D3 a, D3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Moves from a to b along the great circle, t = 0 giving a and t = 1 giving b. Both must be unit
// vectors, neither equal nor opposite, because the division by sin(w) needs a real angle between
// them. The clamp keeps a dot product that rounds just past 1 from turning acos into NaN.
D3 Slerp(D3 a, D3 b, double t) {
    double w = std::acos(std::fmin(1.0, std::fmax(-1.0, Dot(a, b))));
    return (1.0 / std::sin(w)) * (std::sin((1 - t) * w) * a + std::sin(t * w) * b);
}

// The geodesic sphere worked out afresh in double precision, unrounded.
std::vector<D3> GeodesicNormals() {
    // The two rings of five icosahedron corners lie atan(0.5), about 26.57 degrees, below and
    // above the equator.
    const double pi = std::acos(-1.0), lat = std::atan(0.5);
    // Latitude comes in radians but longitude in degrees; y is the vertical axis.
    auto at = [&](double p, double qDegrees) {
        double q = qDegrees * pi / 180;
        return D3{std::cos(p) * std::cos(q), std::sin(p), std::cos(p) * std::sin(q)};
    };
    const D3 s{0, -1, 0}, n{0, 1, 0};
    D3 l[5], u[5];
    for (int k = 0; k < 5; ++k) {
        l[k] = at(-lat, 72.0 * k);
        // The upper ring is turned by 36 degrees, so its corners stand midway between the lower
        // ones.
        u[k] = at(lat, 36.0 + 72.0 * k);
    }
    // The order of the faces, and which corner comes first in each, fixes the table index. Face f
    // covers the indices from 256 * f, so the upper band starts at 2560 and the upper cap at 3840.
    std::vector<std::array<D3, 3>> faces;
    for (int k = 0; k < 5; ++k)
        faces.push_back({s, l[k], l[(k + 1) % 5]});
    for (int k = 0; k < 5; ++k)
        faces.push_back({l[k], u[(k + 4) % 5], u[k]});
    for (int k = 0; k < 5; ++k)
        faces.push_back({u[k], l[(k + 1) % 5], l[k]});
    for (int k = 0; k < 5; ++k)
        faces.push_back({n, u[(k + 1) % 5], u[k]});

    std::vector<D3> out;
    for (const auto& f : faces) {
        D3 v[17][17];
        v[0][0] = f[0];
        for (int r = 1; r <= 16; ++r) {
            // Row r has its ends at r / 16 of the way down both edges and r + 1 points between
            // them. Row 0 is the single corner set above, since Slerp cannot work between equal
            // points.
            D3 p = Slerp(f[0], f[1], r / 16.0), q = Slerp(f[0], f[2], r / 16.0);
            for (int j = 0; j <= r; ++j)
                v[r][j] = Slerp(p, q, double(j) / r);
        }
        auto normal = [&](D3 a, D3 b, D3 c) {
            D3 e = b - a, g = c - a;
            D3 m{e.y * g.z - e.z * g.y, e.z * g.x - e.x * g.z, e.x * g.y - e.y * g.x};
            m = (1.0 / std::sqrt(Dot(m, m))) * m;
            // a + b + c points outward from the centre, so a normal facing the other way is
            // flipped and the winding of the triangle does not matter.
            out.push_back(Dot(m, a + b + c) < 0 ? -1.0 * m : m);
        };
        // Row r yields 2r + 1 triangles, alternating between the two orientations; sixteen rows
        // sum to 256, and twenty faces to 5120.
        for (int r = 0; r < 16; ++r)
            for (int j = 0; j <= r; ++j) {
                normal(v[r][j], v[r + 1][j], v[r + 1][j + 1]);
                if (j < r)
                    normal(v[r][j], v[r + 1][j + 1], v[r][j + 1]);
            }
    }
    return out;
}

// Gives whole millionths, so 0.034581 becomes 34581 and values can be compared as integers.
long Micro(double v) {
    return std::lround(v * 1e6);
}

} // namespace

TEST(UnitVectorTable, KnownEntries) {
    struct Row {
        int index;
        double x, y, z;
    } rows[] = {
        {0, 0.034581, -0.999086, 0.025125},    {1, 0.103576, -0.994305, 0.025102},
        {2, 0.056108, -0.997592, 0.040765},    {255, 0.295256, -0.477735, 0.827401},
        {1280, 0.912726, -0.408573, 0.000000}, {3840, 0.013209, 0.999086, 0.040653},
        {5119, 0.725202, 0.477735, -0.495834},
    };
    // Whole units of the sixth decimal place: the geodesic rule lands within one of these.
    for (const Row& r : rows) {
        const TVector& e = UnitVectorTable[r.index];
        EXPECT_LE(std::labs(Micro(e.x) - Micro(r.x)), 1) << r.index;
        EXPECT_LE(std::labs(Micro(e.y) - Micro(r.y)), 1) << r.index;
        EXPECT_LE(std::labs(Micro(e.z) - Micro(r.z)), 1) << r.index;
    }
    // The copy was taken during dynamic initialisation; a table filled in later would have left
    // zeros in it.
    EXPECT_EQ(kEarlyRead, UnitVectorTable[5119]);
    EXPECT_NE(kEarlyRead.x, 0.0f);
}

TEST(UnitVectorTable, EveryEntryIsTheGeodesicNormalToSixPlaces) {
    std::vector<D3> normals = GeodesicNormals();
    ASSERT_EQ(normals.size(), static_cast<size_t>(kUnitVectorCount));
    // Rounded to six places; no component of the rule lies near a halfway point.
    for (int i = 0; i < kUnitVectorCount; ++i) {
        const TVector& e = UnitVectorTable[i];
        ASSERT_EQ(Micro(e.x), Micro(normals[i].x)) << i;
        ASSERT_EQ(Micro(e.y), Micro(normals[i].y)) << i;
        ASSERT_EQ(Micro(e.z), Micro(normals[i].z)) << i;
        // Rounding moves a component by at most 0.5e-6, so the length is off by less than 1e-6,
        // plus float error.
        ASSERT_NEAR(e.Length(), 1.0f, 2e-6f) << i;
    }
}

TEST(UnitVectorTable, NearestOfEveryEntryIsItself) {
    for (int i = 0; i < kUnitVectorCount; ++i)
        ASSERT_EQ(NearestUnitVectorIndex(&UnitVectorTable[i]), i);
}

TEST(UnitVectorTable, NearestAtThePoleIsOneOfTheFiveAroundIt) {
    TVector pole(0, -1, 0);
    std::uint16_t index = NearestUnitVectorIndex(&pole);
    // The first triangle of each of the five lower cap faces touches the pole, and those faces
    // start 256 entries apart.
    EXPECT_TRUE(index == 0 || index == 256 || index == 512 || index == 768 || index == 1024) << index;
    EXPECT_EQ(UnitVectorTable[index].y, -0.999086f);
}

TEST(UnitVectorTable, NearestTieKeepsTheEarlierEntry) {
    // Entries 0 and 1024 mirror each other in z = 0; halfway between them is an exact tie.
    const TVector& a = UnitVectorTable[0];
    const TVector& b = UnitVectorTable[1024];
    ASSERT_EQ(a.x, b.x);
    ASSERT_EQ(a.y, b.y);
    ASSERT_EQ(a.z, -b.z);
    TVector halfway(a.x, a.y, 0.0f);
    ASSERT_EQ(halfway.DistanceSquared(a), halfway.DistanceSquared(b));
    // Keeping the earlier entry needs a strict comparison in the search; with "less or equal" the
    // answer would be 1024.
    EXPECT_EQ(NearestUnitVectorIndex(&halfway), 0);
}

TEST(UnitVectorTable, OddDirectionsAndStoredIndicesGiveARealEntry) {
    // The fallback is the first entry nearest straight up.
    TVector up(0, 1, 0);
    EXPECT_EQ(NearestUnitVectorIndex(&up), kFallbackUnitVector);
    EXPECT_GT(UnitVectorTable[kFallbackUnitVector].y, 0.999f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Distances from a NaN direction are NaN and never compare as smaller, so a plain search would
    // find no winner.
    const TVector nanDirections[] = {{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {nan, nan, nan}};
    for (const TVector& d : nanDirections)
        EXPECT_EQ(NearestUnitVectorIndex(&d), kFallbackUnitVector);

    // Not normalised first: the zero vector and a long direction still find an entry.
    TVector zero(0, 0, 0);
    EXPECT_LT(NearestUnitVectorIndex(&zero), kUnitVectorCount);
    // Entries have nearly equal length, so scaling the direction leaves the same entry nearest.
    TVector longer = UnitVectorTable[3000] * 100.0f;
    EXPECT_EQ(NearestUnitVectorIndex(&longer), 3000);

    struct Stored {
        std::uint32_t stored, read;
    } stored[] = {{0, 0},
                  {5119, 5119},
                  {5120, kFallbackUnitVector},
                  {0xFFFF, kFallbackUnitVector},
                  {0xFFFFFFFFu, kFallbackUnitVector}};
    for (const Stored& s : stored)
        EXPECT_EQ(ValidUnitVectorIndex(s.stored), s.read) << s.stored;
}

TEST(UnitVectorTable, RandomDrawsFollowTheSharedStream) {
    const TVector* first = &UnitVectorTable[0];
    const TVector* last = &UnitVectorTable[kUnitVectorCount - 1];
    SRand15(12345);
    std::vector<const TVector*> drawn;
    for (int i = 0; i < 40000; ++i) {
        const TVector* v = RandomUnitVector();
        ASSERT_TRUE(v >= first && v <= last) << i;
        drawn.push_back(v);
    }
    // Replaying the seed shows that a draw takes exactly one number from the stream and reduces it
    // modulo the table size. An extra call in RandomUnitVector would shift the entries that
    // follow.
    SRand15(12345);
    for (const TVector* v : drawn)
        ASSERT_EQ(v, &UnitVectorTable[Rand15() % kUnitVectorCount]);
    // Leaves the shared generator at seed 1 rather than in the middle of this sequence.
    SRand15(1);
}
