// libs: brevolt_core
// Octree skeleton images through LoadSkeleton into a tree holding objects, then box, volume and
// ray queries, and a save that must give back an image the tree takes again unchanged.
#include "engine/core/bounded_object.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/polyhedron.h"

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Seeds and fuzz runs build their trees over this one box. Populate keeps inside it: its last
// object, i = 11, spans x 55 to 59, y 27.5 to 29.5 and z 1 to 14.
const TBox kWorld(TVector(0, 0, 0), TVector(64, 64, 64));
const std::uint32_t kKey[4] = {1, 2, 3, 4};

// The vector owns the objects and the tree is given raw pointers, so a caller has to keep the
// vector alive for as long as the tree may reach them.
void Populate(COctree& tree, std::vector<std::unique_ptr<CBoundedObject>>& objects) {
    for (int i = 0; i < 12; ++i) {
        auto o = std::make_unique<CBoundedObject>();
        const float x = static_cast<float>(i * 5);
        o->box = TBox(TVector(x, x * 0.5f, 1), TVector(x + 1 + i % 4, x * 0.5f + 2, 3 + i));
        // Odd objects get 0x200 and even ones 0x4, the same values the queries below pass, so each
        // value has six objects.
        o->categoryFlags = (i % 2) ? 0x200 : 0x4;
        tree.InsertObject(o.get(), 7, 3);
        objects.push_back(std::move(o));
    }
}

fuzzseeds::Seeds MakeSeeds() {
    COctree tree;
    tree.Build(kWorld);
    std::vector<std::unique_ptr<CBoundedObject>> objects;
    Populate(tree, objects);
    fuzzseeds::Seeds seeds{tree.SaveSkeleton(kKey)};
    auto deep = std::make_unique<CBoundedObject>();
    deep->box = TBox(TVector(1, 1, 1), TVector(1.5f, 1.5f, 1.5f));
    tree.InsertObjectAtLevel(deep.get(), 5, true);
    seeds.push_back(tree.SaveSkeleton(kKey));
    // deep is destroyed before the tree, being declared after it, so it is taken out while it
    // still exists.
    tree.RemoveObject(deep.get());
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    COctree tree;
    tree.Build(kWorld);
    std::vector<std::unique_ptr<CBoundedObject>> objects;
    Populate(tree, objects);
    const std::uint32_t before = tree.CountNodes(0);
    const bool loaded = tree.LoadSkeleton(data, size);
    if (!loaded && tree.CountNodes(0) != before)
        std::abort(); // a refused image must leave the tree as built
    // Loaded or refused, the image must not change how many objects the tree holds.
    if (tree.Members().size() != objects.size())
        std::abort();

    tree.QueryBox(TBox(TVector(-10, -10, -10), TVector(100, 100, 100)), nullptr, 0x4, 0);
    std::vector<TVector> corners(8);
    const TBox cut(TVector(5, 5, 0), TVector(40, 30, 20));
    for (std::uint8_t i = 0; i < 8; ++i)
        cut.GetCorner(corners[i], i);
    CPolyhedron solid;
    // The faces rely on GetCorner's numbering. Each list shares one index bit, as {4, 5, 7, 6} all
    // have bit 2 set, and neighbours differ in one bit, so the outline follows edges and not
    // diagonals.
    if (solid.BuildFromFaces(corners,
                             {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}})) {
        OctreeCullVolume volume;
        volume.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, &solid, 2);
        tree.QueryVolume(&volume, nullptr, 0x200);
    }
    RayInfo ray(TVector(-5, 1, 2), TVector(70, 40, 9));
    CBoundedObject* hit = nullptr;
    tree.CastRay(ray, &hit, 0x4, true, 0.5f, 0);
    RayInfo first(TVector(60, 60, 60), TVector(0, 0, 0));
    tree.CastRay(first, &hit, 0, false, 0.5f, 0);
    tree.PruneEmptyNodes(15);

    // What a tree saves, a tree takes back, and saves again byte for byte.
    std::vector<std::uint8_t> image = tree.SaveSkeleton(kKey);
    COctree again;
    // This tree was never built or filled, so what it saves can come only from the image. Both
    // saves pass the same key, which therefore cannot cause a difference.
    if (!again.LoadSkeleton(image.data(), image.size()) || again.SaveSkeleton(kKey) != image)
        std::abort();
    for (auto& o : objects)
        tree.RemoveObject(o.get());
    return 0;
}
