/*
 * Checks the half-edge tables that tell which faces of a triangle mesh share an edge, and what
 * building them does to a mesh whose edges cannot be paired one to one. Half-edge i belongs to
 * face i / 3 and starts at that face's corner i % 3; its twin is the half-edge of the neighbouring
 * face on the same edge. BuildAdjacency may copy vertices to part conflicting faces, so faces,
 * positions and vertexCount can differ after the call. Later tests walk around vertices, compute
 * face normals and build a second model that is linked by pointers and takes 32-bit indices.
 */
#include "engine/mesh/mesh_connectivity.h"

#include "platform/debug/debug.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The search resumes one character after each hit, so overlapping matches would count separately;
// the messages looked for here cannot overlap themselves.
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Vertex v sits at (v, 2v, 3v) so warning lines tell which vertices they name.
TriangleMeshBase MakeMesh(std::uint32_t vertices, std::vector<std::uint16_t> faces) {
    TriangleMeshBase mesh;
    mesh.vertexCount = vertices;
    // Has to be read before the move below takes the contents away. One or two leftover indices
    // would not count as a face.
    mesh.faceCount = static_cast<std::uint32_t>(faces.size() / 3);
    mesh.faces = std::move(faces);
    for (std::uint32_t v = 0; v < vertices; ++v)
        mesh.positions.emplace_back(float(v), float(2 * v), float(3 * v));
    return mesh;
}

// An n x n grid of quads, two triangles each, wound the same way.
TriangleMeshBase MakeGrid(std::uint32_t n) {
    std::vector<std::uint16_t> faces;
    // Vertices are numbered row by row with n + 1 to a row: for n = 3, the vertex at (2, 1) is 1 *
    // 4 + 2 = 6. The numbers fit 16 bits up to n = 255.
    auto at = [n](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>(y * (n + 1) + x); };
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            // The two triangles run along the diagonal in opposite directions, which makes those
            // half-edges twins. The same holds between neighbouring quads, so an untouched grid
            // has no conflicts.
            faces.insert(faces.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            faces.insert(faces.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    return MakeMesh((n + 1) * (n + 1), std::move(faces));
}

// Turns the collected pointers into indices by subtracting the table's start, which works because
// the ring points into mesh.halfEdges itself. The order of the walk is kept.
std::vector<std::uint32_t> RingIndices(const TriangleMeshBase& mesh, std::uint32_t start) {
    std::vector<const HalfEdge*> ring;
    mesh.CollectVertexRing(ring, mesh.GetHalfEdge(start));
    std::vector<std::uint32_t> out;
    for (const HalfEdge* h : ring)
        out.push_back(static_cast<std::uint32_t>(h - mesh.halfEdges.data()));
    return out;
}

} // namespace

TEST(MeshConnectivity, TwinsAndPrimaryOfSmallMeshes) {
    // In the second case half-edge 1 runs from 1 to 2 and half-edge 3 from 2 to 1, so they are
    // twins. The later of a pair is the primary one, and so is a half-edge without a twin, which
    // gives each edge exactly one primary.
    struct Case {
        const char* name;
        std::uint32_t vertices;
        std::vector<std::uint16_t> faces;
        std::vector<std::uint32_t> twin;   // per half-edge
        std::vector<std::uint8_t> primary; // per half-edge
    } cases[] = {
        {"single triangle", 3, {0, 1, 2}, {kNoHalfEdge, kNoHalfEdge, kNoHalfEdge}, {1, 1, 1}},
        {"shared edge",
         4,
         {0, 1, 2, 2, 1, 3},
         {kNoHalfEdge, 3, kNoHalfEdge, 1, kNoHalfEdge, kNoHalfEdge},
         {1, 0, 1, 1, 1, 1}},
    };
    for (Case& c : cases) {
        platform::DebugCapture capture;
        TriangleMeshBase mesh = MakeMesh(c.vertices, c.faces);
        ASSERT_TRUE(mesh.BuildAdjacency()) << c.name;
        ASSERT_EQ(mesh.halfEdges.size(), c.twin.size()) << c.name;
        for (std::uint32_t i = 0; i < c.twin.size(); ++i) {
            const HalfEdge& h = mesh.halfEdges[i];
            // Next and previous step around within the triangle. For i = 5, f is 1 and k is 2, so
            // next is 3 and previous is 4.
            std::uint32_t f = i / 3, k = i % 3;
            EXPECT_EQ(h.twin, c.twin[i]) << c.name << " " << i;
            EXPECT_EQ(h.primary, c.primary[i]) << c.name << " " << i;
            EXPECT_EQ(h.face, f);
            EXPECT_EQ(h.from, c.faces[i]);
            EXPECT_EQ(h.to, c.faces[3 * f + (k + 1) % 3]);
            EXPECT_EQ(h.next, 3 * f + (k + 1) % 3);
            EXPECT_EQ(h.previous, 3 * f + (k + 2) % 3);
        }
        EXPECT_EQ(mesh.vertexCount, c.vertices) << c.name;
        EXPECT_EQ(capture.Text(), "") << c.name;
    }
}

TEST(MeshConnectivity, NeighboursAndFirstHalfEdges) {
    // The faces share the edge between vertices 1 and 2, which is edge 1 of face 0 and edge 0 of
    // face 1. Vertex 4 is used by no face.
    TriangleMeshBase mesh = MakeMesh(5, {0, 1, 2, 2, 1, 3});
    ASSERT_TRUE(mesh.BuildAdjacency());
    EXPECT_EQ(mesh.GetNeighbourFace(0, 1), 1u);
    EXPECT_EQ(mesh.GetNeighbourFace(1, 0), 0u);
    EXPECT_EQ(mesh.GetNeighbourFace(0, 0), kNoFace);
    // A face number outside the mesh gets the same answer as an open edge, so a caller cannot tell
    // the two apart.
    EXPECT_EQ(mesh.GetNeighbourFace(7, 0), kNoFace);
    // The last corner of a vertex wins; a vertex no face uses has none.
    EXPECT_EQ(mesh.GetVertexHalfEdge(2), mesh.GetHalfEdge(3));
    // Vertex 1 stands at places 1 and 4 of the index list, and the later one is kept.
    EXPECT_EQ(mesh.GetVertexHalfEdge(1), mesh.GetHalfEdge(4));
    EXPECT_EQ(mesh.GetVertexHalfEdge(4), nullptr);
    EXPECT_EQ(mesh.GetHalfEdgeCorner(mesh.GetHalfEdge(5)), 2u);
    // A second build keeps the tables as they are.
    mesh.halfEdges[0].primary = 7;
    // No build writes a 7 there, so its survival shows that this call returned true without
    // redoing the tables. Code that edits faces after a build must therefore call FreeAdjacency
    // before building again.
    EXPECT_TRUE(mesh.BuildAdjacency());
    EXPECT_EQ(mesh.halfEdges[0].primary, 7);
    mesh.FreeAdjacency();
    EXPECT_FALSE(mesh.HasAdjacency());
    EXPECT_EQ(mesh.GetHalfEdge(0), nullptr);
}

TEST(MeshConnectivity, ConflictingEdgesAreDetachedOntoCopiedVertices) {
    // after is the index list expected once conflicts are parted, and sources names the old vertex
    // behind each appended one, in order. In the first case face 1 repeats the direction 1 to 2,
    // so it gets vertex 4 as a copy of 1 and vertex 5 as a copy of 2.
    struct Case {
        const char* name;
        std::uint32_t vertices;
        std::vector<std::uint16_t> faces;
        std::vector<std::uint16_t> after;
        std::vector<std::uint32_t> sources;
        std::size_t pairs; // twin pairs left
    } cases[] = {
        // The same direction twice: the second face moves off the edge.
        {"same direction", 4, {0, 1, 2, 1, 2, 3}, {0, 1, 2, 4, 5, 3}, {1, 2}, 0},
        // A third face on a complete edge.
        {"third use", 5, {0, 1, 2, 2, 1, 3, 4, 2, 1}, {0, 1, 2, 2, 1, 3, 4, 5, 6}, {2, 1}, 1},
        // Two detaches in one mesh number their new vertices on from each other.
        {"two detaches", 4, {0, 1, 2, 0, 1, 3, 1, 2, 3}, {0, 1, 2, 4, 5, 3, 6, 7, 3}, {0, 1, 1, 2}, 0},
    };
    for (Case& c : cases) {
        platform::DebugCapture capture;
        TriangleMeshBase mesh = MakeMesh(c.vertices, c.faces);
        ASSERT_TRUE(mesh.BuildAdjacency()) << c.name;
        EXPECT_EQ(mesh.faces, c.after) << c.name;
        ASSERT_EQ(mesh.vertexCount, c.vertices + c.sources.size()) << c.name;
        ASSERT_EQ(mesh.positions.size(), mesh.vertexCount) << c.name;
        for (std::size_t i = 0; i < c.sources.size(); ++i)
            EXPECT_EQ(mesh.positions[c.vertices + i], mesh.positions[c.sources[i]]) << c.name << " " << i;
        std::size_t twins = 0;
        for (const HalfEdge& h : mesh.halfEdges)
            twins += h.twin != kNoHalfEdge;
        // A pair sets twin on both its half-edges, hence the factor 2. In the last case faces 1
        // and 2 could have paired between vertices 1 and 3, but after the detaches one uses vertex
        // 5 and the other vertex 6, so no twin is left.
        EXPECT_EQ(twins, 2 * c.pairs) << c.name;
        std::string text = capture.Text();
        // Each detach warns once and appends two vertices, so the warnings are half the sources.
        EXPECT_EQ(CountOf(text, "Connectivity Warning on Edge!"), c.sources.size() / 2) << c.name;
        EXPECT_EQ(CountOf(text, "Malformed Mesh"), 0u) << c.name;
    }

    platform::DebugCapture capture;
    TriangleMeshBase mesh = MakeMesh(4, {0, 1, 2, 1, 2, 3});
    std::vector<std::uint32_t> sources;
    // A single conflict gives 2, as many as the vertices a detach appends. The warning names the
    // edge by its positions: vertex 1 is at (1, 2, 3) and vertex 2 at (2, 4, 6).
    EXPECT_EQ(mesh.FindConflictingEdges(sources), 2u);
    EXPECT_TRUE(
        capture.Contains("Connectivity Warning on Edge! (1.000000,2.000000,3.000000) (2.000000,4.000000,6.000000)\n"))
        << capture.Text();
}

TEST(MeshConnectivity, DetachThatWouldReach65536VerticesKeepsTheFaceJoined) {
    // The last detach that fits brings the mesh to 65535 vertices; one more would reach 65536.
    platform::DebugCapture capture;
    // A detach adds two vertices at once: 65533 + 2 = 65535 still fits, 65534 + 2 = 65536 does
    // not. The refused detach leaves faces and vertices alone, and the build still succeeds with
    // one warning.
    TriangleMeshBase fits = MakeMesh(65533, {0, 1, 2, 1, 2, 3});
    ASSERT_TRUE(fits.BuildAdjacency());
    EXPECT_EQ(fits.vertexCount, 65535u);
    EXPECT_EQ(fits.faces, (std::vector<std::uint16_t>{0, 1, 2, 65533, 65534, 3}));
    TriangleMeshBase full = MakeMesh(65534, {0, 1, 2, 1, 2, 3});
    ASSERT_TRUE(full.BuildAdjacency());
    EXPECT_EQ(full.vertexCount, 65534u);
    EXPECT_EQ(full.faces, (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(CountOf(capture.Text(), "Connectivity Warning: no vertex left"), 1u) << capture.Text();
}

TEST(MeshConnectivity, DetachPastTheVertexLimitKeepsTheFaceJoined) {
    platform::DebugCapture capture;
    TriangleMeshBase mesh = MakeMesh(65535, {0, 1, 2, 1, 2, 3, 2, 1, 4});
    ASSERT_TRUE(mesh.BuildAdjacency());
    EXPECT_EQ(mesh.vertexCount, 65535u);
    EXPECT_EQ(mesh.faces, (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3, 2, 1, 4}));
    EXPECT_TRUE(capture.Contains("Connectivity Warning: no vertex left")) << capture.Text();
    // Still paired as it can be: the third face pairs with the first again, and that pairing wins.
    EXPECT_TRUE(capture.Contains("Malformed Mesh around face number 2!\n")) << capture.Text();
    // The tables are one-sided here. Half-edge 3 is paired with 1 although both run from 1 to 2;
    // then 6 takes over 1, and 3 keeps pointing at it. On a mesh without clean adjacency, the twin
    // of a twin need not be the half-edge one started from.
    EXPECT_EQ(mesh.halfEdges[3].twin, 1u);
    EXPECT_EQ(mesh.halfEdges[1].twin, 6u);
    EXPECT_EQ(mesh.halfEdges[6].twin, 1u);
}

TEST(MeshConnectivity, GridTwinsAgreeWithASearchOverAllFaces) {
    std::mt19937 random(20);
    for (std::uint32_t n : {1u, 3u, 12u})
        for (int flips : {0, 3}) {
            TriangleMeshBase mesh = MakeGrid(n);
            // Flip a few faces so that they clash with their neighbours.
            for (int i = 0; i < flips; ++i) {
                std::uint32_t f = random() % mesh.faceCount;
                // Swapping two corners reverses the winding, so the face's edges run the same way
                // as its neighbours' do. The same face may be drawn twice and turned back, but
                // three swaps always leave an odd number of faces reversed, so even the grid of
                // two faces keeps a conflict.
                std::swap(mesh.faces[3 * f + 1], mesh.faces[3 * f + 2]);
            }
            platform::DebugCapture capture;
            ASSERT_TRUE(mesh.BuildAdjacency());
            EXPECT_EQ(mesh.HasCleanAdjacency(), flips == 0);
            EXPECT_EQ(capture.Contains("Connectivity Warning"), flips != 0);
            ASSERT_EQ(mesh.positions.size(), mesh.vertexCount);
            for (std::uint32_t i = 0; i < mesh.halfEdges.size(); ++i) {
                const HalfEdge& h = mesh.halfEdges[i];
                // The search uses from and to as the build left them, after any detach. It
                // compares all pairs, which stays affordable: the largest grid has 12 * 12 * 2 * 3
                // = 864 half-edges before any detach, and a detach adds none.
                std::uint32_t expected = kNoHalfEdge;
                for (std::uint32_t j = 0; j < mesh.halfEdges.size(); ++j)
                    if (j != i && mesh.halfEdges[j].from == h.to && mesh.halfEdges[j].to == h.from)
                        expected = j;
                EXPECT_EQ(h.twin, expected) << n << " " << i;
                EXPECT_EQ(h.primary, h.twin == kNoHalfEdge || h.twin < i ? 1 : 0) << n << " " << i;
            }
            EXPECT_FALSE(capture.Contains("Malformed Mesh"));
        }
}

TEST(MeshConnectivity, VertexRingsOfOpenAndClosedFans) {
    // Around vertex 0: an open fan of three faces, then closed by a fourth.
    TriangleMeshBase open = MakeMesh(5, {0, 1, 2, 0, 2, 3, 0, 3, 4});
    ASSERT_TRUE(open.BuildAdjacency());
    // The walk goes forward from the start to the rim, then returns to the start and collects the
    // other side backward: from 3 it takes 6, then 0. The start comes first, so the ring of an
    // open fan is not in order around the vertex unless it starts at an end.
    EXPECT_EQ(RingIndices(open, 3), (std::vector<std::uint32_t>{3, 6, 0}));
    EXPECT_EQ(RingIndices(open, 0), (std::vector<std::uint32_t>{0, 3, 6}));
    EXPECT_EQ(RingIndices(open, 6), (std::vector<std::uint32_t>{6, 3, 0}));
    // Stepping forward crosses the half-edge that leads back into the vertex. For 6 that is 8,
    // from 4 to 0, which lies on the rim and has no twin.
    EXPECT_EQ(open.NextAroundVertex(open.GetHalfEdge(6)), nullptr);
    EXPECT_EQ(open.PrevAroundVertex(open.GetHalfEdge(0)), nullptr);

    TriangleMeshBase closed = MakeMesh(5, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1});
    ASSERT_TRUE(closed.BuildAdjacency());
    // On a closed fan the forward walk returns to its start and must stop there, without listing 3
    // again or walking backward over the same faces.
    EXPECT_EQ(RingIndices(closed, 3), (std::vector<std::uint32_t>{3, 6, 9, 0}));

    // A corner on the rim: vertex 2 of the open fan is used by faces 0 and 1.
    EXPECT_EQ(RingIndices(open, 2), (std::vector<std::uint32_t>{2, 4}));
}

TEST(MeshConnectivity, FaceNormals) {
    TriangleMeshBase mesh;
    mesh.vertexCount = 4;
    mesh.faceCount = 3;
    mesh.positions = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {4, 0, 0}};
    mesh.faces = {0, 1, 2, 0, 2, 1, 0, 1, 3};
    mesh.ComputeFaceNormals(nullptr);
    ASSERT_EQ(mesh.faceNormals.size(), 3u);
    // The cross product of the edges 0 to 1 and 0 to 2 is (0, 0, 6), so the stored normal has the
    // opposite direction and length 1. A face that is counterclockwise seen from +z gets a normal
    // along -z.
    EXPECT_EQ(mesh.faceNormals[0], TVector(0, 0, -1));
    EXPECT_EQ(mesh.faceNormals[1], TVector(0, 0, 1));
    // Degenerate: left as computed, not normalised.
    EXPECT_EQ(mesh.faceNormals[2], TVector(0, 0, 0));

    // A target array receives the normals in place of the mesh's own faceNormals. It needs room
    // for faceCount entries, here three.
    TVector out[3];
    mesh.ComputeFaceNormals(out);
    EXPECT_EQ(out[1], TVector(0, 0, 1));
}

TEST(MeshConnectivity, FacesNamingMissingVerticesAreRefused) {
    platform::DebugCapture capture;
    TriangleMeshBase mesh = MakeMesh(3, {0, 1, 2, 0, 2, 9});
    EXPECT_FALSE(mesh.BuildAdjacency());
    EXPECT_FALSE(mesh.HasAdjacency());
    // A refused build leaves no half-edges behind, not even those of the valid first face.
    EXPECT_TRUE(mesh.halfEdges.empty());
    EXPECT_TRUE(capture.Contains("names vertex 9")) << capture.Text();

    TriangleMeshBase shortFaces = MakeMesh(3, {0, 1, 2});
    // Two faces need six indices, but the list holds three; the build has to notice this before it
    // reads past the end.
    shortFaces.faceCount = 2;
    EXPECT_FALSE(shortFaces.BuildAdjacency());

    MeshEdgeConnectivity conn;
    const TVector positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::uint32_t faces[] = {0, 1, 3};
    // The target is returned even when the faces are refused, so the result shows only in its
    // counts. Index 3 is the first one past the three vertices.
    EXPECT_EQ(BuildMeshEdgeConnectivity(&conn, positions, 3, faces, 1), &conn);
    EXPECT_EQ(conn.faceCount, 0u);
    EXPECT_TRUE(conn.edges.empty());
}

namespace {
// Counts itself in and out of an outside int, which shows when the records delete what they own.
// The int must outlive the objects: in the test below it is declared after conn and so dies first,
// which works because the rebuild has released them all by then.
struct CountedUserData : ConnectivityUserData {
    explicit CountedUserData(int& live) : m_live(live) { ++m_live; }
    ~CountedUserData() override { --m_live; }
    int& m_live;
};
} // namespace

TEST(MeshConnectivity, LinkedEdgeModel) {
    const TVector positions[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
    // The third face runs along the shared edge again.
    const std::uint32_t faces[] = {0, 1, 2, 2, 1, 3, 1, 2, 4};
    platform::DebugCapture capture;
    MeshEdgeConnectivity conn;
    BuildMeshEdgeConnectivity(&conn, positions, 5, faces, 3);
    // Unlike BuildAdjacency, this model copies no vertices for the third face: the counts are
    // those of the input, with three half-edges to a face.
    ASSERT_EQ(conn.vertexCount, 5u);
    ASSERT_EQ(conn.faceCount, 3u);
    ASSERT_EQ(conn.halfEdgeCount, 9u);
    EXPECT_EQ(conn.vertices[3].position, positions[3]);
    for (std::uint32_t i = 0; i < 9; ++i) {
        const MeshEdgeRecord& e = conn.edges[i];
        std::uint32_t f = i / 3, c = i % 3;
        EXPECT_EQ(e.face, &conn.faceRecords[f]);
        EXPECT_EQ(e.next, &conn.edges[3 * f + (c + 1) % 3]);
        EXPECT_EQ(e.previous, &conn.edges[3 * f + (c + 2) % 3]);
        EXPECT_EQ(e.from, &conn.vertices[faces[i]]);
        EXPECT_EQ(e.to, &conn.vertices[faces[3 * f + (c + 1) % 3]]);
    }
    EXPECT_EQ(conn.faceRecords[2].firstEdge, &conn.edges[6]);
    EXPECT_EQ(conn.edges[0].twin, nullptr);
    EXPECT_EQ(conn.edges[1].twin, &conn.edges[6]); // the later pairing wins
    // Half-edge 3 keeps its link although half-edge 1 now points to 6, so twin links may be
    // one-sided in this model too.
    EXPECT_EQ(conn.edges[3].twin, &conn.edges[1]);
    EXPECT_EQ(conn.edges[6].twin, &conn.edges[1]);
    EXPECT_TRUE(capture.Contains("Malformed Mesh around face number 2!\n")) << capture.Text();

    int live = 0;
    conn.vertices[0].user = std::make_unique<CountedUserData>(live);
    conn.faceRecords[1].user = std::make_unique<CountedUserData>(live);
    conn.edges[4].user = std::make_unique<CountedUserData>(live);
    EXPECT_EQ(live, 3);
    // Building again replaces the records and releases their user data.
    BuildMeshEdgeConnectivity(&conn, positions, 5, faces, 2);
    EXPECT_EQ(live, 0);
    // With only two faces passed, nothing replaces the first pairing any more.
    EXPECT_EQ(conn.edges[1].twin, &conn.edges[3]);
    conn.Free();
    EXPECT_EQ(conn.faceCount, 0u);
    EXPECT_TRUE(conn.vertices.empty());

    // Indices past 16 bits: keys of V x min + max beyond 32 bits still pair.
    const std::uint32_t v = 100000;
    // For the edge between 99991 and 99999 the key is 100000 * 99991 + 99999 = 9999199999, well
    // above the 32-bit limit of 4294967295. Cut to 32 bits, keys of different edges could coincide
    // and pair the wrong faces.
    std::vector<TVector> many(v, TVector(0, 0, 0));
    const std::uint32_t far[] = {99990, 99991, 99999, 99999, 99991, 99998, 5, 99990, 99999};
    BuildMeshEdgeConnectivity(&conn, many.data(), v, far, 3);
    EXPECT_EQ(conn.edges[1].twin, &conn.edges[3]);
    EXPECT_EQ(conn.edges[2].twin, &conn.edges[7]);
    EXPECT_EQ(conn.edges[0].twin, nullptr);
}
