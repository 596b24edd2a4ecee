// libs: brevolt_core
// The level octree beside brute force and boost's R*-tree (16 per node) on one scene of 100,000
// boxes, each inside a single cell of the octree's split level: box queries, first and nearest
// ray casts, moving 1,000 units, and the frustum cull against classifying every box. Each pair
// is checked for equal results before it is timed.
#include "engine/core/bounded_object.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/polyhedron.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<float, 3, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BSegment = bg::model::segment<BPoint>;
using Entry = std::pair<BBox, CBoundedObject*>;
using RTree = bgi::rtree<Entry, bgi::rstar<16>>;

// Compares three ways of finding boxes over one randomly filled scene that is created on first use
// and then shared. The octree and the R*-tree refer to the same CBoundedObject instances, which
// the scene owns, so results can be compared by pointer. The octree benchmarks check their answers
// against the slower methods before their timing loops, and a mismatch ends the program. The
// queries and rays are drawn in advance, so every method works through the same ones.
constexpr int kObjects = 100000;
constexpr float kWorldSize = 1000.0f;
// 1000 / 8 = 125 units, the cell edge after three halvings of the world, which matches the 3
// passed to InsertObject and UpdateObject.
constexpr float kCell = kWorldSize / 8.0f; // split-level cells

BBox ToB(const TBox& b) {
    return BBox(BPoint(b.min.x, b.min.y, b.min.z), BPoint(b.max.x, b.max.y, b.max.z));
}

// Aborts instead of using assert, so the comparison also holds in builds with NDEBUG, and no
// timing is printed for a method whose results differ.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "octree_query: %s differ\n", what);
        std::abort();
    }
}

struct Scene {
    Scene() : previous(platform::SetDebugSink([](std::string_view) {})) {
        tree.Build(TBox(TVector(0, 0, 0), TVector(kWorldSize, kWorldSize, kWorldSize)));
        objects.reserve(kObjects);
        std::vector<Entry> entries;
        for (int i = 0; i < kObjects; ++i) {
            auto o = std::make_unique<CBoundedObject>();
            Place(*o);
            // The box and ray calls pass 0x4 and the volume query passes 0x200, while the
            // brute-force loops look at no flags. Each object carries both bits so that the two
            // sides consider the same set.
            o->categoryFlags = 0x200 | 0x4;
            tree.InsertObject(o.get(), 7, 3);
            entries.emplace_back(ToB(o->box), o.get());
            objects.push_back(std::move(o));
        }
        // Constructing from a range lets Boost pack the tree in bulk instead of inserting the
        // entries one by one.
        rtree = RTree(entries.begin(), entries.end());
        // The count is a power of two because the benchmarks wrap their index with & 255.
        for (int i = 0; i < 256; ++i) {
            const TVector c = Point();
            queries.push_back(TBox(c - TVector(10, 10, 10), c + TVector(10, 10, 10)));
            rays.push_back({Point(), Point()});
        }
    }
    ~Scene() { platform::SetDebugSink(std::move(previous)); }

    // The braced list evaluates its three draws from left to right, so the same seed gives the
    // same points.
    TVector Point() { return {unit(rng) * kWorldSize, unit(rng) * kWorldSize, unit(rng) * kWorldSize}; }
    // Keeps each box at least 1 unit away from its cell's walls on every axis. For cell 2, which
    // spans 250 to 375, base is 251; with size 3 the lower corner lies between 251 and 371, so the
    // upper one ends at 374 at most. The margin also leaves room for the 0.25 step of the update
    // benchmarks.
    void Place(CBoundedObject& o) {
        TVector min, max;
        for (int i = 0; i < 3; ++i) {
            const float base = static_cast<float>(cellIndex(rng)) * kCell + 1.0f;
            const float size = 0.5f + unit(rng) * 4.5f;
            min[i] = base + unit(rng) * (kCell - 2.0f - size);
            max[i] = min[i] + size;
        }
        o.box = TBox(min, max);
    }

    std::mt19937 rng{99};
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
    std::uniform_int_distribution<int> cellIndex{0, 7};
    platform::DebugSink previous;
    COctree tree;
    std::vector<std::unique_ptr<CBoundedObject>> objects;
    RTree rtree;
    std::vector<TBox> queries;
    std::vector<std::pair<TVector, TVector>> rays;
};

// The static is built once, on the first call, before the caller's timing loop. Changes a
// benchmark makes to the scene stay visible to those that run after it.
Scene& GetScene() {
    static Scene scene;
    return scene;
}

// The comparisons are inclusive, so boxes that merely touch count as overlapping, as they do for
// Boost's intersects.
bool Overlap(const TBox& a, const TBox& b) {
    return a.max.x >= b.min.x && a.min.x <= b.max.x && a.max.y >= b.min.y && a.min.y <= b.max.y && a.max.z >= b.min.z &&
           a.min.z <= b.max.z;
}

void BruteBox(Scene& s, const TBox& q, std::vector<CBoundedObject*>& out) {
    out.clear();
    for (auto& o : s.objects)
        if (Overlap(o->box, q))
            out.push_back(o.get());
}

void RTreeBox(Scene& s, const TBox& q, std::vector<CBoundedObject*>& out) {
    out.clear();
    for (auto it = s.rtree.qbegin(bgi::intersects(ToB(q))); it != s.rtree.qend(); ++it)
        out.push_back(it->second);
}

// The methods return the same objects in different orders. Sorting copies by address lets the
// vectors be compared as sets and leaves the caller's order alone.
std::vector<CBoundedObject*> Sorted(std::vector<CBoundedObject*> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void BM_QueryBox_Octree(benchmark::State& state) {
    Scene& s = GetScene();
    std::vector<CBoundedObject*> a, b, c;
    for (const TBox& q : s.queries) {
        a.clear();
        s.tree.QueryBox(q, &a, 0x4, 0);
        BruteBox(s, q, b);
        RTreeBox(s, q, c);
        Check(Sorted(a) == Sorted(b) && Sorted(b) == Sorted(c), "box query results");
    }
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        a.clear();
        s.tree.QueryBox(s.queries[i++ & 255], &a, 0x4, 0);
        found += a.size();
    }
    benchmark::DoNotOptimize(found);
}

void BM_QueryBox_BruteForce(benchmark::State& state) {
    Scene& s = GetScene();
    std::vector<CBoundedObject*> out;
    std::size_t i = 0;
    for (auto _ : state) {
        BruteBox(s, s.queries[i++ & 255], out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_QueryBox_RTree(benchmark::State& state) {
    Scene& s = GetScene();
    std::vector<CBoundedObject*> out;
    std::size_t i = 0;
    for (auto _ : state) {
        RTreeBox(s, s.queries[i++ & 255], out);
        benchmark::DoNotOptimize(out.data());
    }
}

// Nearest (or any, when first) box hit by brute force.
CBoundedObject* BruteRay(Scene& s, const TVector& a, const TVector& b, bool first) {
    CBoundedObject* best = nullptr;
    float bestDistance = 3.4028235e38f;
    // A new RayInfo for each object keeps one box's hit distance from affecting the next test. The
    // strict comparison means that, at equal distance, the earlier object wins.
    for (auto& o : s.objects) {
        RayInfo r(a, b);
        if (r.IntersectBox(o->box) && r.result.distance < bestDistance) {
            if (first)
                return o.get();
            bestDistance = r.result.distance;
            best = o.get();
        }
    }
    return best;
}

// The index only narrows the candidates to boxes the segment meets; IntersectBox, the same test
// BruteRay uses, then decides and supplies the distance. The candidates don't come sorted by
// distance, so the nearest search has to visit all of them.
CBoundedObject* RTreeRay(Scene& s, const TVector& a, const TVector& b, bool first) {
    CBoundedObject* best = nullptr;
    float bestDistance = 3.4028235e38f;
    const BSegment seg(BPoint(a.x, a.y, a.z), BPoint(b.x, b.y, b.z));
    for (auto it = s.rtree.qbegin(bgi::intersects(seg)); it != s.rtree.qend(); ++it) {
        RayInfo r(a, b);
        if (r.IntersectBox(it->second->box) && r.result.distance < bestDistance) {
            if (first)
                return it->second;
            bestDistance = r.result.distance;
            best = it->second;
        }
    }
    return best;
}

void CheckRays(Scene& s) {
    // The benchmark function is entered again for each argument and while the library settles the
    // iteration count. The flag keeps the brute-force pass over 256 rays and 100,000 boxes to one
    // run per process.
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    for (auto& [a, b] : s.rays) {
        RayInfo ray(a, b);
        CBoundedObject* hit = nullptr;
        s.tree.CastRay(ray, &hit, 0x4, true, 0.5f, 0);
        Check(hit == BruteRay(s, a, b, false) && hit == RTreeRay(s, a, b, false), "nearest ray hits");
        RayInfo any(a, b);
        s.tree.CastRay(any, &hit, 0x4, false, 0.5f, 0);
        // Any box along the ray is a valid first hit, and the methods visit boxes in different
        // orders, so only hit or miss is compared, not the object.
        Check((hit != nullptr) == (BruteRay(s, a, b, true) != nullptr), "first ray hits");
    }
}

void BM_CastRay_Octree(benchmark::State& state) {
    Scene& s = GetScene();
    CheckRays(s);
    const bool nearest = state.range(0) != 0;
    std::size_t i = 0;
    for (auto _ : state) {
        auto& [a, b] = s.rays[i++ & 255];
        RayInfo ray(a, b);
        CBoundedObject* hit = nullptr;
        benchmark::DoNotOptimize(s.tree.CastRay(ray, &hit, 0x4, nearest, 0.5f, 0));
    }
}

void BM_CastRay_BruteForce(benchmark::State& state) {
    Scene& s = GetScene();
    // The argument means nearest, as it does for CastRay, so the flag for BruteRay is its
    // opposite.
    const bool first = state.range(0) == 0;
    std::size_t i = 0;
    for (auto _ : state) {
        auto& [a, b] = s.rays[i++ & 255];
        benchmark::DoNotOptimize(BruteRay(s, a, b, first));
    }
}

void BM_CastRay_RTree(benchmark::State& state) {
    Scene& s = GetScene();
    const bool first = state.range(0) == 0;
    std::size_t i = 0;
    for (auto _ : state) {
        auto& [a, b] = s.rays[i++ & 255];
        benchmark::DoNotOptimize(RTreeRay(s, a, b, first));
    }
}

// 1,000 units step by a small amount each.
void BM_UpdateObject_Octree(benchmark::State& state) {
    Scene& s = GetScene();
    float dx = 0.25f;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // A stride of 97 picks 1000 distinct objects, the last at 999 * 97 = 96,903, still
            // below kObjects.
            CBoundedObject* o = s.objects[i * 97].get();
            o->box.Translate(TVector(dx, 0, 0));
            s.tree.UpdateObject(o, 7, 3);
        }
        // Reversing the step each pass keeps the boxes near their starting places instead of
        // letting them drift across the world.
        dx = -dx;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_UpdateObject_RTree(benchmark::State& state) {
    Scene& s = GetScene();
    // Works on a copy, made before the timing starts, so the shared tree keeps the entries that
    // the query benchmarks use.
    RTree copy = s.rtree;
    std::vector<TBox> boxes;
    for (int i = 0; i < 1000; ++i)
        boxes.push_back(s.objects[i * 97]->box);
    float dx = 0.25f;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            CBoundedObject* o = s.objects[i * 97].get();
            // The tree finds an entry by value, box and pointer together, so the old box has to be
            // removed before boxes[i] is moved and inserted again.
            copy.remove(Entry(ToB(boxes[i]), o));
            boxes[i].Translate(TVector(dx, 0, 0));
            copy.insert(Entry(ToB(boxes[i]), o));
        }
        dx = -dx;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

std::unique_ptr<CPolyhedron> Frustum() {
    // A pyramid from an eye in one corner looking across the world.
    std::vector<TVector> v = {{10, 10, 10}, {900, 300, 100}, {900, 700, 100}, {900, 700, 500}, {900, 300, 500}};
    auto p = std::make_unique<CPolyhedron>();
    // Vertex 0 is the eye, shared by the four triangular sides. Vertices 1 to 4 form the far
    // rectangle at x = 900, which closes the solid as the last face.
    if (!p->BuildFromFaces(v, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {1, 2, 3, 4}}))
        std::abort();
    return p;
}

void BM_QueryVolume_Octree(benchmark::State& state) {
    Scene& s = GetScene();
    auto frustum = Frustum();
    OctreeCullVolume volume;
    // kNotOutside also accepts boxes that straddle the frustum's surface, which corresponds to the
    // brute-force condition ClassifyBox != -1.
    volume.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, frustum.get(), 0);
    std::vector<CBoundedObject*> out, brute;
    s.tree.QueryVolume(&volume, &out, 0x200);
    for (auto& o : s.objects)
        if (frustum->ClassifyBox(o->box, false, nullptr) != -1)
            brute.push_back(o.get());
    Check(Sorted(out) == Sorted(brute), "volume query results");
    for (auto _ : state) {
        out.clear();
        s.tree.QueryVolume(&volume, &out, 0x200);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["objects"] = static_cast<double>(out.size());
}

void BM_QueryVolume_ClassifyEveryBox(benchmark::State& state) {
    Scene& s = GetScene();
    auto frustum = Frustum();
    std::vector<CBoundedObject*> out;
    for (auto _ : state) {
        out.clear();
        for (auto& o : s.objects)
            if (frustum->ClassifyBox(o->box, false, o->cullCache) != -1)
                out.push_back(o.get());
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_QueryBox_Octree);
BENCHMARK(BM_QueryBox_BruteForce);
BENCHMARK(BM_QueryBox_RTree);
BENCHMARK(BM_CastRay_Octree)->Arg(0)->Arg(1)->ArgName("nearest");
BENCHMARK(BM_CastRay_BruteForce)->Arg(0)->Arg(1)->ArgName("nearest");
BENCHMARK(BM_CastRay_RTree)->Arg(0)->Arg(1)->ArgName("nearest");
// Benchmarks run in registration order by default, so this one follows the box and ray
// comparisons. It moves boxes in the shared scene, while the scene's R*-tree keeps the boxes it
// was built with.
BENCHMARK(BM_UpdateObject_Octree);
BENCHMARK(BM_UpdateObject_RTree);
BENCHMARK(BM_QueryVolume_Octree);
BENCHMARK(BM_QueryVolume_ClassifyEveryBox);
BENCHMARK_MAIN();
