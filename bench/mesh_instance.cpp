// libs: brevolt_mesh
// What a unit costs: binding a unit-sized tree (a skinned root of 512 faces on eight bones with
// "idle", a level of detail and a part on a bone) per second and the heap one bound tree holds;
// and what the octree spends on its nodes and on each object's membership, for 10,000 small
// objects and for 1,000 objects that each straddle four nodes.
#include "engine/mesh/mesh_instance.h"
#include "engine/core/bounded_object.h"
#include "engine/core/octree.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "platform/debug/debug.h"

#include "bench/peak_heap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Sizes the bone chain, spreads the vertex weights over it and is what the bound skeleton is
// checked against.
constexpr int kBones = 8;

// An n x n grid of quads in the xy plane, each quad two faces.
void FillGrid(ShadedMesh& m, const char* name, int n, float size) {
    m.name = m.fileName = std::string(name) + ".mesh";
    std::strncpy(m.meshName, name, sizeof m.meshName - 1);
    std::vector<TVector> points;
    // n + 1 points a side, row by row, from 0 to size: n = 16 and size 2 give 289 points 0.125
    // apart.
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            points.emplace_back(size * x / n, size * y / n, 0.0f);
    // The count is read before the move below, which hands the points over and leaves the local
    // vector unusable for it.
    m.vertexCount = static_cast<std::uint32_t>(points.size());
    m.allPositions.Assign(std::move(points));
    auto corner = [&](int x, int y) { return static_cast<std::uint16_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Both faces are wound the same way, clockwise seen from +z, so their normals agree
            // across the flat grid.
            const std::uint16_t quad[2][3] = {{corner(x, y), corner(x + 1, y + 1), corner(x + 1, y)},
                                              {corner(x, y), corner(x, y + 1), corner(x + 1, y + 1)}};
            for (const auto& tri : quad) {
                MeshFace face;
                face.textureIndex = -1;
                for (int c = 0; c < 3; ++c) {
                    m.cornerPositions.push_back(tri[c]);
                    // Every corner uses coordinate 0, so the single pair stored in uvs after the
                    // loop serves the whole mesh.
                    face.corner[c] = {0xFF808080u, 0u, 0xFFFFFFFFu};
                }
                m.faces.push_back(face);
            }
        }
    }
    m.uvs = {0, 0};
    // The derived data comes last, once positions, corners and faces are complete. Face normals
    // are computed before the vertex normals, and the light normals take an angle of pi / 3, which
    // is 60 degrees.
    m.PointCurrentFrame();
    m.ComputeAllFaceNormals();
    m.ComputeVertexNormals();
    m.ComputeLightNormals(1.0471976f);
    m.BuildFaceGroups();
    m.RecomputeBounds();
}

// Adds a block of bytes at a fixed placement and hands back AddAttachment's result, which UnitTree
// stores as the placement of a sub-object.
std::uint32_t AddData(ShadedMesh& m, std::uint32_t type, const void* data, std::uint32_t size) {
    return m.AddAttachment(TMatrix(), TVector(1, 1, 0), type, size, data, false, 0xFFFFFFFFu);
}

// Builds the root first, then its skin, its sequence table and its two sub-objects. The 16 x 16
// grid gives the root 512 faces. The caller owns the result and has to keep it alive while
// instances are bound to it.
std::unique_ptr<ShadedMesh> UnitTree() {
    auto root = std::make_unique<ShadedMesh>();
    FillGrid(*root, "unit", 16, 2.0f);
    auto skin = std::make_unique<SkinData>();
    for (int b = 0; b < kBones; ++b) {
        SkinBone bone;
        // A single chain: bone 0 gets parent -1 and each later bone hangs on the one before it.
        bone.parent = b - 1;
        bone.position = TVector(0.25f * b, 0, 0);
        std::snprintf(bone.name, sizeof bone.name, "bone%d", b);
        skin->bones.push_back(bone);
    }
    // Each vertex follows the bone of its column band.
    const std::uint32_t count = root->vertexCount;
    // One full weight per vertex, so vertex v's weights start at v. The entry pushed after the
    // loop closes the last range.
    for (std::uint32_t v = 0; v < count; ++v) {
        skin->weightStart.push_back(v);
        SkinWeight w;
        w.weight = 1.0f;
        // 17 is the number of vertices in a row of the 16-cell grid and must follow the size given
        // to FillGrid. Column 5 gets bone 40 / 17 = 2 and column 16 gets 128 / 17 = 7, the last of
        // the eight.
        w.bone = static_cast<std::uint16_t>((v % 17) * kBones / 17);
        skin->weights.push_back(w);
    }
    skin->weightStart.push_back(count);
    // Needs the complete bone list, and has to run before the skin is moved into the root.
    ComputeBindMatrices(*skin);
    root->skin = std::move(skin);
    root->flags |= ShadedMesh::kFlagSkin;

    AnimSequenceTable table;
    AnimSequence idle;
    std::strncpy(idle.name, "idle", sizeof idle.name - 1);
    idle.kind = AnimSequence::kTransformClip;
    // The three values agree: 10 frames at 10 a second last 1.0 second.
    idle.frameCount = 10;
    idle.frameRate = 10.0f;
    idle.length = 1.0f;
    table.records.push_back(idle);
    // The buffer is sized from the table itself, so the record must be added before this.
    std::vector<std::uint8_t> bytes(table.GetSerializedSize());
    table.Write(bytes.data());
    AddData(*root, kAttachSequenceTable, bytes.data(), static_cast<std::uint32_t>(bytes.size()));

    const float threshold = 0.5f;
    auto lod = std::make_unique<ShadedMesh>();
    FillGrid(*lod, "unit_lod", 4, 2.0f);
    lod->flags |= ShadedMesh::kFlagLod;
    auto part = std::make_unique<ShadedMesh>();
    FillGrid(*part, "part", 2, 0.5f);
    part->flags |= ShadedMesh::kFlagChildPart;
    // Braces evaluate in order, so at[0] belongs to the level of detail and at[1] to the part,
    // matching subs below. The size 6 for "bone5" takes in its terminating zero.
    const std::int32_t at[2] = {static_cast<std::int32_t>(AddData(*root, 70, &threshold, 4)),
                                static_cast<std::int32_t>(AddData(*root, 71, "bone5", 6))};
    std::unique_ptr<ShadedMesh> subs[2] = {std::move(lod), std::move(part)};
    for (int i = 0; i < 2; ++i) {
        // A plain pointer back to the root. It stays valid after the return, since the root lives
        // on the heap and only its owner moves.
        subs[i]->parent = root.get();
        MeshSubObject sub;
        sub.placementAttachment = at[i];
        sub.mesh = std::move(subs[i]);
        root->subObjects.push_back(std::move(sub));
    }
    return root;
}

std::unique_ptr<CShadedMeshInstance> Bind(ShadedMesh& mesh) {
    auto instance = std::make_unique<CShadedMeshInstance>();
    // A failed bind stops the program, so no figure is reported for a half-bound tree.
    if (!instance->BindShaded(&mesh, false, false, true, 0.05f, 0.05f, nullptr, true, nullptr))
        std::abort();
    return instance;
}

void BM_BindUnitTree(benchmark::State& state) {
    std::unique_ptr<ShadedMesh> mesh = UnitTree();
    {
        // Checks once, outside the timing, that the tree was bound in full: both sub-objects
        // linked, two levels of detail and all eight bones. The scope frees the probe before the
        // heap is counted.
        auto probe = Bind(*mesh);
        if (probe->childLinks.size() != 2 || probe->GetLodCount() != 2 || probe->skeletonCount != kBones)
            std::abort();
    }
    peakheap::Start();
    std::size_t held = 0;
    {
        auto instance = Bind(*mesh);
        // Read while the instance is alive, so it is what the tree holds and not the peak during
        // binding. The mesh was allocated before Start and is not part of it.
        held = static_cast<std::size_t>(peakheap::now.load());
    }
    peakheap::Stop();
    for (auto _ : state) {
        // The instance is destroyed at the end of each pass, so the time covers binding and
        // release.
        auto instance = Bind(*mesh);
        benchmark::DoNotOptimize(instance.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_tree"] = static_cast<double>(held);
    state.counters["instance_object_bytes"] = static_cast<double>(sizeof(CShadedMeshInstance));
}

// The heap the octree holds for its nodes, member lists and the objects' memberships, per object,
// and the node count; timed, the insertions. Without straddling every object lies inside one
// cell; with it each crosses a cell corner.
void BM_OctreeBytesPerObject(benchmark::State& state) {
    const bool straddling = state.range(0) != 0;
    const int objects = straddling ? 1000 : 10000;
    // A fixed seed, so that repeated runs place the same boxes.
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::unique_ptr<CBoundedObject>> list;
    for (int i = 0; i < objects; ++i) {
        auto o = std::make_unique<CBoundedObject>();
        // An eighth of the tree's side of 1000, the cell size after three halvings.
        const float cell = 125.0f;
        // The corner lies 1 to 101 past a cell face and the box is 2 wide, so it ends at most 103
        // into a cell of 125 and crosses no face. The cell number is at most 6, which keeps the
        // boxes below 1000.
        TVector min(cell * static_cast<float>(rng() % 7) + 1.0f, cell * static_cast<float>(rng() % 7) + 1.0f,
                    cell * static_cast<float>(rng() % 7) + 1.0f);
        min += TVector(unit(rng), unit(rng), unit(rng)) * 100.0f;
        TVector max = min + TVector(2, 2, 2);
        // Moves the corner to 1 before the next cell face: x = 301.5 goes to 3 * 125 - 1 = 374,
        // and the box from 374 to 376 crosses 375. With x and y crossing and z left alone, four
        // cells are touched.
        if (straddling) {
            // Across the x and y cell faces.
            min.x = cell * std::ceil(min.x / cell) - 1.0f;
            min.y = cell * std::ceil(min.y / cell) - 1.0f;
            max = min + TVector(2, 2, 2);
        }
        o->box = TBox(min, max);
        list.push_back(std::move(o));
    }
    std::size_t bytes = 0, nodes = 0, memberships = 0;
    {
        peakheap::Start();
        COctree tree;
        tree.Build(TBox(TVector(0, 0, 0), TVector(1000, 1000, 1000)));
        // The heap held by the tree before any insertion; it is subtracted below, so the result
        // counts what the objects add.
        const std::size_t empty = static_cast<std::size_t>(peakheap::now.load());
        for (auto& o : list)
            tree.InsertObject(o.get(), 7, 3);
        // Has to be read inside the scope, before the tree's destructor gives its memory back.
        bytes = static_cast<std::size_t>(peakheap::now.load()) - empty;
        nodes = tree.CountNodes(0);
        // An object has one membership per node that lists it, so the mean shows how far
        // straddling multiplies the entries.
        for (auto& o : list)
            memberships += o->octreeMembership.size();
        peakheap::Stop();
    }
    // Timed: building the tree and inserting every object.
    for (auto _ : state) {
        // A new tree in each pass; its destruction is timed as well.
        COctree tree;
        tree.Build(TBox(TVector(0, 0, 0), TVector(1000, 1000, 1000)));
        for (auto& o : list)
            tree.InsertObject(o.get(), 7, 3);
        benchmark::DoNotOptimize(tree.Root());
    }
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["bytes_per_object"] = static_cast<double>(bytes) / objects;
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["memberships_per_object"] = static_cast<double>(memberships) / objects;
    state.counters["node_bytes"] = static_cast<double>(sizeof(COctreeNode));
    // The size of one entry, to set beside the bytes per object measured above.
    state.counters["membership_bytes"] = static_cast<double>(sizeof(OctreeMembership));
}

} // namespace

BENCHMARK(BM_BindUnitTree)->Unit(benchmark::kMicrosecond);
// The argument selects the case through state.range(0): 0 for boxes inside one cell, 1 for
// straddling ones.
BENCHMARK(BM_OctreeBytesPerObject)->Arg(0)->Arg(1)->ArgName("straddling")->Unit(benchmark::kMicrosecond);

// Written out in place of BENCHMARK_MAIN so that debug output is silenced before any benchmark
// runs.
int main(int argc, char** argv) {
    platform::SetDebugSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
