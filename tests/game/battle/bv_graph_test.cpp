/*
 * Exercises how a battle level gets its navigation graph: read from a stored image, or built from
 * the terrain, saved, stripped of isolated islands and saved again. Tests run inside a temporary
 * or generated folder because the paths involved are relative to the working directory, and they
 * judge the outcome by node counts, path positions, file bytes and captured debug text. A second
 * group checks the file writer on its own, with failures injected one step at a time. A third uses
 * a tiny hand-made graph to check edge stamps, search order and debug colours. The last tests
 * repeat the load and rebuild on generated level data, ending with a whole level loaded through a
 * game world.
 */
#include "game/battle/bv_graph.h"
#include "game/battle/bv_level.h"

#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/level_services.h"
#include "engine/core/path_graph.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that is missing or unreadable gives an empty vector, the same as an empty file. Tests
// that must tell these apart check existence or size separately.
Bytes ReadAll(const std::string& path) {
    std::optional<Bytes> data = platform::ReadWholeFile(path);
    return data ? *data : Bytes{};
}

bool WriteAll(const std::string& path, const std::string& text) {
    return platform::WriteFileAtomic(path, text.data(), text.size());
}

std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs a test inside a folder of its own, as the program runs inside its folder.
class InFolder : public ::testing::Test {
protected:
    // The old folder is noted before the switch, because TearDown runs even when the assertion
    // here fails and needs a folder to return to.
    void SetUp() override {
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
    }
    // Disarms an injected failure the test did not use up, so it cannot hit a later test. The
    // folder is changed back here, before the members are destroyed, so the process no longer
    // stands in dir when dir goes away.
    void TearDown() override {
        platform::FailNextFileStep(platform::FileStep::None);
        platform::SetWorkingDirectory(oldFolder);
    }
    testsupport::TempDir dir;
    std::string oldFolder;
    // Collects debug text from before SetUp until the fixture is destroyed. Tests clear it between
    // phases so that a message can be tied to one call.
    platform::DebugCapture capture;
};

// A battle level whose side-file folder a test chooses and whose terrain is a set of flat
// grass squares of 2 x 2 (two triangles each).
class TestLevel : public CBVLevel {
public:
    // The file name is appended directly to this text, so a folder must end with its separator:
    // "data/levels/fort/" gives "data/levels/fort/nav_graph.bin".
    void SetFolder(const std::string& folder) { m_sideFileFolder = folder; }
    // Cell (1, 2) covers x from 2 to 4 and y from 4 to 6, at height 0. Every cell adds four
    // vertices of its own, so neighbouring squares touch at equal positions without sharing vertex
    // indices.
    void AddGround(const std::vector<std::pair<int, int>>& cells) {
        auto mesh = std::make_unique<CMeshResource>();
        mesh->name = "ground";
        std::uint32_t grass = mesh->collision.AddSurfaceTexture(3);
        for (auto [cx, cy] : cells) {
            float x = 2.0f * static_cast<float>(cx), y = 2.0f * static_cast<float>(cy);
            std::uint32_t a = mesh->collision.AddVertex(TVector(x, y, 0));
            std::uint32_t b = mesh->collision.AddVertex(TVector(x + 2, y, 0));
            std::uint32_t c = mesh->collision.AddVertex(TVector(x + 2, y + 2, 0));
            std::uint32_t d = mesh->collision.AddVertex(TVector(x, y + 2, 0));
            // Both triangles run counter-clockwise seen from above and share the diagonal a-c, so
            // by the right-hand rule both normals point up.
            mesh->collision.AddFace(a, b, c, grass);
            mesh->collision.AddFace(a, c, d, grass);
        }
        // The instance is given a raw pointer. Moving the unique_ptr into meshes afterwards leaves
        // the mesh at the same address, so the pointer stays good for as long as meshes holds it.
        AddTerrainMeshInstance(mesh.get(), nullptr, 0, 0);
        meshes.push_back(std::move(mesh));
    }
    // The destructor body runs before the meshes member is destroyed, whereas the base destructor
    // runs after it. Leaving the instances to the base would let them outlive their meshes.
    ~TestLevel() override { DeleteTerrain(); }
    // The instances go before the meshes they show.
    void DeleteTerrain() {
        // The exchange empties the member list before anything is deleted, so a second call, or
        // the base class, finds no pointers left to delete again.
        for (CMeshInstance* instance : std::exchange(m_terrainInstances, {}))
            delete instance;
    }
    std::vector<std::unique_ptr<CMeshResource>> meshes;
};

// A 4 x 3 field and, apart from it, one square: two islands.
std::vector<std::pair<int, int>> TwoIslands() {
    // The twelve field cells cover x from 0 to 8 and y from 0 to 6. The lone square lies at 40 to
    // 42 on both axes, far from touching them.
    std::vector<std::pair<int, int>> cells;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y)
            cells.push_back({x, y});
    cells.push_back({20, 20});
    return cells;
}

// Accepts the 8 by 6 field with a slack of 0.01 for rounding. Height is ignored, and the lone
// square at 40 is well outside.
bool InMainField(const TVector& p) {
    return p.x >= -0.01f && p.x <= 8.01f && p.y >= -0.01f && p.y <= 6.01f;
}

// The positions of a path between the nodes nearest a and b; empty when there is none.
std::vector<TVector> PathPositions(CBVGraph& graph, const TVector& a, const TVector& b) {
    // FindClosestNode answers kPathNone when it has no node to offer. That is tested before the
    // indices reach GetNode.
    std::uint32_t from = graph.FindClosestNode(a, nullptr), to = graph.FindClosestNode(b, nullptr);
    GraphNeighbourList path;
    std::vector<TVector> out;
    if (from == kPathNone || to == kPathNone || !graph.FindPath(graph.GetNode(from), graph.GetNode(to), &path, 1.0e30f))
        return out;
    // The search lists its steps from the goal back to the start, so the first position returned
    // belongs to the node nearest b.
    for (const GraphNeighbour& step : path)
        out.push_back(static_cast<CPathNode*>(step.first)->position);
    return out;
}

using BVGraphFile = InFolder;

// Plays two battles on one level folder: the first finds no file and must build, the second must
// live off what the first saved.
TEST_F(BVGraphFile, AMissingGraphIsBuiltSavedCleanedAndSavedAgainAndTheNextBattleLoadsTheSameGraph) {
    ASSERT_TRUE(platform::CreateDirectories("data/levels/fort"));
    std::vector<TVector> pathAfterBuild;
    std::uint32_t builtNodes = 0;
    {
        // The scope destroys the first level and graph before the second battle, so the stored
        // file is all that carries over.
        TestLevel level;
        level.SetFolder("data/levels/fort/");
        level.AddGround(TwoIslands());
        EXPECT_EQ(NavGraphPath(level), "data/levels/fort/nav_graph.bin");
        std::unique_ptr<CBVGraph> graph = LoadNavGraph(&level);
        ASSERT_NE(graph, nullptr);
        builtNodes = graph->GetNodeCount();
        ASSERT_GT(builtNodes, 0u);
        // Only the field's nodes are left of the two islands.
        for (std::uint32_t i = 0; i < graph->GetNodeCount(); ++i)
            EXPECT_TRUE(InMainField(graph->GetNode(i)->position)) << i;
        // The two points are opposite corners of the field, so the path has to cross all of it.
        pathAfterBuild = PathPositions(*graph, TVector(0, 0, 0), TVector(8, 6, 0));
        EXPECT_GE(pathAfterBuild.size(), 2u);
    }
    // A copy is kept because the capture is cleared before the second battle.
    const std::string log = capture.Text();
    std::size_t added = log.find("Added walkable path nodes.\n"), saving = log.find("Saving node data.\n"),
                removing = log.find("Removing isolated clusters.\n"),
                done = log.find("Done removing isolated clusters.\n");
    // Only the last position needs this check. npos is the largest value, so if an earlier message
    // were missing, one of the three comparisons below would fail.
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(added, saving);
    EXPECT_LT(saving, removing);
    EXPECT_LT(removing, done);

    // The stored image is the cleaned graph.
    const Bytes stored = ReadAll("data/levels/fort/nav_graph.bin");
    // Decoding the bytes with the plain path class checks the file itself, independently of
    // LoadNavGraph.
    C3DPath fromFile;
    ASSERT_TRUE(fromFile.LoadFromBuffer(stored.data(), stored.size()));
    EXPECT_EQ(fromFile.GetNodeCount(), builtNodes);

    // The second battle on the level reads the file without building or writing.
    capture.Clear();
    TestLevel again;
    again.SetFolder("data/levels/fort/");
    std::unique_ptr<CBVGraph> loaded = LoadNavGraph(&again);
    EXPECT_EQ(loaded->GetNodeCount(), builtNodes);
    EXPECT_FALSE(capture.Contains("Added walkable path nodes."));
    EXPECT_EQ(ReadAll("data/levels/fort/nav_graph.bin"), stored);
    EXPECT_EQ(PathPositions(*loaded, TVector(0, 0, 0), TVector(8, 6, 0)).size(), pathAfterBuild.size());
    std::vector<TVector> pathAfterLoad = PathPositions(*loaded, TVector(0, 0, 0), TVector(8, 6, 0));
    // Must stop the test on a mismatch, since the loop indexes both vectors by the length of one.
    ASSERT_EQ(pathAfterLoad.size(), pathAfterBuild.size());
    for (std::size_t i = 0; i < pathAfterLoad.size(); ++i)
        EXPECT_EQ((pathAfterLoad[i] - pathAfterBuild[i]).LengthSquared(), 0.0f) << i;
    // The spatial index came back with the load: queries find nodes.
    EXPECT_NE(loaded->GetRoot(), nullptr);
}

// Two rounds show that a failed save leaves nothing behind that a later battle could mistake for a
// graph: each round has to build again.
TEST_F(BVGraphFile, AGraphThatCannotBeWrittenStaysBuiltInMemoryAndIsBuiltAgainNextTime) {
    for (int battle = 0; battle < 2; ++battle) {
        capture.Clear();
        TestLevel level;
        level.SetFolder("no/such/folder/");
        level.AddGround(TwoIslands());
        std::unique_ptr<CBVGraph> graph = LoadNavGraph(&level);
        EXPECT_GT(graph->GetNodeCount(), 0u);
        EXPECT_TRUE(capture.Contains("Added walkable path nodes."));
        // One message comes from the save after building and one from the save after the islands
        // are removed, so a failed first save does not prevent the second.
        EXPECT_EQ(CountOf(capture.Text(), "Error Creating File: 'no/such/folder/nav_graph.bin' - Check Path and File "
                                          "Attributes!\n"),
                  2u);
        EXPECT_FALSE(platform::FileExists("no/such/folder/nav_graph.bin"));
    }
}

// Covers three obstacles: a read that fails, a folder where the file should be, and bytes that are
// no graph. Each yields a graph object with no nodes rather than a null pointer, and what is on
// disk stays.
TEST_F(BVGraphFile, AStoredGraphThatCannotBeReadLeavesTheGraphEmptyAndTheFileAlone) {
    ASSERT_TRUE(WriteAll("nav_graph.bin", "not a graph"));
    TestLevel level; // no folder: the working folder
    level.AddGround(TwoIslands());
    // Armed after the file is written and used up by the load, so the ReadAll further down reads
    // normally.
    platform::FailNextFileStep(platform::FileStep::Read);
    std::unique_ptr<CBVGraph> graph = LoadNavGraph(&level);
    EXPECT_EQ(graph->GetNodeCount(), 0u);
    EXPECT_TRUE(capture.Contains("Error Loading File: 'nav_graph.bin' - Check Path and File Exists!\n"));
    EXPECT_TRUE(capture.Contains("Current Working Directory: "));
    EXPECT_FALSE(capture.Contains("Added walkable path nodes."));
    EXPECT_EQ(AsText(ReadAll("nav_graph.bin")), "not a graph");

    // A folder in the graph's place is not built over either.
    capture.Clear();
    ASSERT_TRUE(platform::CreateDirectories("levels/odd/nav_graph.bin"));
    level.SetFolder("levels/odd/");
    EXPECT_EQ(LoadNavGraph(&level)->GetNodeCount(), 0u);
    EXPECT_TRUE(capture.Contains("Error Loading File: 'levels/odd/nav_graph.bin'"));
    EXPECT_TRUE(platform::DirectoryExists("levels/odd/nav_graph.bin"));
    level.SetFolder("");

    // A damaged image is refused by the graph's reader and not rebuilt over.
    capture.Clear();
    // No failure is armed here, so the eleven bytes are read successfully and it is their content
    // that is refused.
    std::unique_ptr<CBVGraph> damaged = LoadNavGraph(&level);
    EXPECT_EQ(damaged->GetNodeCount(), 0u);
    EXPECT_EQ(AsText(ReadAll("nav_graph.bin")), "not a graph");
}

TEST_F(BVGraphFile, ASideFileFolderOutsideTheProgramFolderIsRefusedForTheGraph) {
    // Covers a climb to the parent, an absolute path, a drive letter, and climbs hidden behind a
    // first step down: "data/../../x/" goes down one and up two, ending above the start. Both
    // kinds of slash count as separators. A refused folder is dropped, leaving the bare file name.
    for (const char* folder : {"../elsewhere/", "/tmp/", "C:\\levels\\", "data/../../x/", "data\\..\\..\\x\\"}) {
        capture.Clear();
        TestLevel level;
        level.SetFolder(folder);
        EXPECT_EQ(NavGraphPath(level), "nav_graph.bin") << folder;
        EXPECT_TRUE(capture.Contains("leaves the program folder")) << folder;
    }
    // Backslashes alone are no ground for refusal, and the path keeps them as written.
    TestLevel plain;
    plain.SetFolder("data\\levels\\fort\\");
    EXPECT_EQ(NavGraphPath(plain), "data\\levels\\fort\\nav_graph.bin");
}

using WriteFileAtTest = InFolder;

TEST_F(WriteFileAtTest, WritesEachFileAnewWithZerosBeforeAnOffset) {
    EXPECT_TRUE(WriteFileAt("a.bin", "hello", 5, 0));
    EXPECT_EQ(AsText(ReadAll("a.bin")), "hello");
    // Replaces the whole file rather than its first bytes; overwriting in place would have left
    // "HEllo".
    EXPECT_TRUE(WriteFileAt("a.bin", "HE", 2, 0));
    EXPECT_EQ(AsText(ReadAll("a.bin")), "HE");
    // Nothing of an old file survives an offset either: the bytes before it are zeros.
    ASSERT_TRUE(WriteAll("b.bin", "abcdef"));
    // The new length is offset plus size, 2 + 2 = 4, although the old file had six bytes.
    EXPECT_TRUE(WriteFileAt("b.bin", "XY", 2, 2));
    // The explicit length is needed because a string built from a plain literal would end at the
    // first zero byte.
    EXPECT_EQ(AsText(ReadAll("b.bin")), std::string("\0\0XY", 4));
    EXPECT_TRUE(WriteFileAt("b.bin", "Z", 1, 8));
    EXPECT_EQ(AsText(ReadAll("b.bin")), std::string("\0\0\0\0\0\0\0\0Z", 9));
    // Here no file exists beforehand; the gap of three bytes is filled with zeros all the same.
    EXPECT_TRUE(WriteFileAt("c.bin", "Q", 1, 3));
    EXPECT_EQ(AsText(ReadAll("c.bin")), std::string("\0\0\0Q", 4));
    // A zero-length write at offset 0 leaves an empty file.
    EXPECT_TRUE(WriteFileAt("a.bin", "", 0, 0));
    // Asks for the size because ReadAll would return the same empty result for a missing file.
    EXPECT_EQ(platform::FileSize("a.bin"), 0u);
}

// Fails the write at one step after another, with and without an offset, and expects the old
// contents to survive each time.
TEST_F(WriteFileAtTest, AFailedWriteKeepsTheOldFile) {
    struct Case {
        platform::FileStep step;
        std::int32_t offset;
    };
    const Case cases[] = {{platform::FileStep::Open, 0},  {platform::FileStep::Write, 0},
                          {platform::FileStep::Sync, 0},  {platform::FileStep::Rename, 0},
                          {platform::FileStep::Write, 2}, {platform::FileStep::Rename, 2}};
    for (const Case& c : cases) {
        // The old file is written and the capture cleared before the failure is armed. Otherwise
        // the failure could hit this setup write, or a message from the previous case could
        // satisfy the check.
        ASSERT_TRUE(WriteAll("old.bin", "old contents"));
        capture.Clear();
        platform::FailNextFileStep(c.step);
        EXPECT_FALSE(WriteFileAt("old.bin", "new", 3, c.offset))
            << platform::FileStepName(c.step) << " at " << c.offset;
        // Disarmed before the file is read back, so a step the write never reached cannot disturb
        // the check.
        platform::FailNextFileStep(platform::FileStep::None);
        EXPECT_EQ(AsText(ReadAll("old.bin")), "old contents") << platform::FileStepName(c.step) << " at " << c.offset;
        EXPECT_TRUE(capture.Contains("Error Creating File: 'old.bin' - Check Path and File Attributes!\n"))
            << platform::FileStepName(c.step);
    }
}

TEST_F(WriteFileAtTest, RefusesMissingArgumentsBadOffsetsAndPathsOutsideTheProgramFolder) {
    ASSERT_TRUE(WriteAll("keep.bin", "keep"));
    EXPECT_FALSE(WriteFileAt(nullptr, "x", 1, 0));
    EXPECT_FALSE(WriteFileAt("keep.bin", nullptr, 1, 0));
    EXPECT_FALSE(WriteFileAt("", "x", 1, 0));
    // The negative offset is reported with the path and the value, and the existing file is left
    // untouched.
    EXPECT_FALSE(WriteFileAt("keep.bin", "x", 1, -4));
    EXPECT_TRUE(capture.Contains("Bad Seek Position! keep.bin, -4\n"));
    EXPECT_EQ(AsText(ReadAll("keep.bin")), "keep");

    const std::string outside = dir.File("outside.bin");
    // "sub/../../outside.bin" goes down one folder and up two, so it ends one level above the
    // working folder even though it does not start with "..". The backslash form must be
    // recognised as the same climb.
    for (const std::string& path : {outside, std::string("../outside.bin"), std::string("sub/../../outside.bin"),
                                    std::string("C:\\outside.bin"), std::string("sub\\..\\..\\outside.bin")}) {
        capture.Clear();
        EXPECT_FALSE(WriteFileAt(path.c_str(), "x", 1, 0)) << path;
        EXPECT_TRUE(capture.Contains("written only inside the program folder")) << path;
    }
    EXPECT_FALSE(platform::FileExists(outside));
}

// The neighbour walk and the debug view on a small hand-made graph: a triangle 0-1-2 of twin
// pairs and a node 3 apart with one edge to 0.
class BVGraphEdges : public ::testing::Test {
protected:
    // Each call adds a pair of edges, one per direction, so the triangle takes edges 0 to 5. Its
    // corners are reused where calls meet, giving three nodes and sides of 4, 5 and 3.
    void SetUp() override {
        graph.ConnectPoints({0, 0, 0}, {4, 0, 0}, "road", 0.01f);
        graph.ConnectPoints({4, 0, 0}, {0, 3, 0}, "road", 0.01f);
        graph.ConnectPoints({0, 3, 0}, {0, 0, 0}, "road", 0.01f);
        std::uint32_t lone = graph.AddNode({-5, -5, 0}, 0.01f);
        // This becomes edge 6 and runs one way, from the lone node to node 0, so node 0 still has
        // just two outgoing edges. The graph takes over the new edge; nothing here deletes it.
        graph.AddEdge(lone, 0, new CPathEdge);
    }
    // Returns the edge indices in the order the walk finds them, and checks on the way that each
    // reported node is the one its edge leads to.
    std::vector<std::uint32_t> EdgesOf(C3DPath& g, std::uint32_t node) {
        GraphNeighbourList out;
        g.GetNeighbours(g.GetNode(node), &out);
        std::vector<std::uint32_t> edges;
        for (const GraphNeighbour& n : out) {
            EXPECT_EQ(n.first, g.GetNode(g.GetEdge(n.second)->to));
            edges.push_back(n.second);
        }
        return edges;
    }
    CBVGraph graph;
};

TEST_F(BVGraphEdges, NeighboursSkipOnlyTheEdgesStampedWithTheCurrentEpoch) {
    // Node 0 has two outgoing edges (to 1 and to 2). New edges carry stamp 0, so at epoch 0
    // they all count as stamped.
    EXPECT_TRUE(EdgesOf(graph, 0).empty());
    // The stamps are still 0 and now differ from the epoch, so both edges become visible.
    graph.epoch = 1;
    std::vector<std::uint32_t> all = EdgesOf(graph, 0);
    ASSERT_EQ(all.size(), 2u);

    // With epoch 7 and the first edge stamped 7, only the second edge is left. Moving the epoch on
    // to 8 frees the first again without any stamp being reset.
    graph.epoch = 7;
    graph.GetEdge(all[0])->stamp = 7;
    EXPECT_EQ(EdgesOf(graph, 0), std::vector<std::uint32_t>{all[1]});
    // A stamp of an earlier epoch no longer excludes.
    graph.epoch = 8;
    EXPECT_EQ(EdgesOf(graph, 0), all);
    graph.GetEdge(all[0])->stamp = 8;
    graph.GetEdge(all[1])->stamp = 8;
    EXPECT_TRUE(EdgesOf(graph, 0).empty());

    // A node without edges, or with a first edge past the end, has no neighbours.
    std::uint32_t bare = graph.AddNode({30, 30, 0}, 0.01f);
    EXPECT_TRUE(EdgesOf(graph, bare).empty());
    // The graph has seven edges, so index 1000 is past the end and must be caught before it is
    // used to fetch an edge.
    graph.GetNode(bare)->firstEdge = 1000;
    EXPECT_TRUE(EdgesOf(graph, bare).empty());
    GraphNeighbourList out;
    graph.GetNeighbours(nullptr, &out);
    EXPECT_TRUE(out.empty());
}

// The lone node's one edge leads to node 0, which has a direct edge to node 1, so the shortest
// path is 3, 0, 1. Going round by node 2 would cost 3 + 5 instead of 4. The result is listed goal
// first.
TEST_F(BVGraphEdges, TheSearchUsesTheBattleGraphsNeighbours) {
    GraphNeighbourList path;
    ASSERT_TRUE(graph.FindPath(graph.GetNode(3), graph.GetNode(1), &path, 1.0e30f));
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path.front().first, graph.GetNode(1));
    EXPECT_EQ(path.back().first, graph.GetNode(3));
}

// Stands in for the scene renderer and keeps the lines instead of drawing them.
class RecordingRenderer : public CSceneRendererInterface {
public:
    struct Line {
        TVector a, b;
        std::uint32_t colour;
    };
    void DrawLine(const TVector& a, const TVector& b, TColor colour) override {
        lines.push_back({a, b, colour.Packed()});
    }
    // Direction matters, so the two edges of a twin pair are told apart. A result of 0 means no
    // such line was drawn; it cannot be confused with the expected colours, which all have a
    // nonzero top byte.
    std::uint32_t ColourOf(const TVector& a, const TVector& b) const {
        for (const Line& l : lines)
            if ((l.a - a).LengthSquared() == 0.0f && (l.b - b).LengthSquared() == 0.0f)
                return l.colour;
        return 0;
    }
    std::vector<Line> lines;
};

TEST_F(BVGraphEdges, DebugColoursFollowTheLatestSearchAndTheNameRange) {
    // Name indices: 501 is above 500, 500 is not, none is -1.
    graph.GetEdge(0)->nameIndex = 501;
    graph.GetEdge(1)->nameIndex = 500;
    // This value must fall below the limit. Compared as an unsigned number it would be the largest
    // possible one and would wrongly count as above 500.
    graph.GetEdge(2)->nameIndex = kPathNone;
    RecordingRenderer renderer;
    graph.Render(&renderer);
    // Each edge gets a line of its own, twins included, which makes seven here.
    ASSERT_EQ(renderer.lines.size(), graph.GetEdgeCount());
    auto pos = [&](std::uint32_t n) { return graph.GetNode(n)->position; };
    // Finds an edge's line by its end positions. This works because no two edges of this graph
    // share both start and end.
    auto colourOf = [&](std::uint32_t edge) {
        const CPathEdge* e = graph.GetEdge(edge);
        return renderer.ColourOf(pos(e->from), pos(e->to));
    };
    EXPECT_EQ(colourOf(0), 0xFFFF8000u);
    EXPECT_EQ(colourOf(1), 0xFF0000FFu);
    EXPECT_EQ(colourOf(2), 0xFF0000FFu);

    // After a search from the lone node to node 0, the edges leaving the nodes it closed are
    // yellow, named or not.
    GraphNeighbourList path;
    ASSERT_TRUE(graph.FindPath(graph.GetNode(3), graph.GetNode(0), &path, 1.0e30f));
    // The recorder only appends, so lines from the earlier drawing would otherwise be found first
    // with their old colours.
    renderer.lines.clear();
    graph.DebugRender(&renderer);
    for (std::uint32_t k = 0; k < graph.GetEdgeCount(); ++k) {
        const CPathEdge* e = graph.GetEdge(k);
        // A node carrying the number of the latest search was closed by it. The start node alone
        // decides, so the two edges of a twin pair can differ in colour.
        const bool reached = graph.GetNode(e->from)->stamp == graph.lastSearchEpoch;
        if (reached)
            EXPECT_EQ(colourOf(k), 0xFFFFFF00u) << k;
        else
            EXPECT_NE(colourOf(k), 0xFFFFFF00u) << k;
    }
    EXPECT_EQ(colourOf(6), 0xFFFFFF00u); // the lone node's edge: its start was closed first

    // Removed edges are not drawn; no renderer draws nothing.
    const TVector removedFrom = pos(graph.GetEdge(0)->from), removedTo = pos(graph.GetEdge(0)->to);
    graph.RemoveEdge(0);
    renderer.lines.clear();
    graph.DebugRender(&renderer);
    // The removed edge still counts in GetEdgeCount: seven counted, six drawn. Its twin is drawn,
    // but in the opposite direction, so the lookup below does not match it.
    EXPECT_EQ(renderer.lines.size(), graph.GetEdgeCount() - 1);
    EXPECT_EQ(renderer.ColourOf(removedFrom, removedTo), 0u);
    graph.DebugRender(nullptr);
}

// The generated level's graph, as the first battle there finds it.
class BVGraphGenerated : public testsupport::GeneratedDataTest {
protected:
    // The generated data must exist before its path is used, so that is asserted first.
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
    }
    void TearDown() override { platform::SetWorkingDirectory(oldFolder); }
    std::string oldFolder;
};

TEST_F(BVGraphGenerated, TheGeneratedGraphIsLoadedFromTheLevelsFolderAndLeftAsItIs) {
    const std::string path = "data/levels/testlevel/nav_graph.bin";
    const Bytes before = ReadAll(path);
    // With an empty result, the comparison at the end could pass without any stored graph.
    ASSERT_FALSE(before.empty());
    C3DPath reference;
    ASSERT_TRUE(reference.LoadFromBuffer(before.data(), before.size()));

    platform::DebugCapture capture;
    // This level is given no ground, so the nodes found below have to come from the file and not
    // from a build.
    TestLevel level;
    level.SetFolder("data/levels/testlevel/");
    std::unique_ptr<CBVGraph> graph = LoadNavGraph(&level);
    EXPECT_EQ(graph->GetNodeCount(), reference.GetNodeCount());
    EXPECT_EQ(graph->GetEdgeCount(), reference.GetEdgeCount());
    EXPECT_GT(graph->GetNodeCount(), 0u);
    EXPECT_FALSE(capture.Contains("Added walkable path nodes."));
    EXPECT_EQ(ReadAll(path), before);

    // A path across the field exists and its ends are the nodes nearest the asked points.
    const TBox& box = graph->box;
    // The corners of the box need not be nodes themselves; PathPositions searches between the
    // nodes nearest to them.
    std::vector<TVector> path0 = PathPositions(*graph, box.min, box.max);
    EXPECT_GE(path0.size(), 2u);
}

// A world whose levels are battle levels whose folder a test may move.
class BattleWorld : public CGameWorld {
public:
    explicit BattleWorld(CSettings* settings) : CGameWorld(nullptr, settings) {}
    // Swaps in a TestLevel when the world creates a level, which lets the test reach SetFolder on
    // a level loaded the ordinary way. Other types go to the base class.
    CGameObject* CreateObject(std::int32_t type) override {
        return type == OBJECT_TYPE_LEVEL ? new TestLevel : CGameWorld::CreateObject(type);
    }
};

// The generated level loaded whole by a battle level in a program folder of its own, with the
// generated graph in its folder and stand-in files for its meshes (whose contents the demo mesh
// loader serves).
TEST_F(BVGraphGenerated, TheLoadedLevelBuildsTheGraphItsFolderHoldsAndTheNextLoadReadsItBack) {
    // Read by its full path from the generated folder, before the working directory moves to the
    // new program folder.
    const Bytes generatedGraph = ReadAll(generated->Path() + "/data/levels/testlevel/nav_graph.bin");
    ASSERT_FALSE(generatedGraph.empty());
    testsupport::TempDir program;
    ASSERT_TRUE(platform::SetWorkingDirectory(program.Path()));
    program.Write(demo_level::kDescriptionPath, demo_level::DescriptionText());
    program.Write(demo_level::kTerrainPath, "mesh");
    program.Write(demo_level::kSkyPath, "mesh");
    for (const char* name : demo_level::kReferencedMeshes)
        program.Write(std::string(demo_level::kFolder) + name, "mesh");
    program.Write(std::string(demo_level::kFolder) + "nav_graph.bin",
                  std::string(generatedGraph.begin(), generatedGraph.end()));
    // The folder has to exist although it holds no graph: saving into a missing folder fails, and
    // the rebuilt graph would then stay in memory only.
    ASSERT_TRUE(platform::CreateDirectories("data/levels/rebuilt"));

    platform::TestClock clock{1000};
    platform::SetCurrentClock(&clock);
    platform::SetMessageBoxesEnabled(false);
    EngineServices services;
    services.createNetServer = [] { return new CNullNetServer; };
    services.createNetClient = [] { return new CNullNetClient; };
    SetEngineServices(services);
    // Must be in place before the level is loaded, because the mesh files written above hold
    // nothing but a placeholder word.
    demo_level::InstallMeshLoader(true);
    CSettings settings;
    settings.SetFolder(program.Path());
    {
        // The inner scope destroys the graphs and the world while the clock, services and mesh
        // loader are still installed.
        BattleWorld world(&settings);
        ASSERT_TRUE(world.LoadLevelFile(demo_level::kDescriptionPath, 0));
        // The cast succeeds only if the world made its level through the CreateObject override
        // above.
        auto* level = dynamic_cast<TestLevel*>(world.GetLevel());
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->GetSideFileFolder(), demo_level::kFolder);
        EXPECT_FALSE(world.GetInputManager()->frontEnd.load());
        std::unique_ptr<CBVGraph> stored = LoadNavGraph(level);
        ASSERT_GT(stored->GetNodeCount(), 0u);
        // The stored graph lies on the moved terrain.
        EXPECT_GE(stored->box.min.x, 1000.0f);
        EXPECT_GE(stored->box.min.y, 1000.0f);

        // Built on the loaded level where no graph is stored: the generator's graph exactly.
        level->SetFolder("data/levels/rebuilt/");
        // The new folder has no graph file, so this call builds from the loaded terrain and saves
        // the result there.
        std::unique_ptr<CBVGraph> built = LoadNavGraph(level);
        ASSERT_TRUE(platform::FileExists("data/levels/rebuilt/nav_graph.bin"));
        // Equal counts are asserted before the loop, which uses one graph's indices on the other.
        ASSERT_EQ(built->GetNodeCount(), stored->GetNodeCount());
        ASSERT_EQ(built->GetEdgeCount(), stored->GetEdgeCount());
        for (std::uint32_t i = 0; i < built->GetNodeCount(); ++i)
            ASSERT_EQ((built->GetNode(i)->position - stored->GetNode(i)->position).LengthSquared(), 0.0f) << i;

        // The next battle on the level reads what this one saved, and both find the same paths.
        std::unique_ptr<CBVGraph> reloaded = LoadNavGraph(level);
        ASSERT_EQ(reloaded->GetNodeCount(), built->GetNodeCount());
        const TBox& box = stored->box;
        // One pair runs along the box's diagonal; the other starts at the lowest x and highest y
        // and follows that side to the far corner.
        const TVector corners[][2] = {{box.min, box.max}, {TVector(box.min.x, box.max.y, box.min.z), box.max}};
        for (const auto& ends : corners) {
            std::vector<TVector> a = PathPositions(*built, ends[0], ends[1]);
            std::vector<TVector> b = PathPositions(*reloaded, ends[0], ends[1]);
            EXPECT_GE(a.size(), 2u);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_EQ((a[i] - b[i]).LengthSquared(), 0.0f) << i;
        }
    }
    // These settings outlive the test, so they are put back for whatever runs next. The clock
    // pointer in particular refers to a local object and must be cleared before that object goes
    // out of scope.
    demo_level::InstallMeshLoader(false);
    SetEngineServices({});
    SetLevelServiceCreators({});
    platform::SetCurrentClock(nullptr);
}

} // namespace
