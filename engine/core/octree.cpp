/*
 * Keeps bounded objects in a tree of boxes, each split at its centre into eight octants, and
 * answers box, volume and ray queries on it. Insertion picks a depth from an object's size and
 * lists it in the cells it overlaps; the records kept in the object lead removal back to those
 * places. A query takes a fresh stamp and marks nodes and objects with it, so an object listed in
 * several nodes is reported once. Because stamp and result list are shared, a query started inside
 * another is refused. Member lists hold copies of the boxes taken at listing time, so a moved
 * object must pass through UpdateObject.
 */
#include "engine/core/octree.h"

#include "engine/core/bounded_object.h"
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/intersection.h"
#include "engine/core/polyhedron.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The tree constructed last. Destroying that tree leaves null here; an older tree that still
// exists does not take its place again.
COctree* g_currentOctree = nullptr;

// Expression nodes decided while the node query walks a subtree; cut back when it leaves it.
std::vector<OctreeCullVolume*>& DecidedStack() {
    // One stack serves all trees. QueryVolumeNode notes its height on entry and pops back to it,
    // so entries below that height belong to ancestors and must stay.
    static std::vector<OctreeCullVolume*> stack;
    return stack;
}

// A tree that was never built covers this box, so objects of any sensible world find a node.
const TBox kDefaultWorld(TVector(-1.0e6f, -1.0e6f, -1.0e6f), TVector(1.0e6f, 1.0e6f, 1.0e6f));

// The deepest skeleton a file may describe; the tree itself goes to 5 (6 for objects).
constexpr std::uint32_t kSkeletonDepthLimit = 16;

// Tests finiteness alone: a box with its corners swapped still passes when the numbers are finite.
bool FiniteBox(const TBox& b) {
    return b.min.IsFinite() && b.max.IsFinite();
}

// Touching faces count.
bool BoxesOverlap(const TBox& o, const TBox& q) {
    // A NaN in either box fails its comparison, so such a box overlaps nothing. Detach relies on
    // this to reach its fallback to the root.
    return o.max.x >= q.min.x && o.min.x <= q.max.x && o.max.y >= q.min.y && o.min.y <= q.max.y && o.max.z >= q.min.z &&
           o.min.z <= q.max.z;
}

// The bits of required must all be present, while one bit of excluded is enough to refuse. With
// required 6, an object with flags 2 fails. Zero for both masks accepts every object.
bool Selected(const CBoundedObject* o, std::uint32_t required, std::uint32_t excluded) {
    return (o->categoryFlags & required) == required && (o->categoryFlags & excluded) == 0;
}

// The list a query reads from a node: a render-pass query needs only the category list.
const OctreeMemberList& QueryList(const COctreeNode* node, std::uint32_t required) {
    // AddObject fills the category list from the flags an object holds at that moment. An object
    // that gains the flag later appears there only after it has been listed again.
    return (required & CBoundedObject::kRenderPass) ? node->categoryMembers : node->members;
}

// How far ahead the member loops fetch objects: the lists are scattered over memory, and
// waiting for each object in turn is what such a loop would otherwise spend its time on.
constexpr std::size_t kFetchAhead = 8;

// What a loop reads of each object: its stamp and flag word, or its box as well.
enum class Fetch { kStamp, kBoth };

template <Fetch kWhat>
void FetchObject(const CBoundedObject* o) {
    // Erased places are null until the list is packed or trimmed, so the lookahead can land on
    // one.
    if (!o)
        return;
    if constexpr (kWhat == Fetch::kStamp) {
        __builtin_prefetch(&o->queryStamp);
    } else {
        __builtin_prefetch(&o->box.min);
        __builtin_prefetch(&o->queryStamp);
    }
}

// Calls visit with every object of the list, newest first, fetching ahead.
template <Fetch kWhat = Fetch::kStamp, class Visit>
void ForEachMember(const OctreeMemberList& list, Visit visit) {
    // The data pointer and the size are read once, so visit must not add to or erase from this
    // list.
    const std::vector<CBoundedObject*>& slots = list.Slots();
    CBoundedObject* const* data = slots.data();
    const std::size_t n = slots.size();
    // Primes the first eight objects; from then on each step fetches the one eight places further.
    // With 20 places this loop fetches 19 down to 12, and visiting 19 then fetches 11.
    for (std::size_t i = 0; i < kFetchAhead && i < n; ++i)
        FetchObject<kWhat>(data[n - 1 - i]);
    for (std::size_t i = n; i-- > 0;) {
        if (i >= kFetchAhead)
            FetchObject<kWhat>(data[i - kFetchAhead]);
        CBoundedObject* o = data[i];
        if (o)
            visit(o);
    }
}

// Four lanes of floats and the lane masks of their comparisons: the box copies are tested four
// places at a time. Each lane computes exactly what the scalar expression would.
#if defined(__SSE2__)
struct Mask4 {
    // Each lane is all ones or all zeros, as the SSE comparisons produce it; the bitwise operators
    // and Bits depend on that.
    __m128 v;
    friend Mask4 operator&(Mask4 a, Mask4 b) { return {_mm_and_ps(a.v, b.v)}; }
    friend Mask4 operator|(Mask4 a, Mask4 b) { return {_mm_or_ps(a.v, b.v)}; }
    // This mask without the lanes of b.
    Mask4 Without(Mask4 b) const { return {_mm_andnot_ps(b.v, v)}; }
    // Bit i stands for lane i, so lanes 0 and 2 set give 5. ForEachChosen and TestObjects turn bit
    // numbers straight into slots.
    int Bits() const { return _mm_movemask_ps(v); }
};

struct Float4 {
    __m128 v;
    // The unaligned load is needed because the blocks are addressed inside a plain float array
    // that promises no 16-byte alignment.
    static Float4 Load(const float* p) { return {_mm_loadu_ps(p)}; }
    static Float4 Splat(float f) { return {_mm_set1_ps(f)}; }
    friend Float4 operator+(Float4 a, Float4 b) { return {_mm_add_ps(a.v, b.v)}; }
    friend Float4 operator-(Float4 a, Float4 b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend Float4 operator*(Float4 a, Float4 b) { return {_mm_mul_ps(a.v, b.v)}; }
    // -0.0f has just the sign bit set, so and-not with it clears the sign and leaves the rest of
    // the number.
    Float4 Abs() const { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), v)}; }
    // These comparisons are false in a lane where either side is NaN. Cleared places in the box
    // copies are filled with NaN and count on it.
    friend Mask4 operator>=(Float4 a, Float4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
    friend Mask4 operator<=(Float4 a, Float4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
    friend Mask4 operator>(Float4 a, Float4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
};
#else
// Plain version with the same interface, for builds without SSE2. Lane order, bit order and the
// treatment of NaN must match the SSE version, since the code below is written once for both.
struct Mask4 {
    bool v[4];
    friend Mask4 operator&(Mask4 a, Mask4 b) {
        return {{a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3]}};
    }
    friend Mask4 operator|(Mask4 a, Mask4 b) {
        return {{a.v[0] || b.v[0], a.v[1] || b.v[1], a.v[2] || b.v[2], a.v[3] || b.v[3]}};
    }
    Mask4 Without(Mask4 b) const { return {{v[0] && !b.v[0], v[1] && !b.v[1], v[2] && !b.v[2], v[3] && !b.v[3]}}; }
    int Bits() const { return (v[0] ? 1 : 0) | (v[1] ? 2 : 0) | (v[2] ? 4 : 0) | (v[3] ? 8 : 0); }
};

struct Float4 {
    float v[4];
    static Float4 Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static Float4 Splat(float f) { return {{f, f, f, f}}; }
    // Applies op lane by lane; Test does the same for comparisons and yields a mask.
    template <class Op>
    static Float4 Each(Float4 a, Float4 b, Op op) {
        return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
    }
    template <class Op>
    static Mask4 Test(Float4 a, Float4 b, Op op) {
        return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
    }
    friend Float4 operator+(Float4 a, Float4 b) {
        return Each(a, b, [](float x, float y) { return x + y; });
    }
    friend Float4 operator-(Float4 a, Float4 b) {
        return Each(a, b, [](float x, float y) { return x - y; });
    }
    friend Float4 operator*(Float4 a, Float4 b) {
        return Each(a, b, [](float x, float y) { return x * y; });
    }
    Float4 Abs() const { return {{std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])}}; }
    friend Mask4 operator>=(Float4 a, Float4 b) {
        return Test(a, b, [](float x, float y) { return x >= y; });
    }
    friend Mask4 operator<=(Float4 a, Float4 b) {
        return Test(a, b, [](float x, float y) { return x <= y; });
    }
    friend Mask4 operator>(Float4 a, Float4 b) {
        return Test(a, b, [](float x, float y) { return x > y; });
    }
};
#endif

// One block of box copies, row by row.
struct BoxBlock {
    // A block is six rows of four floats: min x, y, z, then max x, y, z, with one object per lane.
    // The max y of lane 2 is thus float 4 * 4 + 2 = 18, and 24 floats must be readable from p.
    Float4 min[3], max[3];
    explicit BoxBlock(const float* p) {
        for (int i = 0; i < 3; ++i) {
            min[i] = Float4::Load(p + 4 * i);
            max[i] = Float4::Load(p + 4 * (3 + i));
        }
    }
};

// The box copies of a block that meet q (touching faces count).
struct MeetsBox {
    // The query's corners are spread over four lanes once here, so testing a block costs
    // comparisons alone.
    explicit MeetsBox(const TBox& q) {
        for (int i = 0; i < 3; ++i) {
            min[i] = Float4::Splat(q.min[i]);
            max[i] = Float4::Splat(q.max[i]);
        }
    }
    // A cleared lane holds NaN and fails every comparison here, so it is never chosen.
    // ForEachChosen needs this from its select.
    Mask4 operator()(const BoxBlock& b) const {
        return (b.max[0] >= min[0]) & (b.min[0] <= max[0]) & (b.max[1] >= min[1]) & (b.min[1] <= max[1]) &
               (b.max[2] >= min[2]) & (b.min[2] <= max[2]);
    }
    Float4 min[3], max[3];
};

// Calls visit(object, slot) for each place of the list, newest first, whose lane select(block)
// sets; a visit that answers false ends the walk. Only the copies are read until one is chosen.
template <class Select, class Visit>
void ForEachChosen(const OctreeMemberList& list, const Select& select, Visit visit) {
    // select must leave cleared lanes unset. With 5 places the second block has three lanes past
    // the end of the slot vector, and a set bit there would index beyond it.
    const float* blocks = list.Blocks();
    CBoundedObject* const* slots = list.Slots().data();
    for (std::size_t k = list.BlockCount(); k-- > 0;) {
        int bits = select(BoxBlock(blocks + k * OctreeMemberList::kBlockFloats)).Bits();
        while (bits) {
            // Takes the highest lane first to keep the newest-first order within a block. For bits
            // 5, 29 leading zeros give lane 2; clearing it leaves 1, which gives lane 0.
            const int lane = 31 - std::countl_zero(static_cast<std::uint32_t>(bits));
            bits &= ~(1 << lane);
            const std::size_t slot = k * OctreeMemberList::kLanes + static_cast<std::size_t>(lane);
            // visit may answer false to stop; the remaining lanes and the older blocks are then
            // not looked at.
            if (slots[slot] && !visit(slots[slot], slot))
                return;
        }
    }
}

// A quick test that a segment passes a box by: it answers "misses" only for boxes the segment
// misses by a clear margin, well beyond the rounding of the exact test, so that test is spared
// for most boxes without changing any answer. It separates the two by the axes across the
// segment's direction; boxes far larger than the segment's reach go to the exact test.
class SegmentPassFilter {
public:
    // Margin and limit scale with the largest coordinate of the segment, at least 1, because float
    // rounding grows with the size of the numbers. From (0,0,0) to (100,0,0) the reach is 100, the
    // margin about 0.1 and the limit 1600.
    SegmentPassFilter(const TVector& start, const TVector& end) : m_start(start), m_d(end - start) {
        float reach = 1.0f;
        for (int i = 0; i < 3; ++i)
            reach = std::max(reach, std::max(std::fabs(start[i]), std::fabs(end[i])));
        m_margin = 1.0e-3f * reach;
        m_limit = 16.0f * reach;
        // An end that is not finite, or a limit that overflows, switches the filter off; Misses
        // then reports no lane and the exact test decides alone.
        m_usable = start.IsFinite() && end.IsFinite() && std::isfinite(m_limit);
        for (int i = 0; i < 3; ++i)
            m_ad[i] = std::fabs(m_d[i]);
    }
    // The lanes of the block the segment clearly passes by.
    Mask4 Misses(const BoxBlock& b) const {
        // 0 > 0 is false in each lane, which gives an empty mask in both versions of Float4.
        Mask4 none = Float4::Splat(0.0f) > Float4::Splat(0.0f);
        if (!m_usable)
            return none;
        const Float4 l = Float4::Splat(m_limit);
        // Lanes with a coordinate beyond the limit are never called a miss, as the margin was not
        // sized for numbers that large. NaN lanes drop out here too.
        const Mask4 within = (b.min[0].Abs() <= l) & (b.min[1].Abs() <= l) & (b.min[2].Abs() <= l) &
                             (b.max[0].Abs() <= l) & (b.max[1].Abs() <= l) & (b.max[2].Abs() <= l);
        const Float4 half = Float4::Splat(0.5f);
        // h is the box's half extent, w the vector from the segment's start to the box centre, d
        // the direction and a its absolute value.
        Float4 h[3], w[3], d[3], a[3];
        for (int i = 0; i < 3; ++i) {
            h[i] = (b.max[i] - b.min[i]) * half;
            w[i] = (b.min[i] + h[i]) - Float4::Splat(m_start[i]);
            d[i] = Float4::Splat(m_d[i]);
            a[i] = Float4::Splat(m_ad[i]);
        }
        const Float4 m = Float4::Splat(m_margin);
        // Across each axis pair (j, k): |w_j d_k - w_k d_j| beyond the box's and the margin's reach.
        auto across = [&](int j, int k) {
            // Example: direction (100,0,0), box centre offset (50,10,0), half extent 1, margin
            // 0.1. For the pair (0,1) the left side is |50*0 - 10*100| = 1000 and the right side
            // 1*100 + 0.1*100 = 110, so the box is missed. A segment of zero length compares 0 > 0
            // and misses nothing.
            return (w[j] * d[k] - w[k] * d[j]).Abs() > h[j] * a[k] + h[k] * a[j] + m * (a[j] + a[k]);
        };
        // One separating axis is enough for a miss. The test treats the segment as an endless
        // line; its ends are covered by the MeetsBox test that CastRay combines with this one.
        return within & (across(1, 2) | across(2, 0) | across(0, 1));
    }

private:
    TVector m_start, m_d, m_ad;
    float m_margin = 0.0f, m_limit = 0.0f;
    bool m_usable = false;
};

// The lanes of a block whose boxes lie wholly outside one of the given faces of the polyhedron or
// outside its bounds, without holding its bounds: the polyhedron's box test would call such a box
// outside (or, testing inside only, not inside) with any set of faces that holds these. Each lane
// computes what that test computes.
class OutsideFaces {
public:
    OutsideFaces(const CPolyhedron& p, std::uint32_t faces) {
        for (int i = 0; i < 3; ++i) {
            m_min[i] = Float4::Splat(p.Bounds().min[i]);
            m_max[i] = Float4::Splat(p.Bounds().max[i]);
        }
        const std::vector<PolyFace>& all = p.Faces();
        // The face mask has 32 bits, so later faces are not tried here. Leaving them out is
        // harmless: it can only leave more boxes for the exact test.
        for (std::size_t f = 0; f < all.size() && f < 32; ++f) {
            if (!(faces & (1u << f)) || all[f].firstHalfEdge == PolyHalfEdge::kNone)
                continue;
            Plane& plane = m_planes[m_count++];
            for (int i = 0; i < 3; ++i) {
                plane.n[i] = Float4::Splat(all[f].normal[i]);
                // Remembers the sign of each normal component, so the corner choice below is made
                // once per face and axis and not per box.
                plane.up[i] = all[f].normal[i] >= 0.0f;
            }
            plane.d = Float4::Splat(all[f].d);
        }
    }
    Mask4 operator()(const BoxBlock& b) const {
        // The box and the polyhedron's bounds are separated along some axis. A cleared lane yields
        // false here and below, so the caller has to check for holes itself.
        const Mask4 away = (m_min[0] > b.max[0]) | (b.min[0] > m_max[0]) | (m_min[1] > b.max[1]) |
                           (b.min[1] > m_max[1]) | (m_min[2] > b.max[2]) | (b.min[2] > m_max[2]);
        // A box enclosing the whole bounds is kept out of the face verdict below.
        const Mask4 holds = (b.min[0] <= m_min[0]) & (b.min[1] <= m_min[1]) & (b.min[2] <= m_min[2]) &
                            (b.max[0] >= m_max[0]) & (b.max[1] >= m_max[1]) & (b.max[2] >= m_max[2]);
        Mask4 beyond = Float4::Splat(0.0f) > Float4::Splat(0.0f);
        const Float4 zero = Float4::Splat(0.0f);
        for (std::size_t f = 0; f < m_count; ++f) {
            const Plane& p = m_planes[f];
            // The corner nearest along the normal.
            const Float4& x = p.up[0] ? b.min[0] : b.max[0];
            const Float4& y = p.up[1] ? b.min[1] : b.max[1];
            const Float4& z = p.up[2] ? b.min[2] : b.max[2];
            // Points with a positive plane value are outside. For normal (1,0,0) and d = -5, a box
            // with min x = 6 gives 1 and is beyond the face, while min x = 4 gives -1 and is not.
            beyond = beyond | (p.n[0] * x + p.n[1] * y + p.n[2] * z + p.d > zero);
        }
        return away | beyond.Without(holds);
    }

private:
    struct Plane {
        Float4 n[3];
        Float4 d;
        bool up[3];
    };
    Float4 m_min[3], m_max[3];
    Plane m_planes[32];
    std::size_t m_count = 0;
};

// Stamps each object of the list not yet met and takes those holding required whose finite box
// the volume accepts. node is the box of the node just tested that lists them (null for the
// root, which also holds what lies outside it).
void TestObjects(const OctreeMemberList& list, const TBox* node, OctreeCullVolume* volume, std::uint32_t stamp,
                 std::uint32_t required, std::vector<CBoundedObject*>& out) {
    // A volume that takes only boxes touching or inside one polyhedron fails, by their copies
    // alone, the boxes outside a face it tests them on. An object listed nowhere else needs no
    // mark then: its node is marked, so nothing meets it again in this query. (The root's own
    // objects are first tested before the root is marked, so they keep their marks.)
    const CPolyhedron* p = volume->polyhedron;
    // The early test needs a volume that is still undecided and is itself a single polyhedron
    // test. For And, Or and the other combined kinds one face cannot settle the answer.
    const bool early = node && volume->state == 0 && p && !p->IsEmpty() &&
                       (volume->kind == OctreeCullVolume::kNotOutside || volume->kind == OctreeCullVolume::kInside);
    std::optional<OutsideFaces> outside;
    // The open faces are used only when they were computed for this very box, recognised by its
    // address. Objects may stick out of the node, but their later test then uses all faces, which
    // include the open ones, so failing an open face is final in both cases.
    if (early)
        outside.emplace(*p, node && node == volume->openFacesOf ? volume->openFaces : 0xFFFFFFFFu);
    // Static to keep its capacity between calls. This rules out running the function inside
    // itself.
    static std::vector<std::uint32_t> chosen;
    chosen.clear();
    CBoundedObject* const* slots = list.Slots().data();
    const std::size_t places = list.Slots().size();
    for (std::size_t k = list.BlockCount(); k-- > 0;) {
        const int failed =
            outside ? (*outside)(BoxBlock(list.Blocks() + k * OctreeMemberList::kBlockFloats)).Bits() : 0;
        // Going down through lanes and blocks collects the slots newest first, the same order
        // ForEachMember uses.
        for (int lane = static_cast<int>(OctreeMemberList::kLanes) - 1; lane >= 0; --lane) {
            const std::size_t slot = k * OctreeMemberList::kLanes + static_cast<std::size_t>(lane);
            // Lanes past the last place and holes are dropped here because the face test does not
            // flag NaN. A failed object listed in other nodes too stays in, so that it gets its
            // stamp and is not tested again there.
            if (slot >= places || !slots[slot] || ((failed >> lane) & 1 && list.SoleAt(slot)))
                continue;
            chosen.push_back(static_cast<std::uint32_t>(slot));
        }
    }
    for (std::size_t j = 0; j < kFetchAhead && j < chosen.size(); ++j)
        FetchObject<Fetch::kBoth>(slots[chosen[j]]);
    for (std::size_t j = 0; j < chosen.size(); ++j) {
        if (j + kFetchAhead < chosen.size())
            FetchObject<Fetch::kBoth>(slots[chosen[j + kFetchAhead]]);
        CBoundedObject* o = slots[chosen[j]];
        if (o->queryStamp == stamp)
            continue;
        // Stamped before the test, so a rejected object is skipped as well when another node lists
        // it.
        o->queryStamp = stamp;
        // The node is passed on only if it contains the object's box: the reduced face set holds
        // just for boxes inside the node that was classified.
        if ((o->categoryFlags & required) == required && FiniteBox(o->box) &&
            volume->TestNodeBox(o->box, o->cullCache, false, node && node->Contains(o->box) ? node : nullptr))
            out.push_back(o);
    }
}

// Calls place with the child of each octant in mask, making the children that are missing.
template <class Place>
void PlaceInOctants(COctreeNode* node, std::uint32_t mask, Place place) {
    for (int k = 0; k < 8; ++k) {
        if (!(mask & (1u << k)))
            continue;
        // A node made here comes from the heap without the skeleton flag, which is how
        // DeleteSubtree knows it has to be deleted singly.
        if (!node->children[k])
            node->CreateChild(k, nullptr);
        place(node->children[k]);
    }
}

} // namespace

// ---- node list ----

void OctreeNodeList::Add(COctreeNode* node) {
    // Nodes are accepted only while collecting; once Finalize has run, or without kListed, the
    // call has no effect.
    if (!node || !(node->flags & COctreeNode::kListed) || state != kCollecting)
        return;
    nodes.push_back(node);
    ++count;
}

void OctreeNodeList::Finalize() {
    state = kCounted;
    count = static_cast<std::uint32_t>(nodes.size());
    nodes.shrink_to_fit();
}

// ---- member list ----

std::uint32_t OctreeMemberList::PushFront(CBoundedObject* object, bool sole) {
    // The front of the list is the end of the vector: adding moves nothing, and the loops run
    // backwards to see the newest first. The returned slot is what AddObject records in the
    // object.
    const std::size_t slot = m_slots.size();
    m_slots.push_back(object);
    m_sole.push_back(sole ? 1 : 0);
    // A new block comes with every lane cleared; a place in the last one was cleared already.
    if (slot % kLanes == 0)
        m_blocks.resize(m_blocks.size() + kBlockFloats, std::numeric_limits<float>::quiet_NaN());
    // The copy is not refreshed when the object's box changes later; queries go by the box as it
    // was when the object was listed.
    const TBox& b = object->box;
    for (int i = 0; i < 3; ++i) {
        At(slot, i) = b.min[i];
        At(slot, 3 + i) = b.max[i];
    }
    ++m_count;
    return static_cast<std::uint32_t>(slot);
}

// Reads the copy without touching the object. For a hole all six values are NaN.
TBox OctreeMemberList::BoxAt(std::size_t slot) const {
    return TBox(TVector(At(slot, 0), At(slot, 1), At(slot, 2)), TVector(At(slot, 3), At(slot, 4), At(slot, 5)));
}

// The source place keeps its values, so it must be cleared or dropped by whoever moves an object.
void OctreeMemberList::CopyBox(std::size_t from, std::size_t to) {
    for (int r = 0; r < 6; ++r)
        At(to, r) = At(from, r);
}

void OctreeMemberList::ClearBox(std::size_t slot) {
    // Every comparison with NaN fails, so a cleared place meets no box.
    for (int r = 0; r < 6; ++r)
        At(slot, r) = std::numeric_limits<float>::quiet_NaN();
}

// Matches the blocks to the number of places and clears the unused lanes of the last one. With 5
// places there are 2 blocks, and slots 5 to 7 are cleared; an old box left there could be chosen
// by a query and lead past the end of the slots.
void OctreeMemberList::FitBlocks() {
    const std::size_t places = m_slots.size();
    const std::size_t blocks = (places + kLanes - 1) / kLanes;
    m_blocks.resize(blocks * kBlockFloats, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t slot = places; slot < blocks * kLanes; ++slot)
        ClearBox(slot);
}

// Leaves a hole instead of closing the gap, because the other objects have their slots recorded
// and those must stay valid.
void OctreeMemberList::EraseAt(std::uint32_t slot) {
    // A slot out of range or already empty is ignored, so the count cannot drop twice for one
    // object.
    if (slot >= m_slots.size() || !m_slots[slot])
        return;
    m_slots[slot] = nullptr;
    m_sole[slot] = 0;
    ClearBox(slot);
    --m_count;
    // Holes at the end cost nothing to drop: no place moves.
    while (!m_slots.empty() && !m_slots.back()) {
        m_slots.pop_back();
        m_sole.pop_back();
    }
    // The places dropped were holes, cleared already.
    m_blocks.resize((m_slots.size() + kLanes - 1) / kLanes * kBlockFloats);
}

void OctreeMemberList::Remove(const CBoundedObject* object) {
    // The size is read again in each round, since EraseAt can shorten the vector. The whole list
    // is searched, so repeated entries go too.
    for (std::uint32_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == object)
            EraseAt(i);
}

void OctreeMemberList::ClearSole(std::size_t slot, const CBoundedObject* object) {
    // The recorded slot is tried first; only when it holds something else is the list searched.
    if (slot < m_slots.size() && m_slots[slot] == object) {
        m_sole[slot] = 0;
        return;
    }
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == object)
            m_sole[i] = 0;
}

bool OctreeMemberList::Contains(const CBoundedObject* object) const {
    // Null is refused up front because holes are stored as null and would be found.
    return object && std::find(m_slots.begin(), m_slots.end(), object) != m_slots.end();
}

bool OctreeMemberList::WantsPacking() const {
    // Packing waits until holes outnumber objects and exceed 8, so its cost is spread over many
    // removals. 9 holes with 8 objects qualify; 9 holes with 9 objects do not.
    const std::size_t holes = m_slots.size() - m_count;
    return holes > 8 && holes > m_count;
}

// ---- node ----

void COctreeNode::Init(const TBox& nodeBox, COctreeNode* parentNode, std::uint32_t nodeFlags) {
    // Resets the whole node. Child pointers are dropped without being deleted, so a node that
    // still has children must not be passed through here.
    box = nodeBox;
    centre = box.min + (box.max - box.min) * 0.5f;
    std::fill(std::begin(children), std::end(children), nullptr);
    std::fill(std::begin(cullCache), std::end(cullCache), std::uint8_t(0));
    parent = parentNode;
    members.clear();
    categoryMembers.clear();
    queryStamp = 0;
    const std::uint32_t level = parentNode ? parentNode->Level() + 1 : 0;
    // The level comes from the parent, not from the level bits in nodeFlags, and the node starts
    // as a leaf whatever the given flags say. Flags read from a skeleton are corrected this way.
    flags = ((nodeFlags | kLeaf) & ~kLevelMask) | (level & kLevelMask);
    nodeList.reset();
}

bool COctreeNode::HasChildren() const {
    for (COctreeNode* c : children)
        if (c)
            return true;
    return false;
}

// The octant number has bit 4 for the upper x half, 2 for y and 1 for z. In a box from 0 to 8,
// octant 5 spans (4,0,4) to (8,4,8).
void COctreeNode::GetChildBox(int octant, TBox& out) const {
    const TVector half = (box.max - box.min) * 0.5f;
    out.min = box.min + TVector(octant & 4 ? half.x : 0.0f, octant & 2 ? half.y : 0.0f, octant & 1 ? half.z : 0.0f);
    out.max = out.min + half;
}

// With storage the child lives in the caller's array and is marked kSkeleton, so it is not deleted
// on its own; without it the child is allocated. An existing child in that octant would be
// overwritten, so callers check first.
COctreeNode* COctreeNode::CreateChild(int octant, COctreeNode* storage) {
    TBox childBox;
    GetChildBox(octant, childBox);
    COctreeNode* child = storage ? storage : new COctreeNode;
    child->Init(childBox, this, storage ? kSkeleton : 0);
    children[octant] = child;
    flags &= ~kLeaf;
    return child;
}

// Clears the halves the box does not reach: 0xF0 is upper x, 0xCC upper y, 0xAA upper z. A box
// above the x centre, across y and below z gives 0xF0 & 0x55 = 0x50, octants 4 and 6. At least one
// octant remains. A box whose max lies on the centre goes to both sides, so a query box starting
// exactly there still meets it. The node's outer faces play no part.
std::uint32_t COctreeNode::GetOctantMask(const TBox& b) const {
    std::uint32_t mask = 0xFF;
    if (b.min.x >= centre.x)
        mask &= 0xF0;
    else if (b.max.x < centre.x)
        mask &= 0x0F;
    if (b.min.y >= centre.y)
        mask &= 0xCC;
    else if (b.max.y < centre.y)
        mask &= 0x33;
    if (b.min.z >= centre.z)
        mask &= 0xAA;
    else if (b.max.z < centre.z)
        mask &= 0x55;
    return mask;
}

void COctreeNode::AddObject(CBoundedObject* object) {
    // Listing in the root is reported but still carried out.
    if (!parent)
        DebugPrintf("Object added to root\n");
    // Only an object that records its nodes can tell it is listed once; a second node ends that.
    const bool tracked = !(object->categoryFlags & CBoundedObject::kNoMembership);
    const bool sole = tracked && object->octreeMembership.empty();
    // When a second node is added, the first listing loses its sole mark in both lists.
    // TestObjects leaves failed sole objects unstamped, so a stale mark would break its
    // bookkeeping.
    if (tracked && object->octreeMembership.size() == 1) {
        const OctreeMembership& m = object->octreeMembership.front();
        m.node->members.ClearSole(m.position, object);
        if (m.inCategory)
            m.node->categoryMembers.ClearSole(m.categoryPosition, object);
    }
    const std::uint32_t position = members.PushFront(object, sole);
    const bool category = (object->categoryFlags & CBoundedObject::kRenderPass) != 0;
    // Without a category listing the position is a mere 0; inCategory in the record tells whether
    // it counts.
    const std::uint32_t categoryPosition = category ? categoryMembers.PushFront(object, sole) : 0;
    if (tracked)
        object->octreeMembership.push_back({this, position, categoryPosition, category});
}

void COctreeNode::RemoveObjectLists(CBoundedObject* object) {
    // Searches both lists and leaves the object's own records alone; it serves removals that have
    // no recorded position.
    members.Remove(object);
    categoryMembers.Remove(object);
}

void COctreeNode::EraseMembership(const CBoundedObject* object, std::uint32_t position, bool inCategory,
                                  std::uint32_t categoryPosition) {
    // A place that does not hold the object means the record is stale: search instead.
    auto erase = [&](OctreeMemberList& list, std::uint32_t slot) {
        const std::vector<CBoundedObject*>& slots = list.Slots();
        if (slot < slots.size() && slots[slot] == object)
            list.EraseAt(slot);
        else
            list.Remove(object);
    };
    erase(members, position);
    if (inCategory)
        erase(categoryMembers, categoryPosition);
    // Packing moves objects, so their records follow.
    auto repack = [&](OctreeMemberList& list, bool category) {
        if (!list.WantsPacking())
            return;
        // Pack reports each object with its new slot, and the record naming this node is updated.
        // Without it the next EraseMembership would find the wrong place and fall back to
        // searching.
        list.Pack([&](CBoundedObject* o, std::uint32_t slot) {
            for (OctreeMembership& m : o->octreeMembership) {
                if (m.node != this)
                    continue;
                if (category)
                    m.categoryPosition = slot;
                else
                    m.position = slot;
            }
        });
    };
    // Both erasures come before packing, so the departing object is no longer in the lists when
    // records are rewritten.
    repack(members, false);
    repack(categoryMembers, true);
}

// ---- cull expressions ----

void OctreeCullVolume::Set(std::uint32_t k, OctreeCullVolume* l, OctreeCullVolume* r, const CPolyhedron* p,
                           std::uint32_t slot) {
    kind = k;
    left = l;
    right = r;
    polyhedron = p;
    // Keeps the slot within eight cache bytes; slots 9 and 1 therefore share one.
    cacheSlot = slot & 7;
    state = 0;
    openFaces = 0xFFFFFFFFu;
    openFacesOf = nullptr;
}

bool OctreeCullVolume::Accepts(const TBox& box) {
    // Runs outside node mode, so it records no verdict, but a verdict already held in state is
    // still returned.
    return TestNodeBox(box, nullptr, false);
}

void OctreeCullVolume::ForgetOpenFaces() {
    // Open faces are keyed by the address of a node's box. A deleted node's address can return
    // with a different box, so QueryVolume clears the whole expression before it starts.
    openFaces = 0xFFFFFFFFu;
    openFacesOf = nullptr;
    if (left)
        left->ForgetOpenFaces();
    if (right)
        right->ForgetOpenFaces();
}

bool OctreeCullVolume::TestNodeBox(const TBox& box, std::uint8_t* cache, bool nodeMode, const TBox* node) {
    // state 1 or -1 is a verdict reached on an enclosing node, which holds for the boxes inside
    // it, so nothing is computed until QueryVolumeNode sets it back to 0.
    if (state == 1)
        return true;
    if (state == -1)
        return false;
    // A missing operand counts as one that accepts everything, in its answer as well as in its
    // state.
    auto eval = [&](OctreeCullVolume* v) { return v ? v->TestNodeBox(box, cache, nodeMode, node) : true; };
    auto stateOf = [](const OctreeCullVolume* v) { return v ? v->state : 1; };
    bool result = false;
    bool decided = true;
    switch (kind) {
        case kAccept:
            result = true;
            break;
        case kInside:
        case kOutside:
        case kNotInside:
        case kNotOutside: {
            // A node needs the full three-way answer, since being wholly outside decides a subtree
            // just as being wholly inside does. For a single object the shorter test is enough.
            const bool insideOnly = (kind == kInside || kind == kNotInside) && !nodeMode;
            std::uint8_t* plane = cache ? &cache[cacheSlot] : nullptr;
            int c = 0;
            if (polyhedron && nodeMode) {
                c = polyhedron->ClassifyBox(box, insideOnly, plane, 0xFFFFFFFFu, &openFaces);
                // Remembers which box the open faces belong to. The address must be that of the
                // node's own box, as TestObjects later compares it with the one it is given.
                openFacesOf = FiniteBox(box) ? &box : nullptr;
            } else if (polyhedron) {
                // A box inside the node lies inside every face the node lay inside.
                const std::uint32_t faces = node && node == openFacesOf ? openFaces : 0xFFFFFFFFu;
                c = polyhedron->ClassifyBox(box, insideOnly, plane, faces, nullptr);
            }
            // A box that is neither inside nor outside satisfies just the two negated kinds.
            // Returning here skips the code that sets state, so the verdict stays open. A null
            // polyhedron also ends here.
            if (c == 0)
                return kind == kNotInside || kind == kNotOutside;
            result = kind == kInside ? c == 1 : kind == kOutside ? c == -1 : kind == kNotInside ? c != 1 : c != -1;
            break;
        }
        case kAnd: {
            // The right side is skipped once the left has failed. The result is decided if one
            // side evaluated is rejected for good, or both are accepted for good; with the left at
            // 1 and the right true but open, the answer is true and stays undecided.
            const bool a = eval(left);
            const bool b = a ? eval(right) : false;
            result = a && b;
            decided =
                stateOf(left) == -1 || (a && stateOf(right) == -1) || (stateOf(left) == 1 && a && stateOf(right) == 1);
            break;
        }
        case kOr: {
            // Mirror of And: one side accepted for good decides it, and a rejection needs both
            // sides rejected for good. If the left is true but open, the right is not evaluated
            // and nothing is decided.
            const bool a = eval(left);
            const bool b = a ? false : eval(right);
            result = a || b;
            decided = stateOf(left) == 1 || (!a && stateOf(right) == 1) ||
                      (stateOf(left) == -1 && !a && stateOf(right) == -1);
            break;
        }
        case kXor:
        case kEqual: {
            // Both sides are always evaluated, as neither alone can settle the result, and the
            // verdict is final only when both are.
            const bool a = eval(left);
            const bool b = eval(right);
            result = kind == kXor ? a != b : a == b;
            decided = stateOf(left) != 0 && stateOf(right) != 0;
            break;
        }
        default: // reject, and every unknown kind
            result = false;
            break;
    }
    // Only a node verdict is stored, since it covers a whole subtree; one object's box says
    // nothing about the next. Each stored verdict goes on the stack so that it can be undone.
    if (nodeMode && decided) {
        state = result ? 1 : -1;
        DecidedStack().push_back(this);
    }
    return result;
}

// ---- octree ----

struct COctree::QueryGuard {
    // ok remembers whether this guard set the flag. A refused guard must leave it alone, or it
    // would end the protection of the query still running.
    explicit QueryGuard(COctree* t, const char* name) : tree(t), ok(t->BeginQuery(name)) {}
    ~QueryGuard() {
        if (ok)
            tree->m_inQuery = false;
    }
    COctree* tree;
    bool ok;
};

COctree::COctree() {
    BoxClear(rootBox);
    g_currentOctree = this;
}

COctree::~COctree() {
    Clear();
    if (g_currentOctree == this)
        g_currentOctree = nullptr;
}

COctree* COctree::GetCurrent() {
    return g_currentOctree;
}

std::vector<CBoundedObject*>& COctree::QueryTarget(std::vector<CBoundedObject*>* out) {
    // The caller's list is appended to and not cleared; the tree's own result list is emptied
    // before use.
    if (out)
        return *out;
    ResetResults();
    return m_results;
}

bool COctree::BeginQuery(const char* name) {
    // A nested query, for instance one started from an object's Intersect, would take a new stamp
    // and could overwrite the result list under the outer one.
    if (m_inQuery) {
        DebugPrintf("COctree: %s was started inside another query; it is refused.\n", name);
        return false;
    }
    m_inQuery = true;
    return true;
}

std::uint32_t COctree::NextStamp() {
    // 0 is reserved for "not marked": new nodes and newly inserted objects start with it, so no
    // live stamp may have that value.
    if (++m_stamp == 0) {
        // After a wrap an old mark could look current: clear them all once.
        std::vector<COctreeNode*> nodes;
        CollectNodes(nodes);
        for (COctreeNode* n : nodes) {
            n->queryStamp = 0;
            for (CBoundedObject* o : n->members)
                o->queryStamp = 0;
        }
        m_stamp = 1;
    }
    return m_stamp;
}

void COctree::Build(const TBox& box) {
    // The old tree must be taken down first, since SetRoot simply replaces the root pointer.
    Clear();
    m_maxDepth = 5;
    SetRoot(new COctreeNode, box, 0);
}

void COctree::SetRoot(COctreeNode* root, const TBox& box, std::uint32_t rootFlags) {
    m_root = root;
    m_root->Init(box, nullptr, rootFlags);
    m_root->nodeList = std::make_unique<OctreeNodeList>();
    m_root->nodeList->Add(m_root);
    m_root->nodeList->Finalize();
    rootBox = box;
    // The count can restart because the nodes are new and PrepareObject sets the stamp of each
    // inserted object to 0.
    m_stamp = 0;
    if (m_results.capacity() < 100000)
        m_results.reserve(100000);
}

// Removes everything below node but not node itself. Skeleton nodes belong to the node array and
// are merely unlinked; heap nodes hanging under them are deleted here.
void COctree::DeleteSubtree(COctreeNode* node) {
    for (COctreeNode*& child : node->children) {
        if (!child)
            continue;
        DeleteSubtree(child);
        if (!(child->flags & COctreeNode::kSkeleton))
            delete child;
        child = nullptr;
    }
}

void COctree::CollectEverything(std::vector<CBoundedObject*>& out) {
    if (!m_root)
        return;
    // Uses stamps to list each object once, so it must not run while a query is using the current
    // one.
    const std::uint32_t stamp = NextStamp();
    std::vector<COctreeNode*> nodes;
    CollectNodes(nodes);
    for (COctreeNode* n : nodes) {
        n->queryStamp = stamp;
        for (CBoundedObject* o : n->members) {
            if (o->queryStamp != stamp) {
                o->queryStamp = stamp;
                out.push_back(o);
            }
        }
    }
}

void COctree::Clear() {
    std::vector<CBoundedObject*> objects;
    // Objects are gathered first, because they can be reached only through the nodes about to go.
    // They are released, not deleted: the tree does not own them.
    CollectEverything(objects);
    for (CBoundedObject* o : objects) {
        o->octreeMembership.clear();
        o->categoryFlags &= ~CBoundedObject::kInOctree;
        o->octree = nullptr;
    }
    m_results.clear();
    if (m_root) {
        m_root->members.clear();
        m_root->categoryMembers.clear();
        // Must run before the array is freed, since skeleton nodes can have children from the heap
        // that are reachable only through them.
        DeleteSubtree(m_root);
        m_root->nodeList.reset();
        if (m_nodeArray)
            m_nodeArray.reset(); // the root lives in the array
        else
            delete m_root;
    }
    m_nodeArray.reset();
    m_nodeCount = 0;
    m_root = nullptr;
    BoxClear(rootBox);
}

void COctree::Rebuild(const TBox& box) {
    if (m_nodeArray)
        DebugPrintf("Warning! Deleting Octree Skeleton - Is This Intent?\n");
    std::vector<CBoundedObject*> objects;
    // Taken before Clear, which forgets the objects. The first number passed to InsertObject is
    // not used there; the 3 is the split level.
    CollectEverything(objects);
    Clear();
    Build(box);
    for (CBoundedObject* o : objects)
        InsertObject(o, 7, 3);
}

// ---- insertion ----

bool COctree::PrepareObject(CBoundedObject* object) {
    if (!object)
        return false;
    // An object already in this tree is only detached, so the last result keeps it. One in another
    // tree leaves through RemoveObject, which also drops it from that tree's result.
    if (object->octree == this)
        Detach(object);
    else if (object->octree)
        object->octree->RemoveObject(object);
    if (!m_root)
        Build(kDefaultWorld);
    object->categoryFlags |= CBoundedObject::kInOctree;
    object->octree = this;
    // A mark left by another tree could equal a coming stamp of this one, and the object would
    // then be skipped.
    object->queryStamp = 0;
    object->octreeMembership.clear();
    // A box that is not finite cannot be placed; it waits in the root and matches no query.
    if (!FiniteBox(object->box)) {
        // The false answer tells the caller that placement is finished, not that it failed.
        m_root->AddObject(object);
        return false;
    }
    return true;
}

void COctree::ChooseLevel(const CBoundedObject* object, std::uint32_t depthLimit, std::uint32_t& level) const {
    // Goes deeper while the object would touch at most 15 cells, estimated per axis as the cells
    // it spans plus one. In a root 64 wide, a cube of side 10 gives 8 for cells of 32 and of 16,
    // but 3*3*3 = 27 for cells of 8, so the level is 2. The 0.001 lifts exact multiples to the
    // next count.
    const TVector e = object->box.max - object->box.min;
    TVector cell = (m_root->box.max - m_root->box.min) * 0.5f;
    std::uint32_t d = 0;
    for (; d < depthLimit; ++d) {
        const double n = (std::ceil(e.x / cell.x + 0.001) + 1.0) * (std::ceil(e.y / cell.y + 0.001) + 1.0) *
                         (std::ceil(e.z / cell.z + 0.001) + 1.0);
        // Written with a negation so that NaN, as from 0/0 in a root of zero width, ends the loop
        // too.
        if (!(n <= 15.0))
            break;
        cell = cell * 0.5f;
    }
    level = d;
}

void COctree::InsertToLevel(COctreeNode* node, CBoundedObject* object, std::uint32_t maxLevel,
                            std::uint32_t splitLevel) {
    if (node->Level() >= maxLevel) {
        node->AddObject(object);
        return;
    }
    const std::uint32_t m = node->GetOctantMask(object->box);
    // From the split level on no nodes are made. The object stays here if it touches more than
    // four octants, if the node has no children, or if one of the children it needs is missing;
    // otherwise part of it would be listed nowhere.
    if (node->Level() >= splitLevel) {
        bool here = std::popcount(m) > 4 || !node->HasChildren();
        for (int k = 0; k < 8 && !here; ++k)
            if ((m & (1u << k)) && !node->children[k])
                here = true;
        if (here) {
            node->AddObject(object);
            return;
        }
    }
    // From the split level down only existing children are reached (checked above).
    PlaceInOctants(node, m, [&](COctreeNode* child) { InsertToLevel(child, object, maxLevel, splitLevel); });
}

void COctree::InsertWithBudget(COctreeNode* node, CBoundedObject* object, int budget) {
    // Down to level 3 the budget is ignored, so the first cells to stop for budget are at level 4.
    // A budget of 5 at the root is 1 at level 4 and 0 at level 5, where the object is listed.
    if (budget < 1 && node->Level() > 3) {
        node->AddObject(object);
        return;
    }
    const std::uint32_t m = node->GetOctantMask(object->box);
    if (node->Level() > 3 && std::popcount(m) > 4) {
        node->AddObject(object);
        return;
    }
    // A skeleton node passes the object on only if every child it touches is a skeleton node as
    // well; otherwise it keeps the object, so this path does not grow the skeleton.
    if (node->flags & COctreeNode::kSkeleton) {
        for (int k = 0; k < 8; ++k) {
            if ((m & (1u << k)) && (!node->children[k] || !(node->children[k]->flags & COctreeNode::kSkeleton))) {
                node->AddObject(object);
                return;
            }
        }
    }
    PlaceInOctants(node, m, [&](COctreeNode* child) { InsertWithBudget(child, object, budget - 1); });
}

void COctree::InsertObject(CBoundedObject* object, std::uint32_t, std::uint32_t splitLevel) {
    if (!PrepareObject(object))
        return;
    std::uint32_t d = 0;
    ChooseLevel(object, m_maxDepth, d);
    // An object reaching out of the root box is kept in the root, whose members QueryBox and
    // QueryVolume test without first testing the root's box.
    if (m_root->box.Contains(object->box))
        InsertToLevel(m_root, object, d + 1, splitLevel);
    else
        m_root->AddObject(object);
}

void COctree::InsertObjectToDepth(CBoundedObject* object, std::uint32_t maxDepth) {
    if (!PrepareObject(object))
        return;
    std::uint32_t d = 0;
    ChooseLevel(object, maxDepth, d);
    if (m_root->box.Contains(object->box))
        InsertWithBudget(m_root, object, static_cast<int>(d));
    else
        m_root->AddObject(object);
}

void COctree::InsertObjectAtLevel(CBoundedObject* object, std::uint32_t level, bool useBudget) {
    if (!PrepareObject(object))
        return;
    // The cap keeps the conversion to int in range for very large levels.
    if (useBudget)
        InsertWithBudget(m_root, object, static_cast<int>(std::min<std::uint32_t>(level, 64)));
    else
        InsertToLevel(m_root, object, level, level);
}

// ---- removal and pruning ----

bool COctree::RemoveObject(CBoundedObject* object) {
    if (!Detach(object))
        return false;
    // A caller reading the last result must not meet an object that has left.
    m_results.erase(std::remove(m_results.begin(), m_results.end(), object), m_results.end());
    return true;
}

bool COctree::Detach(CBoundedObject* object) {
    // An object of another tree, or of none, is left untouched.
    if (!object || object->octree != this)
        return false;
    object->categoryFlags &= ~CBoundedObject::kInOctree;
    object->octree = nullptr;
    if (!object->octreeMembership.empty()) {
        // Moved out so that the object reads as unlisted at once. Each place is erased before the
        // first node is pruned, so PruneUpward sees lists that no longer hold the object.
        std::vector<OctreeMembership> entries = std::move(object->octreeMembership);
        object->octreeMembership.clear();
        for (const OctreeMembership& m : entries)
            m.node->EraseMembership(object, m.position, m.inCategory, m.categoryPosition);
        for (const OctreeMembership& m : entries)
            PruneUpward(m.node);
    } else if (m_root) {
        // Without records, nodes are searched by the object's box, grown a little to allow for
        // rounding at cell faces. A NaN box overlaps nothing, so the root is searched, which is
        // where PrepareObject put it.
        TBox grown = object->box;
        grown.Inflate(TVector(0.1f, 0.1f, 0.1f));
        std::vector<COctreeNode*> nodes;
        CollectNodes(nodes);
        bool any = false;
        for (COctreeNode* n : nodes) {
            if (BoxesOverlap(n->box, grown)) {
                n->RemoveObjectLists(object);
                any = true;
            }
        }
        if (!any)
            m_root->RemoveObjectLists(object);
    }
    return true;
}

void COctree::UpdateObject(CBoundedObject* object, std::uint32_t ignored, std::uint32_t splitLevel) {
    if (!object)
        return;
    // It stays alive, so the last result may keep it.
    Detach(object);
    // An object still held by another tree is taken out of it here, through PrepareObject.
    InsertObject(object, ignored, splitLevel);
}

void COctree::DeleteNode(COctreeNode* node) {
    if (COctreeNode* p = node->parent) {
        for (COctreeNode*& c : p->children)
            if (c == node)
                c = nullptr;
        // The leaf flag must follow the children: CreateChild clears it, and it returns when the
        // last child goes.
        if (!p->HasChildren())
            p->flags |= COctreeNode::kLeaf;
    }
    DeleteSubtree(node);
    if (!(node->flags & COctreeNode::kSkeleton))
        delete node;
}

void COctree::PruneUpward(COctreeNode* node) {
    while (node) {
        // Climbs until a node is still needed: marked to keep, holding members or children,
        // listing nodes, or being the root, which has no parent and so is not removed.
        if ((node->flags & COctreeNode::kKeep) || !node->members.empty() || !node->parent ||
            (node->nodeList && node->nodeList->count) || node->HasChildren())
            return;
        COctreeNode* parent = node->parent;
        DeleteNode(node);
        node = parent;
    }
}

void COctree::PruneEmptyNodes(std::uint32_t threshold) {
    if (m_root)
        PullUpSparse(m_root, threshold);
}

void COctree::PullUpSparse(COctreeNode* node, std::uint32_t threshold) {
    for (COctreeNode*& child : node->children) {
        if (!child)
            continue;
        // Children go first, because this call may move a child's members up into node and leave
        // the child empty for the test that follows.
        PullUpSparse(child, threshold);
        if (child->members.empty() && !child->HasChildren() && !(child->flags & COctreeNode::kKeep) &&
            !(child->nodeList && child->nodeList->count)) {
            COctreeNode* dead = child;
            child = nullptr;
            dead->parent = nullptr;
            delete dead;
        }
    }
    if (!node->HasChildren())
        node->flags |= COctreeNode::kLeaf;
    COctreeNode* parent = node->parent;
    // Only nodes below level 3 with fewer members than the threshold hand them up. With 4, a level
    // 5 node with 3 members does so and one with 4 does not; with 0 nothing moves.
    if (node->members.size() >= threshold || node->Level() <= 3 || !parent)
        return;
    auto below = [&](const COctreeNode* n) {
        // Finds nodes under parent by geometry: a centre inside the parent's box and a smaller
        // volume. Siblings that list the same object are included, so one entry in the parent
        // replaces them all.
        return n != parent && parent->box.ContainsPoint(n->centre) && n->box.Volume() < parent->box.Volume();
    };
    // Works on a copy, as the erasing below changes the member list.
    const std::vector<CBoundedObject*> moving(node->members.begin(), node->members.end());
    for (CBoundedObject* o : moving) {
        bool already = false;
        if (!(o->categoryFlags & CBoundedObject::kNoMembership)) {
            std::vector<OctreeMembership> kept;
            for (const OctreeMembership& m : o->octreeMembership) {
                if (below(m.node)) {
                    m.node->EraseMembership(o, m.position, m.inCategory, m.categoryPosition);
                } else {
                    already = already || m.node == parent;
                    kept.push_back(m);
                }
            }
            o->octreeMembership = std::move(kept);
        } else {
            // An object without records cannot say where it is listed, so the whole subtree under
            // parent is searched for it.
            std::vector<COctreeNode*> stack(std::begin(parent->children), std::end(parent->children));
            while (!stack.empty()) {
                COctreeNode* n = stack.back();
                stack.pop_back();
                if (!n)
                    continue;
                n->RemoveObjectLists(o);
                stack.insert(stack.end(), std::begin(n->children), std::end(n->children));
            }
            already = parent->members.Contains(o);
        }
        if (!already)
            parent->AddObject(o);
    }
}

void COctree::CollectNodes(std::vector<COctreeNode*>& out) const {
    if (!m_root)
        return;
    std::vector<COctreeNode*> stack{m_root};
    while (!stack.empty()) {
        COctreeNode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        // Pushed from 7 down so that octant 0 is popped first. The result has parents before
        // children and octants in rising order, which SaveSkeleton writes and LoadSkeleton
        // expects.
        for (int k = 7; k >= 0; --k)
            if (n->children[k])
                stack.push_back(n->children[k]);
    }
}

std::uint32_t COctree::CountNodes(std::uint32_t nodeFlags) const {
    std::vector<COctreeNode*> nodes;
    CollectNodes(nodes);
    std::uint32_t count = 0;
    for (const COctreeNode* n : nodes)
        if ((n->flags & nodeFlags) == nodeFlags)
            ++count;
    return count;
}

std::vector<CBoundedObject*> COctree::Members() const {
    std::vector<CBoundedObject*> out;
    // A set takes the place of the stamps here, so this const method leaves the marks of nodes and
    // objects as they are.
    std::unordered_set<const CBoundedObject*> seen;
    std::vector<COctreeNode*> nodes;
    CollectNodes(nodes);
    for (const COctreeNode* n : nodes)
        for (CBoundedObject* o : n->members)
            if (seen.insert(o).second)
                out.push_back(o);
    return out;
}

// ---- skeleton ----

std::vector<std::uint8_t> COctree::SaveSkeleton(const std::uint32_t key[4]) const {
    if (!m_root)
        return {};
    std::vector<COctreeNode*> nodes;
    CollectNodes(nodes);
    std::uint32_t deepest = 0;
    for (const COctreeNode* n : nodes)
        deepest = std::max(deepest, n->Level());
    ByteWriter w;
    w.Buffer().reserve(kSkeletonHeaderSize + kSkeletonNodeSize * nodes.size());
    w.U32(kSkeletonVersion);
    for (int i = 0; i < 4; ++i)
        w.U32(key[i]);
    for (int i = 0; i < 3; ++i)
        w.F32(m_root->box.min[i]);
    for (int i = 0; i < 3; ++i)
        w.F32(m_root->box.max[i]);
    w.U32(static_cast<std::uint32_t>(nodes.size()));
    // Objects sit one level below the maximum depth; a deeper node raises the written depth.
    w.U32(std::max(m_maxDepth, deepest > 0 ? deepest - 1 : 0));
    for (const COctreeNode* n : nodes) {
        std::uint32_t mask = 0;
        for (int k = 0; k < 8; ++k)
            if (n->children[k])
                mask |= 1u << k;
        // Marked as skeleton nodes in the image even if they came from the heap. Only nodes are
        // written, not the objects in them.
        w.U32(n->flags | COctreeNode::kSkeleton);
        w.U32(mask);
    }
    return std::move(w.Buffer());
}

namespace {

struct SkeletonRecord {
    std::uint32_t flags = 0;
    std::uint32_t mask = 0;
};

// Walks the pre-order records from index i at the given level; false when a mask names more
// nodes than there are or a node lies deeper than the limit.
bool WalkSkeleton(const std::vector<SkeletonRecord>& records, std::size_t& next, std::size_t i, std::uint32_t level,
                  std::uint32_t limit) {
    // The check also bounds the recursion, so a long chain of records cannot exhaust the stack.
    if (level > limit)
        return false;
    if (records[i].mask > 0xFF)
        return false;
    for (int k = 0; k < 8; ++k) {
        if (!(records[i].mask & (1u << k)))
            continue;
        // Children take the next unused record when reached, which is what makes the order
        // pre-order. Masks {3, 0, 0} give the root's children records 1 and 2, and next ends at 3;
        // the caller compares that with the node count to catch records left over.
        const std::size_t child = next++;
        if (child >= records.size() || !WalkSkeleton(records, next, child, level + 1, limit))
            return false;
    }
    return true;
}

// Tests the candidates in order; without `nearest` the first hit ends the search. The query
// keeps the result of the object returned. `fullReset` clears the whole result before each
// test, otherwise only its distance.
CBoundedObject* FirstOrNearestHit(const std::vector<CBoundedObject*>& candidates, GenericIntersection& query,
                                  bool nearest, bool fullReset) {
    CBoundedObject* best = nullptr;
    IntersectionResult bestResult;
    bestResult.Reset();
    for (CBoundedObject* o : candidates) {
        if (fullReset)
            query.result.Reset();
        else
            query.result.distance = FLT_MAX;
        if (!o->Intersect(query))
            continue;
        if (!nearest)
            return o;
        // The strict comparison keeps the earlier candidate when two hits are equally far.
        if (!best || query.result.distance < bestResult.distance) {
            bestResult = query.result;
            best = o;
        }
    }
    // The query then holds the result of the last object tested, which may be a miss or a farther
    // hit, so the best one is put back.
    if (best)
        query.result = bestResult;
    return best;
}

} // namespace

bool COctree::LoadSkeleton(const std::uint8_t* image, std::size_t size) {
    // A null image reads as empty and fails the check below, whatever size was given.
    ByteReader r(image, image ? size : 0);
    const std::uint32_t version = r.U32();
    // Passes over the four key words that SaveSkeleton wrote; they are not compared here.
    r.Skip(16);
    float v[6];
    for (float& f : v)
        f = r.F32();
    const std::uint32_t n = r.U32();
    const std::uint32_t maxDepth = r.U32();
    if (!r.Ok() || version != kSkeletonVersion) {
        DebugPrintf("COctree: the skeleton image is short or of another version; it is not used.\n");
        return false;
    }
    // The size must match exactly and is computed in 64 bits so that a large n cannot wrap. This
    // precedes the allocation of the records, which the image's real size therefore bounds.
    if (n == 0 || size != kSkeletonHeaderSize + kSkeletonNodeSize * static_cast<std::uint64_t>(n)) {
        DebugPrintf("COctree: the skeleton image holds %zu bytes for %u nodes; it is not used.\n", size, n);
        return false;
    }
    const TBox box(TVector(v[0], v[1], v[2]), TVector(v[3], v[4], v[5]));
    if (!FiniteBox(box) || !(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z) ||
        maxDepth > kSkeletonDepthLimit) {
        DebugPrintf("COctree: the skeleton image has a root box or depth it cannot use; it is not used.\n");
        return false;
    }
    std::vector<SkeletonRecord> records(n);
    for (SkeletonRecord& rec : records) {
        rec.flags = r.U32();
        rec.mask = r.U32();
    }
    std::size_t next = 1;
    if (!r.Ok() || !WalkSkeleton(records, next, 0, 0, maxDepth + 1) || next != n) {
        DebugPrintf("COctree: the skeleton's node records do not form a tree of %u nodes; it is not used.\n", n);
        return false;
    }

    std::vector<CBoundedObject*> objects;
    // The image has been checked in full by now. A refusal above leaves the present tree as it
    // was; from here on it is replaced.
    CollectEverything(objects);
    Clear();
    m_maxDepth = maxDepth;
    m_nodeCount = n;
    m_nodeArray = std::make_unique<COctreeNode[]>(n);
    SetRoot(&m_nodeArray[0], box, records[0].flags | COctreeNode::kSkeleton);
    std::size_t used = 1;
    // Depth-first construction in record order.
    struct Builder {
        const std::vector<SkeletonRecord>& records;
        COctreeNode* array;
        std::size_t& used;
        void Build(COctreeNode* node, std::size_t index) {
            for (int k = 0; k < 8; ++k) {
                if (!(records[index].mask & (1u << k)))
                    continue;
                // Counts in the same order as WalkSkeleton, which has already shown that the index
                // stays within the array.
                const std::size_t child = used++;
                COctreeNode* c = node->CreateChild(k, &array[child]);
                // Initialised a second time to bring in the recorded flags. This must come before
                // the child's own children are built, as Init drops child pointers.
                c->Init(c->box, node, records[child].flags | COctreeNode::kSkeleton);
                Build(c, child);
            }
        }
    };
    Builder{records, m_nodeArray.get(), used}.Build(m_root, 0);
    // Goes in after m_maxDepth has been set, which decides how deep each object is placed.
    for (CBoundedObject* o : objects)
        InsertObject(o, 7, 3);
    return true;
}

// ---- queries ----

void COctree::QueryBoxNode(COctreeNode* node, const TBox& box, std::vector<CBoundedObject*>& out,
                           std::uint32_t required, std::uint32_t excluded) {
    const std::uint32_t stamp = m_stamp;
    node->queryStamp = stamp;
    // An object that misses the box misses it in every node, so it needs no mark.
    const OctreeMemberList& list = node->members;
    ForEachChosen(list, MeetsBox(box), [&](CBoundedObject* o, std::size_t slot) {
        if (o->queryStamp == stamp || !Selected(o, required, excluded))
            return true;
        o->queryStamp = stamp;
        // An infinite box can meet the query, but objects without a finite box are meant to match
        // none; the stamp spares a second look.
        if (FiniteBox(list.BoxAt(slot)))
            out.push_back(o);
        return true;
    });
    // The mask ignores the node's outer faces, so a query box lying outside still leads to some
    // children; the test of each member's box keeps the answer exact.
    const std::uint32_t m = node->GetOctantMask(box);
    for (int k = 0; k < 8; ++k)
        if ((m & (1u << k)) && node->children[k])
            QueryBoxNode(node->children[k], box, out, required, excluded);
}

void COctree::QueryBox(const TBox& box, std::vector<CBoundedObject*>* out, std::uint32_t required,
                       std::uint32_t excluded) {
    QueryGuard guard(this, "QueryBox");
    if (!guard.ok)
        return;
    CollectInBox(box, QueryTarget(out), required, excluded);
}

void COctree::CollectInBox(const TBox& box, std::vector<CBoundedObject*>& out, std::uint32_t required,
                           std::uint32_t excluded) {
    if (!m_root)
        return;
    // Takes no guard of its own because the callers already hold one; a second guard would be
    // refused.
    NextStamp();
    QueryBoxNode(m_root, box, out, required, excluded);
}

void COctree::CollectObjects(COctreeNode* node, std::vector<CBoundedObject*>& out, std::uint32_t required,
                             bool recursive) {
    const std::uint32_t stamp = m_stamp;
    // Members kept in an ancestor may reach into this node, so ancestors not yet visited are read
    // first, without their other children.
    if (node->parent && node->parent->queryStamp != stamp)
        CollectObjects(node->parent, out, required, false);
    if (node->queryStamp == stamp)
        return;
    node->queryStamp = stamp;
    ForEachMember(QueryList(node, required), [&](CBoundedObject* o) {
        if (o->queryStamp == stamp)
            return;
        o->queryStamp = stamp;
        // Checked after stamping, so an object lacking the flags is not examined again in other
        // nodes.
        if ((o->categoryFlags & required) == required)
            out.push_back(o);
    });
    if (recursive)
        for (COctreeNode* child : node->children)
            if (child)
                CollectObjects(child, out, required, true);
}

void COctree::CollectAll(std::vector<CBoundedObject*>* out, std::uint32_t required) {
    QueryGuard guard(this, "CollectAll");
    if (!guard.ok)
        return;
    std::vector<CBoundedObject*>& list = QueryTarget(out);
    if (!m_root)
        return;
    NextStamp();
    CollectObjects(m_root, list, required, true);
}

void COctree::QueryVolumeNode(COctreeNode* node, OctreeCullVolume* volume, std::vector<CBoundedObject*>& out,
                              std::uint32_t required) {
    std::vector<OctreeCullVolume*>& decided = DecidedStack();
    const std::size_t height = decided.size();
    if (volume->TestNodeBox(node->box, node->cullCache, true)) {
        // Still open: members are tested singly and the children visited. Otherwise the whole
        // subtree is accepted and gathered without further box tests.
        if (volume->state == 0) {
            const std::uint32_t stamp = m_stamp;
            if (node->parent && node->parent->queryStamp != stamp)
                CollectObjects(node->parent, out, required, false);
            if (node->queryStamp != stamp) {
                node->queryStamp = stamp;
                TestObjects(QueryList(node, required), &node->box, volume, stamp, required, out);
            }
            for (COctreeNode* child : node->children)
                if (child)
                    QueryVolumeNode(child, volume, out, required);
        } else {
            CollectObjects(node, out, required, true);
        }
    }
    // Reopens the verdicts reached in this subtree, since they do not hold for the sibling visited
    // next. Those below height came from an enclosing node and stay.
    while (decided.size() > height) {
        decided.back()->state = 0;
        decided.pop_back();
    }
}

void COctree::QueryVolume(OctreeCullVolume* volume, std::vector<CBoundedObject*>* out, std::uint32_t required) {
    QueryGuard guard(this, "QueryVolume");
    if (!guard.ok)
        return;
    std::vector<CBoundedObject*>& list = QueryTarget(out);
    if (!m_root || !volume)
        return;
    const std::uint32_t stamp = NextStamp();
    // The root also holds what lies outside its box, so a verdict on the root's box says nothing
    // about its own members: they are tested one by one first.
    volume->ForgetOpenFaces();
    TestObjects(QueryList(m_root, required), nullptr, volume, stamp, required, list);
    QueryVolumeNode(m_root, volume, list, required);
}

bool COctree::CastRay(RayInfo& ray, CBoundedObject** hit, std::uint32_t required, bool nearest, float stepLength,
                      std::uint32_t excluded) {
    if (hit)
        *hit = nullptr;
    QueryGuard guard(this, "CastRay");
    if (!guard.ok || !m_root)
        return false;
    const TVector S = ray.start, E = ray.end;
    const TVector D = E - S;
    if (!std::isfinite(D.x) || !std::isfinite(D.y) || !std::isfinite(D.z))
        return false;
    const float L = D.Length();
    // The step is a fraction of the segment, not a length: 1 unit on a segment of 200 gives 0.005.
    // The lower bound of 0.0005 keeps the number of steps limited.
    float step = 0.1f;
    if (L > 0.0f)
        step = std::max(stepLength / L, 0.0005f);
    // Also catches NaN, which std::max passes through when it is the first argument.
    if (!(step > 0.0f))
        step = 0.0005f;
    float t = 0.0f;
    if (!m_root->box.ContainsPoint(S)) {
        if (!ray.IntersectBox(m_root->box))
            return false;
        // The distance is used as a fraction of the segment, like t. The extra step carries the
        // point past the face and into the box.
        t = ray.result.distance + step;
    }
    if (t > 1.0f)
        return false;
    const std::uint32_t stamp = NextStamp();
    TBox reach;
    reach.SetFromPoints(S, E);
    const MeetsBox meetsReach(reach);
    const SegmentPassFilter passBy(ray.start, ray.end);
    CBoundedObject* best = nullptr;
    IntersectionResult bestResult;
    bestResult.Reset();
    COctreeNode* node = m_root;
    for (;;) {
        const TVector P = S + D * t;
        // Climbs from the last node only as far as needed instead of starting at the root, since
        // the next point usually shares a near ancestor.
        while (node && !node->box.ContainsPoint(P))
            node = node->parent;
        if (!node)
            return false;
        int octant = 0;
        for (;;) {
            // Nodes on the way down are read too, as larger objects are listed above the leaves.
            // The stamp keeps a node passed again on a later step from being read twice.
            if (node->queryStamp != stamp) {
                node->queryStamp = stamp;
                CBoundedObject* first = nullptr;
                // The segment's own box rejects most objects before the box test proper; an
                // object outside it is outside it in every node, so it needs no mark.
                // So does an object the segment passes by.
                const OctreeMemberList& list = node->members;
                auto near = [&](const BoxBlock& b) { return meetsReach(b).Without(passBy.Misses(b)); };
                ForEachChosen(list, near, [&](CBoundedObject* o, std::size_t slot) {
                    float entry = 0.0f;
                    int axis = -1;
                    // Works on the copied box, so an object is not read from memory until the
                    // segment is known to enter that box.
                    if (!SegmentEntersBox(ray.start, ray.end, list.BoxAt(slot), entry, axis))
                        return true;
                    if (o->queryStamp == stamp || !Selected(o, required, excluded))
                        return true;
                    // An ignoredOwner of 0 switches this filter off.
                    if (ignoredOwner != 0 && o->ownerWord == ignoredOwner)
                        return true;
                    o->queryStamp = stamp;
                    ray.result.Reset();
                    if (!o->Intersect(ray))
                        return true;
                    if (!nearest) {
                        // Answering false ends the walk over the list.
                        first = o;
                        return false;
                    }
                    if (!best || ray.result.distance < bestResult.distance) {
                        bestResult = ray.result;
                        best = o;
                    }
                    return true;
                });
                if (first) {
                    if (hit)
                        *hit = first;
                    return true;
                }
            }
            // Same bits as in GetChildBox; a point exactly on the centre belongs to the lower
            // half.
            octant = (P.x > node->centre.x ? 4 : 0) + (P.y > node->centre.y ? 2 : 0) + (P.z > node->centre.z ? 1 : 0);
            if (!node->children[octant])
                break;
            node = node->children[octant];
        }
        if (best) {
            ray.result = bestResult;
            if (hit)
                *hit = best;
            return true;
        }
        // The empty space to cross is the node itself when it is a leaf, or the box of the missing
        // child when other octants are filled; taking the whole node then would jump over those.
        TBox cell = node->box;
        if (node->HasChildren())
            node->GetChildBox(octant, cell);
        // The segment starts inside the cell, so its crossing is the cell's exit.
        float fraction = 0.0f;
        if (!cell.ContainsPoint(E)) {
            // Finds the first face crossed on the rest of the segment. With P.x = 2, d.x = 8 and
            // the cell ending at 4, the fraction is (4 - 2) / 8 = 0.25. Axes without movement set
            // no bound.
            const TVector d = E - P;
            fraction = 1.0f;
            for (int i = 0; i < 3; ++i) {
                if (d[i] > 0.0f)
                    fraction = std::min(fraction, (cell.max[i] - P[i]) / d[i]);
                else if (d[i] < 0.0f)
                    fraction = std::min(fraction, (cell.min[i] - P[i]) / d[i]);
            }
            // Rounding can leave P just past a face, which would give a negative fraction and move
            // t back.
            fraction = std::max(fraction, 0.0f);
        }
        // fraction refers to what is left of the segment. From t = 0.2 with fraction 0.25 and step
        // 0.005, t becomes 0.2 + 0.8 * 0.25 + 0.005 = 0.405. The step carries the point beyond the
        // face, and as it is positive the loop comes to an end.
        t = t + (1.0f - t) * fraction + step;
        if (t > 1.0f)
            return false;
    }
}

bool COctree::IntersectNearestInBox(RayInfo& ray, CBoundedObject** hit, std::uint32_t required, bool nearest,
                                    std::uint32_t excluded) {
    if (hit)
        *hit = nullptr;
    QueryGuard guard(this, "IntersectNearestInBox");
    if (!guard.ok)
        return false;
    // Done before the box is formed, so candidates are gathered for the ray as clipped. The
    // caller's own ray is changed.
    ray.ClipToWorldOctant();
    TBox box;
    box.SetFromPoints(ray.start, ray.end);
    ResetResults();
    // Candidates stay in m_results after the call, where IntersectNearest can use them again.
    CollectInBox(box, m_results, required, excluded);
    CBoundedObject* found = FirstOrNearestHit(m_results, ray, nearest, true);
    if (!found)
        return false;
    // A first-hit test answers only whether something is hit.
    if (nearest && hit)
        *hit = found;
    return true;
}

bool COctree::IntersectNearest(GenericIntersection& query, CBoundedObject** hit, std::uint32_t required,
                               bool refreshCandidates) {
    if (hit)
        *hit = nullptr;
    QueryGuard guard(this, "IntersectNearest");
    if (!guard.ok)
        return false;
    TBox bounds;
    query.GetBounds(bounds);
    // Without a refresh the list left by the last query into m_results is tested again, which
    // saves the tree walk while the query moves little. RemoveObject takes departing objects out
    // of that list. The bounds and the required flags have no effect then.
    if (refreshCandidates) {
        ResetResults();
        CollectInBox(bounds, m_results, required, 0);
    }
    // Resets just the distance before each object, so other fields the caller placed in the result
    // are still there when an object is tested.
    CBoundedObject* found = FirstOrNearestHit(m_results, query, true, false);
    if (!found)
        return false;
    if (hit)
        *hit = found;
    return true;
}
