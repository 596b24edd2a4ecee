/*
 * Checks the binary image of a path graph: its exact layout, its round trip through memory and
 * files, the older node layout, and the refusal of damaged data. Most tests save one small fixture
 * graph, then read or overwrite 32-bit words at computed offsets and load the result. Each save
 * draws a new GUID, so images are compared with those 16 bytes left out. Loading adds to what a
 * graph already holds, and a refused image must leave the graph as it was.
 */
#include "engine/core/path_graph.h"

#include "platform/debug/debug.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Image = std::vector<std::uint8_t>;

// Copying the bytes avoids reading through a misaligned pointer; the caller must keep at + 4
// within the image.
std::uint32_t GetU32(const Image& im, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, im.data() + at, 4);
    return v;
}
float GetF32(const Image& im, std::size_t at) {
    float v;
    std::memcpy(&v, im.data() + at, 4);
    return v;
}
void PutU32(Image& im, std::size_t at, std::uint32_t v) {
    std::memcpy(im.data() + at, &v, 4);
}
void PutF32(Image& im, std::size_t at, float v) {
    std::memcpy(im.data() + at, &v, 4);
}

// Bytes of two images outside the GUID.
bool SameButGuid(Image a, Image b) {
    // Shorter images cannot hold the whole header, so they count as different instead of being
    // filled past their end.
    if (a.size() != b.size() || a.size() < 36)
        return false;
    // The parameters are copies, so blanking bytes 20 to 35 leaves the caller's images alone.
    std::fill(a.begin() + 20, a.begin() + 36, 0);
    std::fill(b.begin() + 20, b.begin() + 36, 0);
    return a == b;
}

// A triangle 0-1-2 of twin pairs named "road", and node 3 with a one-way edge to 0 named "".
// N = 4, E = 7, S = 2.
void MakeFixture(C3DPath& g) {
    // Corners within 0.01 of a node reuse it, so the six points of these three calls become three
    // nodes, and the calls create edges 0 to 5.
    g.ConnectPoints({0, 0, 0}, {4, 0, 0}, "road", 0.01f);
    g.ConnectPoints({4, 0, 0}, {0, 3, 1}, "road", 0.01f);
    g.ConnectPoints({0, 3, 1}, {0, 0, 0}, "road", 0.01f);
    std::uint32_t d = g.AddNode({-2, -2, 0}, 0.01f);
    // This becomes edge 6, the one edge without a twin. Its name number 1 refers to the empty name
    // pushed just below, so that name must be there before the graph is saved.
    CPathEdge* e = g.NewEdge();
    e->cost = 2.5f;
    e->nameIndex = 1;
    g.names.push_back(new char[1]{'\0'});
    g.AddEdge(d, 0, e);
    // Any value other than the default 0 shows whether the word survives saving and loading.
    g.headerWord = 0xA5A5F00Du;
}

Image FixtureImage() {
    C3DPath g;
    MakeFixture(g);
    Image im;
    g.SaveToBuffer(im);
    return im;
}

constexpr std::size_t kN = 4, kE = 7;
// A 36-byte header comes first, then 16 bytes per node: the first edge and three coordinates. Node
// 2 starts at 36 + 32 = 68.
constexpr std::size_t NodeAt(std::size_t i) {
    return 36 + 16 * i;
}
// Edges follow the nodes, 32 bytes each: with four nodes edge 0 starts at 100, and field 3 of edge
// 6 is at 100 + 192 + 12 = 304. The names come last, each closed by a NUL.
constexpr std::size_t EdgeAt(std::size_t k, std::size_t field) {
    return 36 + 16 * kN + 32 * k + 4 * field; // fields: 1 from, 2 to, 3 twin, 4 next, 5 previous, 6 name, 7 cost
}

TEST(PathGraphFile, EmptyGraphIs36BytesWithAFreshVersion4Guid) {
    C3DPath g;
    g.headerWord = 77;
    const auto before = g.guid;
    Image im{0xEE}; // appended to, not replaced
    g.SaveToBuffer(im);
    // One byte was already in the buffer and the header adds 36: five 32-bit words and the 16-byte
    // GUID.
    ASSERT_EQ(im.size(), 37u);
    Image body(im.begin() + 1, im.end());
    EXPECT_EQ(GetU32(body, 0), 101u);
    EXPECT_EQ(GetU32(body, 4), 77u);
    EXPECT_EQ(GetU32(body, 8), 0u);
    EXPECT_EQ(GetU32(body, 12), 0u);
    EXPECT_EQ(GetU32(body, 16), 0u);
    // Saving also replaces the GUID in the graph itself, so the graph matches the image it wrote
    // last.
    EXPECT_NE(g.guid, before);
    EXPECT_EQ(0, std::memcmp(body.data() + 20, g.guid.data(), 16));
    for (int i = 0; i < 20; ++i) {
        auto id = C3DPath::NewGuid();
        // The high four bits of byte 7 hold the version, 4, and the top two bits of byte 8 the
        // variant, binary 10. The version is in byte 7 because the third GUID field is stored low
        // byte first.
        EXPECT_EQ(id[7] & 0xF0, 0x40);
        EXPECT_EQ(id[8] & 0xC0, 0x80);
    }
}

TEST(PathGraphFile, OneConnectionIs133Bytes) {
    C3DPath g;
    g.ConnectPoints({1, 2, 3}, {4, 6, 3}, "", 0.01f);
    Image im;
    g.SaveToBuffer(im);
    // 36 for the header, 2 * 16 for nodes, 2 * 32 for edges and 1 for the empty name's NUL.
    ASSERT_EQ(im.size(), 133u);
    EXPECT_EQ(GetU32(im, 8), 2u);
    EXPECT_EQ(GetU32(im, 12), 2u);
    EXPECT_EQ(GetU32(im, 16), 1u);
    // Nodes: first edge, position.
    EXPECT_EQ(GetU32(im, 36), 0u);
    EXPECT_EQ(GetF32(im, 40), 1.0f);
    EXPECT_EQ(GetF32(im, 48), 3.0f);
    EXPECT_EQ(GetU32(im, 52), 1u);
    EXPECT_EQ(GetF32(im, 60), 6.0f);
    // Edges: reserved, from, to, twin, next, previous, name, cost.
    const std::uint32_t expected[2][7] = {{0, 0, 1, 1, 0, 0, 0}, {0, 1, 0, 0, 1, 1, 0}};
    for (int k = 0; k < 2; ++k) {
        for (int f = 0; f < 7; ++f)
            EXPECT_EQ(GetU32(im, 68 + 32 * k + 4 * f), expected[k][f]) << k << " " << f;
        // The points differ by 3 and 4, so the cost is 5 in both directions.
        EXPECT_FLOAT_EQ(GetF32(im, 68 + 32 * k + 28), 5.0f);
    }
    EXPECT_EQ(im[132], 0);
}

TEST(PathGraphFile, SavesDifferOnlyInTheGuidAndReloadReproducesTheImage) {
    C3DPath g;
    MakeFixture(g);
    Image a, b;
    g.SaveToBuffer(a);
    g.SaveToBuffer(b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(SameButGuid(a, b));

    C3DPath loaded;
    ASSERT_TRUE(loaded.LoadFromBuffer(a.data(), a.size()));
    EXPECT_TRUE(loaded.ownsRecords);
    EXPECT_EQ(loaded.headerWord, 0xA5A5F00Du);
    EXPECT_EQ(0, std::memcmp(loaded.guid.data(), a.data() + 20, 16));
    EXPECT_EQ(loaded.GetNodeCount(), kN);
    EXPECT_EQ(loaded.GetEdgeCount(), kE);
    EXPECT_STREQ(loaded.GetName(0), "road");
    EXPECT_EQ(loaded.GetEdge(6)->cost, 2.5f);
    // The image has no field for the box, so loading must work it out from the node positions.
    EXPECT_EQ(loaded.box.min, TVector(-2, -2, 0));
    EXPECT_EQ(loaded.box.max, TVector(4, 3, 1));
    Image again;
    loaded.SaveToBuffer(again);
    EXPECT_TRUE(SameButGuid(a, again));

    // A loaded graph searches like the one it came from.
    GraphNeighbourList path;
    ASSERT_TRUE(loaded.FindPath(loaded.GetNode(3), loaded.GetNode(2), &path, 1e30f));
    // The path is 3, 0, 2: the one-way edge leads to node 0, and the direct edge to node 2, about
    // 3.16 long, beats the way round by node 1.
    EXPECT_EQ(path.size(), 3u);
}

TEST(PathGraphFile, RemovedEdgesAreSavedAsTheyStandAndLoadBack) {
    C3DPath g;
    MakeFixture(g);
    g.RemoveEdge(0);
    Image im;
    g.SaveToBuffer(im);
    ASSERT_EQ(GetU32(im, 8), kN);
    // A removed edge keeps its record, so the other edge numbers stay valid. Both end nodes, twin,
    // next and previous are set to -1.
    for (int f = 1; f <= 5; ++f)
        EXPECT_EQ(GetU32(im, EdgeAt(0, f)), 0xFFFFFFFFu);
    C3DPath loaded;
    ASSERT_TRUE(loaded.LoadFromBuffer(im.data(), im.size()));
    EXPECT_TRUE(loaded.GetEdge(0)->IsRemoved());
    loaded.Cleanup();
    // Cleanup is what finally drops the record, taking the count from 7 to 6.
    EXPECT_EQ(loaded.GetEdgeCount(), kE - 1);
}

TEST(PathGraphFile, PointsFarApartGiveAnImageThatLoads) {
    C3DPath g;
    g.ConnectPoints(TVector(-3e38f, 0, 0), TVector(3e38f, 0, 0), "far", 0.01f);
    ASSERT_EQ(g.GetEdgeCount(), 2u);
    // The distance of 6e38 does not fit a float. The cost is held at FLT_MAX because the loader
    // refuses infinite costs, and the graph could not read its own image.
    EXPECT_EQ(g.GetEdge(0)->cost, FLT_MAX);
    Image im;
    g.SaveToBuffer(im);
    C3DPath loaded;
    EXPECT_TRUE(loaded.LoadFromBuffer(im.data(), im.size()));
}

TEST(PathGraphFile, Version100NodeRecordsAreReadAndSavedAs101) {
    C3DPath g;
    MakeFixture(g);
    Image v101;
    g.SaveToBuffer(v101);

    // The same graph in the old layout: 44-byte nodes, first edge at 8, position at 32.
    Image v100(v101.begin(), v101.begin() + 36);
    PutU32(v100, 0, 100);
    for (std::size_t i = 0; i < kN; ++i) {
        // The filler makes any use of the other old bytes visible, since loading must take just
        // the first edge and the position.
        Image rec(44, 0xCD);
        std::memcpy(rec.data() + 8, v101.data() + NodeAt(i), 4);
        std::memcpy(rec.data() + 32, v101.data() + NodeAt(i) + 4, 12);
        v100.insert(v100.end(), rec.begin(), rec.end());
    }
    // Edges and names have the same layout in both versions, so they are copied unchanged.
    v100.insert(v100.end(), v101.begin() + NodeAt(kN), v101.end());

    C3DPath loaded;
    ASSERT_TRUE(loaded.LoadFromBuffer(v100.data(), v100.size()));
    EXPECT_EQ(loaded.fileVersion, 100u);
    EXPECT_EQ(loaded.GetNode(2)->position, TVector(0, 3, 1));
    Image saved;
    loaded.SaveToBuffer(saved);
    EXPECT_EQ(loaded.fileVersion, 101u);
    EXPECT_TRUE(SameButGuid(saved, v101));
}

// Each case breaks one rule in a good image. The edge count 0x10000000 is chosen so that count *
// 32 is 0 in 32 bits: the size check needs wider arithmetic to notice it.
TEST(PathGraphFile, DamagedImagesAreRefusedAndLeaveTheGraphAlone) {
    const Image good = FixtureImage();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(Image&)> damage;
    } cases[] = {
        {"3 bytes", [](Image& im) { im.resize(3); }},
        {"header cut", [](Image& im) { im.resize(35); }},
        {"records cut", [](Image& im) { im.resize(EdgeAt(6, 3)); }},
        {"last name without its NUL", [](Image& im) { im.pop_back(); }},
        {"version 99", [](Image& im) { PutU32(im, 0, 99); }},
        {"version 102", [](Image& im) { PutU32(im, 0, 102); }},
        {"node count past the end", [](Image& im) { PutU32(im, 8, 0xFFFFFFFFu); }},
        {"edge count past the end", [](Image& im) { PutU32(im, 12, 0x10000000u); }},
        {"name count past the end", [](Image& im) { PutU32(im, 16, 0xFFFFFFFFu); }},
        {"one name more than stored", [](Image& im) { PutU32(im, 16, 3); }},
        {"first edge past E", [](Image& im) { PutU32(im, NodeAt(0), kE); }},
        {"first edge -2", [](Image& im) { PutU32(im, NodeAt(0), 0xFFFFFFFEu); }},
        {"first edge of another node", [](Image& im) { PutU32(im, NodeAt(0), GetU32(im, NodeAt(1))); }},
        {"edge from past N", [](Image& im) { PutU32(im, EdgeAt(6, 1), kN); }},
        {"edge to past N", [](Image& im) { PutU32(im, EdgeAt(2, 2), 1000); }},
        {"twin past E", [](Image& im) { PutU32(im, EdgeAt(0, 3), kE); }},
        {"twin that does not pair", [](Image& im) { PutU32(im, EdgeAt(0, 3), 6); }},
        {"next past E", [](Image& im) { PutU32(im, EdgeAt(0, 4), kE + 5); }},
        {"next and previous disagree", [](Image& im) { PutU32(im, EdgeAt(1, 5), 6); }},
        {"name past S", [](Image& im) { PutU32(im, EdgeAt(3, 6), 2); }},
        {"half-removed edge", [](Image& im) { PutU32(im, EdgeAt(6, 1), 0xFFFFFFFFu); }},
        {"removed edge names no name",
         [](Image& im) {
             // Edge 6 is first turned into a properly removed edge, and node 3 loses its link to
             // it. The name number 2, past the two stored names, is then the only thing wrong.
             for (int f = 1; f <= 5; ++f)
                 PutU32(im, EdgeAt(6, f), 0xFFFFFFFFu);
             PutU32(im, NodeAt(3), 0xFFFFFFFFu);
             PutU32(im, EdgeAt(6, 6), 2);
         }},
        {"removed edge cost infinite",
         [inf](Image& im) {
             // The same valid removal again, so that the refusal can come from nothing but the
             // cost.
             for (int f = 1; f <= 5; ++f)
                 PutU32(im, EdgeAt(6, f), 0xFFFFFFFFu);
             PutU32(im, NodeAt(3), 0xFFFFFFFFu);
             PutF32(im, EdgeAt(6, 7), inf);
         }},
        {"edge on no ring", [](Image& im) { PutU32(im, NodeAt(3), 0xFFFFFFFFu); }},
        {"cost NaN", [nan](Image& im) { PutF32(im, EdgeAt(4, 7), nan); }},
        {"position infinite", [inf](Image& im) { PutF32(im, NodeAt(2) + 8, -inf); }},
        {"ring through another node's edges",
         [](Image& im) {
             // Node 0's ring: its two edges; splice edge 6 (from node 3) between them.
             std::uint32_t first = GetU32(im, NodeAt(0));
             std::uint32_t second = GetU32(im, EdgeAt(first, 4));
             // All four links are set, so next and previous agree everywhere on the ring. The
             // damage shows only in edge 6's start node, which is 3 and not 0.
             PutU32(im, EdgeAt(first, 4), 6);
             PutU32(im, EdgeAt(6, 5), first);
             PutU32(im, EdgeAt(6, 4), second);
             PutU32(im, EdgeAt(second, 5), 6);
         }},
    };
    for (const Case& c : cases) {
        Image im = good;
        c.damage(im);
        C3DPath g;
        // The graph starts with content of its own, so the counts below reveal anything added
        // before the image was refused.
        g.ConnectPoints({9, 9, 9}, {8, 8, 8}, "x", 0.0f);
        const auto guid = g.guid;
        platform::DebugCapture capture;
        EXPECT_FALSE(g.LoadFromBuffer(im.data(), im.size())) << c.name;
        EXPECT_TRUE(capture.Contains("C3DPath: ")) << c.name;
        EXPECT_EQ(g.GetNodeCount(), 2u) << c.name;
        EXPECT_EQ(g.GetEdgeCount(), 2u) << c.name;
        EXPECT_EQ(g.GetNameCount(), 1u) << c.name;
        EXPECT_EQ(g.guid, guid) << c.name;
        EXPECT_EQ(g.fileVersion, 101u) << c.name;
        EXPECT_EQ(g.headerWord, 0u) << c.name;
    }
    C3DPath g;
    EXPECT_FALSE(g.LoadFromBuffer(nullptr, 100));
    // Bytes after the names belong to whatever carries the image.
    Image padded = good;
    padded.resize(padded.size() + 8, 0xAB);
    EXPECT_TRUE(g.LoadFromBuffer(padded.data(), padded.size()));
}

TEST(PathGraphFile, AnImageLoadedIntoAFilledGraphKeepsItsLinks) {
    const Image im = FixtureImage();
    C3DPath g;
    g.ConnectPoints({9, 9, 9}, {8, 8, 8}, "x", 0.0f);
    ASSERT_TRUE(g.LoadFromBuffer(im.data(), im.size()));
    // Loaded records go behind the existing ones and their numbers shift by two: node 3 of the
    // image becomes node 5, edge 0 becomes edge 2.
    ASSERT_EQ(g.GetNodeCount(), 2 + kN);
    ASSERT_EQ(g.GetEdgeCount(), 2 + kE);
    EXPECT_STREQ(g.GetName(g.GetEdge(2)->nameIndex), "road");
    for (std::uint32_t k = 2; k < g.GetEdgeCount(); ++k) {
        const CPathEdge* e = g.GetEdge(k);
        EXPECT_GE(e->from, 2u);
        EXPECT_GE(e->next, 2u);
        // Links shifted by a wrong amount would break this pairing of next and previous. Edge 6 of
        // the image, alone on its ring, must now point to itself as edge 8.
        EXPECT_EQ(g.GetEdge(e->next)->previous, k);
    }
    GraphNeighbourList path;
    EXPECT_TRUE(g.FindPath(g.GetNode(2 + 3), g.GetNode(2 + 2), &path, 1e30f));
}

TEST(PathGraphFile, FilesAreWrittenWholeAndReadBack) {
    testsupport::TempDir dir;
    C3DPath g;
    MakeFixture(g);
    const std::string path = dir.File("nav_graph.bin");
    ASSERT_TRUE(g.SaveToFile(path));
    C3DPath loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    // Saving stored the new GUID in g, so graph and file carry the same one.
    EXPECT_EQ(loaded.guid, g.guid);
    EXPECT_EQ(loaded.GetEdgeCount(), kE);
    platform::DebugCapture capture;
    C3DPath missing;
    EXPECT_FALSE(missing.LoadFromFile(dir.File("none.bin")));
    // The folder does not exist; saving must report failure and does not create it.
    EXPECT_FALSE(g.SaveToFile(dir.File("no/such/folder/nav_graph.bin")));
}

} // namespace
