#pragma once
// COctree: the level's spatial index. Bounded objects are listed in one or more nodes of an 8-way
// tree of axis-aligned boxes; queries visit each node and each object at most once, marked by the
// octree's query stamp. The tree's shape can be saved to and loaded from a skeleton image.

#include "engine/core/box.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

class CBoundedObject;
class COctreeNode;
class CPolyhedron;
class RayInfo;
struct GenericIntersection;

// The nodes flagged 0x4000, collected into a list and then finalized into a counted array.
struct OctreeNodeList {
    static constexpr std::uint32_t kCollecting = 1;
    static constexpr std::uint32_t kCounted = 2;

    void Add(COctreeNode* node);
    void Finalize();

    std::uint32_t state = kCollecting;
    std::uint32_t count = 0;
    std::vector<COctreeNode*> nodes;
};

// The objects of one node, read newest first. Taking one out leaves a hole, so the places the
// other objects recorded stay good; the holes are packed away once they outnumber the objects.
// Each place also keeps a copy of its object's box as it was when listed, four places to a block
// of six coordinate rows (minimum x, y, z, maximum x, y, z): box tests then read contiguous
// floats several places at a time and touch an object only when its box is met. An object's box
// therefore changes only while it is out of the tree (UpdateObject re-lists it); a hole's copy,
// and the unused places of the last block, are not numbers and meet no box.
class OctreeMemberList {
public:
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kBlockFloats = 6 * kLanes;

    // Newest first, holes skipped.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CBoundedObject*;
        using difference_type = std::ptrdiff_t;
        using pointer = CBoundedObject* const*;
        using reference = CBoundedObject* const&;

        Iterator() = default;
        Iterator(CBoundedObject* const* first, CBoundedObject* const* at) : m_first(first), m_at(at) { Skip(); }
        reference operator*() const { return m_at[-1]; }
        Iterator& operator++() {
            --m_at;
            Skip();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

    private:
        void Skip() {
            while (m_at != m_first && !m_at[-1])
                --m_at;
        }
        CBoundedObject* const* m_first = nullptr;
        CBoundedObject* const* m_at = nullptr;
    };

    Iterator begin() const { return {m_slots.data(), m_slots.data() + m_slots.size()}; }
    Iterator end() const { return {m_slots.data(), m_slots.data()}; }
    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    void clear() {
        m_slots.clear();
        m_blocks.clear();
        m_sole.clear();
        m_count = 0;
    }
    // Oldest first, a hole is null.
    const std::vector<CBoundedObject*>& Slots() const { return m_slots; }
    // The box copies: place i is lane i % 4 of block i / 4; row r of a block starts at float 4r.
    const float* Blocks() const { return m_blocks.data(); }
    std::size_t BlockCount() const { return m_blocks.size() / kBlockFloats; }
    TBox BoxAt(std::size_t slot) const;
    // Whether the object of this place is listed nowhere else in the tree (false when unknown).
    bool SoleAt(std::size_t slot) const { return m_sole[slot] != 0; }
    // The object is now listed elsewhere too (its place is searched when slot does not hold it).
    void ClearSole(std::size_t slot, const CBoundedObject* object);
    // Puts the object in front of the others and returns its place.
    std::uint32_t PushFront(CBoundedObject* object, bool sole = false);
    void EraseAt(std::uint32_t slot);
    // Every occurrence.
    void Remove(const CBoundedObject* object);
    bool Contains(const CBoundedObject* object) const;
    bool WantsPacking() const;
    // Drops the holes; moved(object, slot) hears the new place of each object that moved.
    template <class Moved>
    void Pack(Moved moved) {
        std::uint32_t to = 0;
        for (std::uint32_t from = 0; from < m_slots.size(); ++from) {
            CBoundedObject* o = m_slots[from];
            if (!o)
                continue;
            if (to != from) {
                m_slots[to] = o;
                m_sole[to] = m_sole[from];
                CopyBox(from, to);
                moved(o, to);
            }
            ++to;
        }
        m_slots.resize(to);
        m_sole.resize(to);
        FitBlocks();
    }

private:
    float& At(std::size_t slot, int row) {
        return m_blocks[slot / kLanes * kBlockFloats + row * kLanes + slot % kLanes];
    }
    float At(std::size_t slot, int row) const {
        return m_blocks[slot / kLanes * kBlockFloats + row * kLanes + slot % kLanes];
    }
    void CopyBox(std::size_t from, std::size_t to);
    void ClearBox(std::size_t slot);
    // Blocks for exactly the places there are; the unused lanes of the last block cleared.
    void FitBlocks();

    std::vector<CBoundedObject*> m_slots;
    std::vector<float> m_blocks;
    std::vector<std::uint8_t> m_sole;
    std::uint32_t m_count = 0;
};

class COctreeNode {
public:
    static constexpr std::uint32_t kLevelMask = 0xFF;
    static constexpr std::uint32_t kLeaf = 0x1000;
    static constexpr std::uint32_t kListed = 0x4000;
    static constexpr std::uint32_t kSkeleton = 0x8000;
    static constexpr std::uint32_t kKeep = 0x100 | kSkeleton | 0x10000; // never pruned

    COctreeNode() = default;
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;

    // Box, centre, no children, empty lists; flags | 0x1000 with the level one below the parent's.
    void Init(const TBox& nodeBox, COctreeNode* parentNode, std::uint32_t nodeFlags);
    std::uint32_t Level() const { return flags & kLevelMask; }
    bool HasChildren() const;
    void GetChildBox(int octant, TBox& out) const;
    // Built in storage (a skeleton node, 0x8000) or as a new node; the parent loses 0x1000.
    COctreeNode* CreateChild(int octant, COctreeNode* storage);
    // Bit k for each octant k the box reaches.
    std::uint32_t GetOctantMask(const TBox& b) const;
    // Lists the object at the front, records its place, and adds it to the category list on 0x200.
    void AddObject(CBoundedObject* object);
    // Takes every occurrence of the object off both lists.
    void RemoveObjectLists(CBoundedObject* object);
    // Takes the element a membership recorded off its lists.
    void EraseMembership(const CBoundedObject* object, std::uint32_t position, bool inCategory,
                         std::uint32_t categoryPosition);

    TBox box;
    std::uint8_t cullCache[8] = {};
    TVector centre;
    COctreeNode* children[8] = {};
    COctreeNode* parent = nullptr;
    OctreeMemberList members;
    OctreeMemberList categoryMembers;
    std::uint32_t queryStamp = 0;
    std::uint32_t flags = 0;
    std::unique_ptr<OctreeNodeList> nodeList; // the root only
};

// One node of a cull expression.
struct OctreeCullVolume {
    enum Kind : std::uint32_t {
        kReject = 0,
        kAccept = 1,
        kInside = 2,     // wholly inside the polyhedron
        kOutside = 3,    // wholly outside it
        kNotInside = 4,  // not wholly inside
        kNotOutside = 5, // touching or inside
        kAnd = 6,
        kOr = 7,
        kXor = 8,
        kEqual = 9,
    };

    OctreeCullVolume() = default;
    void Set(std::uint32_t kind, OctreeCullVolume* left, OctreeCullVolume* right, const CPolyhedron* polyhedron,
             std::uint32_t cacheSlot);
    // The expression on a box: node mode may decide whole subtrees (see COctree::QueryVolume),
    // object mode decides nothing. cache is the tested box's 8-byte cull cache (or null). In
    // object mode, node names the box of the node last tested when it holds the tested box: the
    // polyhedron faces that node lay wholly inside need no test.
    bool TestNodeBox(const TBox& box, std::uint8_t* cache, bool nodeMode, const TBox* node = nullptr);
    // Forgets the faces left open by earlier node tests, through the whole expression.
    void ForgetOpenFaces();
    // Object mode without a cache.
    bool Accepts(const TBox& box);

    std::uint32_t kind = kAccept;
    OctreeCullVolume* left = nullptr;
    OctreeCullVolume* right = nullptr;
    const CPolyhedron* polyhedron = nullptr;
    std::uint32_t cacheSlot = 0;
    std::int32_t state = 0; // 0 undecided, 1 everything below passes, -1 everything below fails
    // The faces the last node test straddled, and that node's box.
    std::uint32_t openFaces = 0xFFFFFFFFu;
    const TBox* openFacesOf = nullptr;
};

class COctree {
public:
    static constexpr std::uint32_t kSkeletonVersion = 1;
    static constexpr std::size_t kSkeletonHeaderSize = 52;
    static constexpr std::size_t kSkeletonNodeSize = 8;

    // Becomes the current octree.
    COctree();
    ~COctree();
    COctree(const COctree&) = delete;
    COctree& operator=(const COctree&) = delete;

    // The current octree (the last one constructed and not yet destroyed), or null.
    static COctree* GetCurrent();

    void Build(const TBox& box);
    // Lets go of every object and deletes the tree; no root remains.
    void Clear();
    // Builds over box and inserts the objects again (a loaded skeleton is dropped with a warning).
    void Rebuild(const TBox& box);

    // Without a root the octree is first built over a wide default box. splitLevel 3 creates
    // nodes down to level 3 only. An object already in the tree moves.
    void InsertObject(CBoundedObject* object, std::uint32_t ignored = 7, std::uint32_t splitLevel = 3);
    void InsertObjectToDepth(CBoundedObject* object, std::uint32_t maxDepth);
    void InsertObjectAtLevel(CBoundedObject* object, std::uint32_t level, bool useBudget);
    // False when the object was not in this octree.
    bool RemoveObject(CBoundedObject* object);
    void UpdateObject(CBoundedObject* object, std::uint32_t ignored = 7, std::uint32_t splitLevel = 3);

    void PruneEmptyNodes(std::uint32_t threshold);
    // Nodes whose flag word holds all of nodeFlags (0 counts every node).
    std::uint32_t CountNodes(std::uint32_t nodeFlags) const;
    // Pre-order, children in ascending octant order.
    void CollectNodes(std::vector<COctreeNode*>& out) const;

    // The skeleton image (52 + 8n bytes), empty without a root.
    std::vector<std::uint8_t> SaveSkeleton(const std::uint32_t key[4]) const;
    // Takes an image of version 1, of exactly 52 + 8n bytes, whose pre-order records give n nodes
    // within the maximum depth; otherwise the tree stays as it was, with a debug line.
    bool LoadSkeleton(const std::uint8_t* image, std::size_t size);

    // Queries. Without an output vector they empty and fill the octree's own result vector.
    // An object is taken when (flags & required) == required and (flags & excluded) == 0.
    // A query started while another runs is refused with a debug line.
    void QueryBox(const TBox& box, std::vector<CBoundedObject*>* out, std::uint32_t required, std::uint32_t excluded);
    void CollectAll(std::vector<CBoundedObject*>* out, std::uint32_t required);
    void QueryVolume(OctreeCullVolume* volume, std::vector<CBoundedObject*>* out, std::uint32_t required);
    bool CastRay(RayInfo& ray, CBoundedObject** hit, std::uint32_t required, bool nearest, float stepLength = 0.5f,
                 std::uint32_t excluded = 0);
    bool IntersectNearestInBox(RayInfo& ray, CBoundedObject** hit, std::uint32_t required, bool nearest,
                               std::uint32_t excluded = 0);
    bool IntersectNearest(GenericIntersection& query, CBoundedObject** hit, std::uint32_t required,
                          bool refreshCandidates);

    void ResetResults() { m_results.clear(); }
    const std::vector<CBoundedObject*>& ResultList() const { return m_results; }
    // Every object once, in node pre-order (stamps untouched).
    std::vector<CBoundedObject*> Members() const;

    COctreeNode* Root() const { return m_root; }
    bool SkeletonLoaded() const { return m_nodeArray != nullptr; }
    std::uint32_t MaxDepth() const { return m_maxDepth; }
    std::uint32_t ignoredOwner = 0; // ray casts skip objects of this owner word (0 = none)
    TBox rootBox;                   // the root's box, zero without a root

private:
    struct QueryGuard;
    bool BeginQuery(const char* name);
    // out, or the octree's own result vector emptied.
    std::vector<CBoundedObject*>& QueryTarget(std::vector<CBoundedObject*>* out);
    // Makes root the tree's root over box, with a fresh query stamp.
    void SetRoot(COctreeNode* root, const TBox& box, std::uint32_t rootFlags);
    // Takes the object out of every node; false when it is not in this octree.
    bool Detach(CBoundedObject* object);
    std::uint32_t NextStamp();
    void ChooseLevel(const CBoundedObject* object, std::uint32_t depthLimit, std::uint32_t& level) const;
    // Takes the object from wherever it was; false when nothing is left to place: no object, or a
    // box that is not finite (it then waits in the root).
    bool PrepareObject(CBoundedObject* object);
    void InsertToLevel(COctreeNode* node, CBoundedObject* object, std::uint32_t maxLevel, std::uint32_t splitLevel);
    void InsertWithBudget(COctreeNode* node, CBoundedObject* object, int budget);
    void PruneUpward(COctreeNode* node);
    void PullUpSparse(COctreeNode* node, std::uint32_t threshold);
    void DeleteNode(COctreeNode* node);
    void DeleteSubtree(COctreeNode* node);
    // A fresh stamp, then the objects the box query takes appended to out (none without a root).
    void CollectInBox(const TBox& box, std::vector<CBoundedObject*>& out, std::uint32_t required,
                      std::uint32_t excluded);
    void QueryBoxNode(COctreeNode* node, const TBox& box, std::vector<CBoundedObject*>& out, std::uint32_t required,
                      std::uint32_t excluded);
    void CollectObjects(COctreeNode* node, std::vector<CBoundedObject*>& out, std::uint32_t required, bool recursive);
    void QueryVolumeNode(COctreeNode* node, OctreeCullVolume* volume, std::vector<CBoundedObject*>& out,
                         std::uint32_t required);
    void CollectEverything(std::vector<CBoundedObject*>& out);

    std::uint32_t m_nodeCount = 0;
    std::unique_ptr<COctreeNode[]> m_nodeArray;
    COctreeNode* m_root = nullptr;
    std::uint32_t m_stamp = 0;
    std::uint32_t m_maxDepth = 5;
    std::vector<CBoundedObject*> m_results;
    bool m_inQuery = false;
};
