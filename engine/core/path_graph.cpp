/*
 * Keeps a directed graph of 3D points as three index-linked arrays: nodes, edges and edge names.
 * Edges leaving one node form a circular list through next and previous, entered at the node's
 * firstEdge, and an edge's twin is the edge running the opposite way. Removal only unlinks
 * records, so indices held elsewhere stay valid until Cleanup compacts the arrays and renumbers
 * the links. Path searches read the graph through GetNeighbours, EdgeCost and Heuristic, while the
 * spatial queries scan all records. Both leave out records whose stamp equals the graph's current
 * epoch, which each query's Begin call advances. Loading checks a whole image in temporary arrays
 * before it appends anything to the graph.
 */
#include "engine/core/path_graph.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/debug_draw.h"
#include "engine/core/engine_services.h"
#include "engine/core/geometry.h"
#include "engine/core/view_parameters.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The nested #if
// below is needed because a compiler without __has_feature could not parse the call on the same
// line as the defined() test.
#define PATH_GRAPH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PATH_GRAPH_ASAN 1
#endif
#endif
#if defined(PATH_GRAPH_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Slots of one size carved from 64 KiB blocks, each aligned to its size (so a record never
// straddles a cache line), with freed slots reused first. The pools live until the process
// ends, so records may be freed at any time, also during static destruction.
class RecordPool {
public:
    explicit RecordPool(std::size_t slotSize) : m_slot(slotSize) {}

    // Hands out the most recently freed slot if there is one, otherwise the next unused slot of
    // the current block. The memory is raw, and a reused slot still holds old bytes.
    void* Allocate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        void* p;
        if (m_free) {
            p = m_free;
            // The whole slot is opened before the link is read, since the caller is about to write
            // all of it.
            Unpoison(p);
            m_free = *static_cast<void**>(p);
        } else {
            // This equality test finds the end of a block only because the slot size divides the
            // block size exactly: 65536 / 64 gives 1024 nodes and 65536 / 32 gives 2048 edges. A
            // size that left a remainder would step past m_end without ever matching it.
            if (m_next == m_end) {
                auto* block = static_cast<std::byte*>(::operator new(kBlockSize, std::align_val_t(kBlockAlign)));
                m_blocks.push_back(block);
                m_next = block;
                m_end = block + kBlockSize;
            }
            p = m_next;
            m_next += m_slot;
        }
        return p;
    }

    // Pushes the slot on the free list by storing the old list head in the slot's first word, so
    // the list needs no memory of its own. A slot must therefore be at least as large as a
    // pointer.
    void Free(void* p) {
        if (!p)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        *static_cast<void**>(p) = m_free;
        m_free = p;
        Poison(p);
    }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    static constexpr std::size_t kBlockAlign = 64;

    // Freed slots stay poisoned for the address sanitizer, except for their link word.
    void Poison(void* p) const {
#if defined(PATH_GRAPH_ASAN)
        ASAN_POISON_MEMORY_REGION(static_cast<std::byte*>(p) + sizeof(void*), m_slot - sizeof(void*));
#else
        (void)p;
#endif
    }
    void Unpoison(void* p) const {
#if defined(PATH_GRAPH_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(p, m_slot);
#else
        (void)p;
#endif
    }

    std::mutex m_mutex;
    const std::size_t m_slot;
    std::vector<std::byte*> m_blocks;
    std::byte* m_next = nullptr;
    std::byte* m_end = nullptr;
    void* m_free = nullptr;
};

// With blocks aligned to 64 bytes, a node slot fills one 64-byte line and two edge slots share
// one. The edge size is asserted exactly, so adding a field to CPathEdge means choosing a new slot
// size here.
constexpr std::size_t kNodeSlot = 64;
constexpr std::size_t kEdgeSlot = 32;
static_assert(sizeof(CPathNode) <= kNodeSlot);
static_assert(sizeof(CPathEdge) == kEdgeSlot);

// Created on first use and deliberately held by pointer: no destructor runs for the pool at exit,
// so static objects that free their nodes late still find it.
RecordPool& NodePool() {
    static RecordPool* pool = new RecordPool(kNodeSlot);
    return *pool;
}

RecordPool& EdgePool() {
    static RecordPool* pool = new RecordPool(kEdgeSlot);
    return *pool;
}

// Calls visit(k) for the edges of the ring that starts at first, in ring order, until visit
// returns false. A link that names no edge ends the walk, and so does the step limit, which
// keeps a damaged ring from looping.
template <typename Visit>
void WalkRing(const std::vector<CPathEdge*>& edges, std::uint32_t first, Visit visit) {
    const std::size_t count = edges.size();
    if (first >= count)
        return;
    std::uint32_t k = first;
    // The visitor runs before next is read, so it must not remove the edge it is given: RemoveEdge
    // clears next, which would end the walk early. Callers that remove edges collect the indices
    // first.
    for (std::size_t steps = 0; steps < count; ++steps) {
        if (!visit(k))
            return;
        k = edges[k]->next;
        if (k == first || k >= count)
            return;
    }
}

} // namespace

// Records of other sizes (a subclass's) go to the global heap.
void* CPathNode::operator new(std::size_t size) {
    return size == sizeof(CPathNode) ? NodePool().Allocate() : ::operator new(size);
}

// The size test has to mirror the one in operator new. Otherwise a heap block would join the
// pool's free list, or a pool slot would be passed to the global heap.
void CPathNode::operator delete(void* p, std::size_t size) {
    if (size == sizeof(CPathNode))
        NodePool().Free(p);
    else
        ::operator delete(p);
}

void* CPathEdge::operator new(std::size_t size) {
    return size == sizeof(CPathEdge) ? EdgePool().Allocate() : ::operator new(size);
}

void CPathEdge::operator delete(void* p, std::size_t size) {
    if (size == sizeof(CPathEdge))
        EdgePool().Free(p);
    else
        ::operator delete(p);
}

C3DPath::C3DPath() : guid(NewGuid()) {
    categoryFlags = kBoundedFlags;
}

// Every record is made by the graph or handed to it (AddEdge), so the graph always frees them.
C3DPath::~C3DPath() {
    for (CPathNode* n : nodes)
        delete n;
    for (CPathEdge* e : edges)
        delete e;
    for (char* s : names)
        delete[] s;
}

// Appends one entry per usable outgoing edge: the node it leads to and the edge's index. EdgeCost
// takes such an index as edgeData to look up the cost. The cast is unchecked, so node has to be a
// CPathNode, and a node without edges has a negative firstEdge that turns into a huge unsigned
// index and adds nothing.
void C3DPath::GetNeighbours(CGraphNode* node, GraphNeighbourList* out) {
    if (!node || !out)
        return;
    const CPathNode* n = static_cast<const CPathNode*>(node);
    CPathEdge* const* edgeArray = edges.data();
    CPathNode* const* nodeArray = nodes.data();
    const std::size_t edgeCount = edges.size(), nodeCount = nodes.size();
    const std::uint32_t current = epoch;
    const std::uint32_t first = static_cast<std::uint32_t>(n->firstEdge);
    if (first >= edgeCount)
        return;
    // A ring is a chain of dependent loads; the edges made after the first one usually lie
    // beside it, so they are asked for together before the walk.
    for (std::size_t j = first, end = std::min<std::size_t>(edgeCount, first + 8u); j < end; ++j)
        __builtin_prefetch(edgeArray[j]);
    WalkRing(edges, first, [&](std::uint32_t k) {
        const CPathEdge* e = edgeArray[k];
        // Edges stamped with the current epoch are the ones excluded by the latest BeginEdgeQuery,
        // so a search started after that call goes round them.
        if (e->stamp != current && e->to < nodeCount)
            out->emplace_back(nodeArray[e->to], k);
        return true;
    });
}

float C3DPath::EdgeCost(CGraphNode*, CGraphNode*, std::uint32_t edgeData) {
    return edgeData < edges.size() ? edges[edgeData]->cost : 1.0f;
}

// Estimates the remaining cost from the two positions alone, without looking at edges. Both
// arguments must be CPathNodes, as the casts are unchecked.
float C3DPath::Heuristic(CGraphNode* a, CGraphNode* b) {
    const TVector& pa = static_cast<const CPathNode*>(a)->position;
    const TVector& pb = static_cast<const CPathNode*>(b)->position;
    return (pa - pb).ApproxLength();
}

CPathEdge* C3DPath::NewEdge() {
    return new CPathEdge;
}

// Returns the index of an existing node closer to p than mergeRadius, or appends a new one. The
// first match in index order wins, not the nearest: with radius 1, a node 0.5 away at index 0 is
// chosen over one 0.1 away at index 1. A new node has no edges yet, and Cleanup would erase it in
// that state.
std::uint32_t C3DPath::AddNode(const TVector& p, float mergeRadius) {
    if (nodes.empty())
        box = TBox(p, p);
    else
        box.ExtendByPoint(p);
    const float r = mergeRadius;
    // No radius merges nothing (the tests below are strict), so the scan is skipped.
    for (std::size_t i = 0; r > 0.0f && i < nodes.size(); ++i) {
        const TVector& q = nodes[i]->position;
        float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        // The two axis tests reject most distant nodes before the squared distance is computed. A
        // node exactly mergeRadius away does not merge.
        if (std::fabs(dx) < r && std::fabs(dy) < r && dx * dx + dy * dy + dz * dz < r * r)
            return static_cast<std::uint32_t>(i);
    }
    CPathNode* n = new CPathNode;
    n->position = p;
    nodes.push_back(n);
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

// Takes ownership of e in every case: it is stored, or deleted when an endpoint is out of range or
// the same connection exists. The caller must not use e afterwards, only the returned index. For a
// duplicate that is the index of the older edge, which keeps its own cost and name.
std::uint32_t C3DPath::AddEdge(std::uint32_t from, std::uint32_t to, CPathEdge* e) {
    if (!e)
        return kPathNone;
    if (from >= nodes.size() || to >= nodes.size()) {
        DebugPrintf("C3DPath: edge %u -> %u names no node.\n", from, to);
        delete e;
        return kPathNone;
    }
    // Every live from -> to edge is on the from node's ring; the lowest index is the one an
    // index-order search would find.
    CPathNode* fromNode = nodes[from];
    std::uint32_t existing = kPathNone;
    const std::uint32_t first = static_cast<std::uint32_t>(fromNode->firstEdge);
    WalkRing(edges, first, [&](std::uint32_t k) {
        if (edges[k]->to == to && k < existing)
            existing = k;
        return true;
    });
    if (existing != kPathNone) {
        platform::DebugOutput("C3DPath: warning adding dup edge!!!\n");
        delete e;
        return existing;
    }

    e->from = from;
    e->to = to;
    // The index is taken before the push, so it is both the old edge count and the new edge's
    // position. A firstEdge at or above it names no edge, and the new edge then starts a ring by
    // linking to itself.
    const std::uint32_t index = static_cast<std::uint32_t>(edges.size());
    edges.push_back(e);
    if (first >= index) {
        fromNode->firstEdge = static_cast<std::int32_t>(index);
        e->next = e->previous = index;
    } else {
        // The new edge goes in directly after the ring's head, so firstEdge does not change. With
        // ring 5, 7 and new edge 9 the order becomes 5, 9, 7. The old successor must be relinked
        // before head->next is overwritten, because it is reached through that link.
        CPathEdge* head = edges[first];
        e->previous = first;
        e->next = head->next;
        edges[head->next]->previous = index;
        head->next = index;
    }

    // Looks for an edge back from the target and pairs both ways. When from equals to, the ring
    // walked already contains the new edge, which then becomes its own twin.
    e->twin = kPathNone;
    WalkRing(edges, static_cast<std::uint32_t>(nodes[to]->firstEdge), [&](std::uint32_t k) {
        if (edges[k]->to != from)
            return true;
        edges[k]->twin = index;
        e->twin = k;
        return false;
    });
    return index;
}

// Adds both directions between two points and returns the index of the a to b edge. Each direction
// has its own record with the same cost and name. If b merges into the node found for a, both
// calls describe one self-edge, and the second is dropped as a duplicate.
std::uint32_t C3DPath::ConnectPoints(const TVector& a, const TVector& b, const char* name, float mergeRadius) {
    ownsRecords = true;
    if (!name)
        name = "";
    // In double and held to the largest float: far-apart finite points would otherwise give an
    // infinite cost, and the saved image would be refused on reading.
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    const float cost = float(std::min(std::sqrt(dx * dx + dy * dy + dz * dz), double(FLT_MAX)));
    CPathEdge* e1 = NewEdge();
    e1->cost = cost;
    std::uint32_t nameIndex = kPathNone;
    // Equal names share one stored copy, found by a linear search; the edges refer to it by index.
    // A null name counts as the empty string.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::strcmp(names[i], name) == 0) {
            nameIndex = static_cast<std::uint32_t>(i);
            break;
        }
    }
    if (nameIndex == kPathNone) {
        std::size_t len = std::strlen(name);
        char* copy = new char[len + 1];
        std::memcpy(copy, name, len + 1);
        names.push_back(copy);
        nameIndex = static_cast<std::uint32_t>(names.size() - 1);
    }
    e1->nameIndex = nameIndex;
    // a is added first, so b is also compared with the node just made for a. The edges need both
    // indices, hence the nodes come before any AddEdge call.
    std::uint32_t ia = AddNode(a, mergeRadius);
    std::uint32_t ib = AddNode(b, mergeRadius);
    std::uint32_t result = AddEdge(ia, ib, e1);
    // AddEdge deletes e1 when the edge exists already.
    CPathEdge* e2 = NewEdge();
    e2->nameIndex = nameIndex;
    e2->cost = cost;
    AddEdge(ib, ia, e2);
    return result;
}

// Unlinks the edge from its ring and its twin but leaves the record in the array, so no other
// index shifts. Name and cost stay in the record. Removing an edge twice, or an index GetEdge does
// not know, has no effect.
void C3DPath::RemoveEdge(std::uint32_t index) {
    CPathEdge* e = GetEdge(index);
    if (!e || e->IsRemoved())
        return;
    if (CPathNode* from = GetNode(e->from)) {
        // If the node enters its ring at this edge, the entry moves on to the next one. An edge
        // whose next is itself was the last in the ring, so the node ends up with no outgoing
        // edges. This must happen before the links are cleared below.
        if (from->firstEdge == static_cast<std::int32_t>(index)) {
            from->firstEdge = static_cast<std::int32_t>(e->next);
            if (e->next == index || e->next >= edges.size())
                from->firstEdge = -1;
        }
    }
    if (CPathEdge* prev = GetEdge(e->previous))
        prev->next = e->next;
    if (CPathEdge* next = GetEdge(e->next))
        next->previous = e->previous;
    if (CPathEdge* twin = GetEdge(e->twin); twin && twin->twin == index)
        twin->twin = kPathNone;
    e->from = e->to = e->twin = e->next = e->previous = kPathNone;
}

// Removes the node's outgoing edges and their twins; the node record itself stays until Cleanup.
// Incoming edges that have no twin also remain for Cleanup to find. Null or a node of another type
// is ignored through the dynamic_cast.
void C3DPath::RemoveNode(CGraphNode* node) {
    CPathNode* n = dynamic_cast<CPathNode*>(node);
    if (!n)
        return;
    PathIndexList doomed;
    WalkRing(edges, static_cast<std::uint32_t>(n->firstEdge), [&](std::uint32_t k) {
        doomed.push_back(k);
        if (edges[k]->twin != kPathNone)
            doomed.push_back(edges[k]->twin);
        return true;
    });
    // An index can be in the list twice, as with a self-edge that is its own twin. RemoveEdge
    // ignores the second request.
    for (std::uint32_t k : doomed)
        RemoveEdge(k);
}

// Erases removed edges and nodes without outgoing edges, then renumbers every link inside the
// graph. Node and edge indices held by callers are stale afterwards, and pointers to erased
// records dangle. Names are left alone, so each nameIndex stays valid.
void C3DPath::Cleanup() {
    const std::size_t nodeCount = nodes.size();

    // A node without outgoing edges is erased below; the live edges that still lead to it go
    // first, or they would name another node afterwards. That can leave their own from node
    // without outgoing edges, so the removal runs to its end.
    {
        // These two arrays hold a linked list of incoming edges per node, built in one pass. If
        // edges 2 and 5 lead to node 3, inHead[3] is 5, inNext[5] is 2 and inNext[2] is kPathNone.
        std::vector<std::uint32_t> inHead(nodeCount, kPathNone), inNext(edges.size(), kPathNone);
        bool anyIncoming = false;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const CPathEdge* e = edges[k];
            if (e->IsRemoved() || e->to >= nodeCount)
                continue;
            inNext[k] = inHead[e->to];
            inHead[e->to] = static_cast<std::uint32_t>(k);
            anyIncoming = true;
        }
        if (anyIncoming) {
            std::vector<std::uint32_t> work;
            std::vector<std::uint8_t> queued(nodeCount, 0);
            for (std::size_t m = 0; m < nodeCount; ++m) {
                if (nodes[m]->firstEdge < 0 && inHead[m] != kPathNone) {
                    work.push_back(static_cast<std::uint32_t>(m));
                    queued[m] = 1;
                }
            }
            // Each node enters the work list at most once, so this ends. In a one-way chain A to B
            // to C, C starts the list, losing B to C empties B, and losing A to B empties A, so
            // all three nodes are erased below.
            while (!work.empty()) {
                std::uint32_t m = work.back();
                work.pop_back();
                for (std::uint32_t k = inHead[m]; k != kPathNone; k = inNext[k]) {
                    CPathEdge* e = edges[k];
                    if (e->IsRemoved() || e->to != m)
                        continue;
                    // RemoveEdge clears from, so it has to be read first.
                    std::uint32_t from = e->from;
                    RemoveEdge(k);
                    if (from < nodeCount && !queued[from] && nodes[from]->firstEdge < 0) {
                        queued[from] = 1;
                        work.push_back(from);
                    }
                }
            }
        }
    }

    // Removed edges: each kept index is lowered by the number of erased edges below it.
    std::vector<std::uint32_t> edgeMap(edges.size(), kPathNone);
    // With edges 1 and 3 of five removed, the map becomes 0, none, 1, none, 2. It must be complete
    // before the compaction, since a link may point to an edge with a higher index.
    std::size_t keptEdges = 0;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        if (!edges[k]->IsRemoved())
            edgeMap[k] = static_cast<std::uint32_t>(keptEdges++);
    }
    if (keptEdges != edges.size()) {
        // kPathNone lies outside the map and so maps to itself, which keeps an absent twin absent.
        auto mapEdge = [&](std::uint32_t k) { return k < edgeMap.size() ? edgeMap[k] : kPathNone; };
        std::size_t w = 0;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            CPathEdge* e = edges[k];
            if (e->IsRemoved()) {
                delete e;
                continue;
            }
            e->next = mapEdge(e->next);
            e->previous = mapEdge(e->previous);
            e->twin = mapEdge(e->twin);
            // w never passes k, so only slots already read are overwritten and the array can be
            // compacted in place, keeping the order.
            edges[w++] = e;
        }
        edges.resize(w);
        for (CPathNode* n : nodes) {
            if (n->firstEdge >= 0)
                n->firstEdge = static_cast<std::int32_t>(mapEdge(static_cast<std::uint32_t>(n->firstEdge)));
        }
    }

    // Nodes without outgoing edges.
    std::vector<std::uint32_t> nodeMap(nodeCount, kPathNone);
    // Nodes get the same treatment: number the survivors, close the gaps, then translate every
    // reference. The edges' from and to and the highlighted node still use the old numbering here,
    // which is why they are compared with the old nodeCount.
    std::size_t keptNodes = 0;
    for (std::size_t m = 0; m < nodeCount; ++m) {
        if (nodes[m]->firstEdge >= 0)
            nodeMap[m] = static_cast<std::uint32_t>(keptNodes++);
    }
    if (keptNodes != nodeCount) {
        std::size_t w = 0;
        for (std::size_t m = 0; m < nodeCount; ++m) {
            if (nodes[m]->firstEdge < 0) {
                delete nodes[m];
                continue;
            }
            nodes[w++] = nodes[m];
        }
        nodes.resize(w);
        for (CPathEdge* e : edges) {
            e->from = e->from < nodeCount ? nodeMap[e->from] : kPathNone;
            e->to = e->to < nodeCount ? nodeMap[e->to] : kPathNone;
        }
        if (highlightedNode >= 0)
            highlightedNode = static_cast<std::size_t>(highlightedNode) < nodeCount
                                  ? static_cast<std::int32_t>(nodeMap[highlightedNode])
                                  : -1;
    }
}

// Keeps only the largest strongly connected component, the nodes that can all reach each other
// along directed edges. On equal sizes the first component wins.
void C3DPath::RemoveIsolatedClusters() {
    std::vector<CGraphNode*> all(nodes.begin(), nodes.end());
    std::vector<std::vector<CGraphNode*>> components;
    CalculateStronglyConnectedComponents(all, &components);
    std::size_t largest = 0;
    for (std::size_t i = 1; i < components.size(); ++i) {
        if (components[i].size() > components[largest].size())
            largest = i;
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i == largest)
            continue;
        // RemoveNode frees no node records, so the pointers in the remaining components stay valid
        // through this loop. Cleanup deletes the emptied nodes afterwards, along with one-way
        // edges that still led to them.
        for (CGraphNode* n : components[i])
            RemoveNode(n);
    }
    Cleanup();
}

// Edge costs need no update, as moving every node by the same amount leaves the distances
// unchanged.
void C3DPath::Translate(const TVector& delta) {
    for (CPathNode* n : nodes)
        n->position += delta;
    box.Translate(delta);
}

namespace {

// Starts a new query by advancing the epoch, which lifts every earlier exclusion without visiting
// the records, and then stamps the excluded ones. Nodes and edges share the counter, so a node
// query also ends the exclusions of an earlier edge query. Indices out of range are skipped, and a
// null list excludes nothing.
template <typename Record>
std::uint32_t StampExcluded(std::uint32_t& epoch, const std::vector<Record*>& records, const PathIndexList* excluded) {
    ++epoch;
    if (excluded)
        for (std::uint32_t i : *excluded)
            if (i < records.size())
                records[i]->stamp = epoch;
    return epoch;
}

// Calls visit(k, d2) in index order for every edge a query looks at, with the squared distance
// from p to its segment: removed and excluded edges are left out.
template <typename Visit>
void ScanEdges(const C3DPath& g, const TVector& p, Visit visit) {
    const std::size_t nodeCount = g.nodes.size();
    for (std::size_t k = 0; k < g.edges.size(); ++k) {
        const CPathEdge* e = g.edges[k];
        if (e->IsRemoved() || e->stamp == g.epoch || e->from >= nodeCount || e->to >= nodeCount)
            continue;
        TVector q;
        ClosestPointOnSegment(q, g.nodes[e->from]->position, g.nodes[e->to]->position, p);
        visit(static_cast<std::uint32_t>(k), q.DistanceSquared(p));
    }
}

// Calls visit(i, d) in index order for every node a query looks at, with its offset d from p:
// nodes without an outgoing edge and excluded nodes are left out.
template <typename Visit>
void ScanNodes(const C3DPath& g, const TVector& p, Visit visit) {
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const CPathNode* n = g.nodes[i];
        if (n->firstEdge < 0 || n->stamp == g.epoch)
            continue;
        visit(static_cast<std::uint32_t>(i), n->position - p);
    }
}

} // namespace

std::uint32_t C3DPath::BeginNodeQuery(const PathIndexList* excluded) {
    return StampExcluded(epoch, nodes, excluded);
}

std::uint32_t C3DPath::BeginEdgeQuery(const PathIndexList* excluded) {
    return StampExcluded(epoch, edges, excluded);
}

// Returns kPathNone when no edge qualifies. The comparison is strict, so on equal distance the
// lowest index wins; of two twins, which cover the same segment, that is normally the older one.
std::uint32_t C3DPath::FindClosestEdge(const TVector& p, const PathIndexList* excluded) {
    BeginEdgeQuery(excluded);
    float best = FLT_MAX;
    std::uint32_t result = kPathNone;
    ScanEdges(*this, p, [&](std::uint32_t k, float d2) {
        if (d2 < best) {
            best = d2;
            result = k;
        }
    });
    return result;
}

// Collects edges strictly closer than r, comparing squared distances to avoid a square root. The
// exclusions are stamped before out is cleared, so one list may serve as both excluded and out.
void C3DPath::FindEdgesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded) {
    BeginEdgeQuery(excluded);
    if (!out)
        return;
    out->clear();
    const float r2 = r * r;
    ScanEdges(*this, p, [&](std::uint32_t k, float d2) {
        if (d2 < r2)
            out->push_back(k);
    });
}

// Returns kPathNone if no node lies closer than kClosestNodeLimit. On equal distance the node
// found first is kept.
std::uint32_t C3DPath::FindClosestNode(const TVector& p, const PathIndexList* excluded) {
    BeginNodeQuery(excluded);
    float best = kClosestNodeLimit;
    std::uint32_t result = kPathNone;
    ScanNodes(*this, p, [&](std::uint32_t i, const TVector& d) {
        // best is a plain distance, not a squared one, so it can also bound each axis. Once a node
        // 3 units away is found, one that is 4 away along x is dropped without computing its
        // distance.
        if (std::fabs(d.x) < best && std::fabs(d.y) < best) {
            float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
            if (d2 < best * best) {
                best = std::sqrt(d2);
                result = i;
            }
        }
    });
    return result;
}

// Unlike the edge search, this includes nodes exactly r away, so a radius of 0 still finds a node
// lying on p.
void C3DPath::FindNodesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded) {
    BeginNodeQuery(excluded);
    if (!out)
        return;
    out->clear();
    ScanNodes(*this, p, [&](std::uint32_t i, const TVector& d) {
        if (std::fabs(d.x) <= r && std::fabs(d.y) <= r && d.x * d.x + d.y * d.y + d.z * d.z <= r * r)
            out->push_back(i);
    });
}

// Appends the image to out, keeping what is there, and gives the graph a new guid on each call.
// The order is header, nodes, edges, names, which LoadFromBuffer depends on. Two nodes, two edges
// and the name "a" take 36 + 2 * 16 + 2 * 32 + 2 = 134 bytes.
void C3DPath::SaveToBuffer(std::vector<std::uint8_t>& out) {
    fileVersion = kFileVersion;
    guid = NewGuid();
    ByteWriter w;
    w.U32(fileVersion);
    w.U32(headerWord);
    w.U32(GetNodeCount());
    w.U32(GetEdgeCount());
    w.U32(GetNameCount());
    w.Bytes(guid.data(), guid.size());
    for (const CPathNode* n : nodes) {
        w.I32(n->firstEdge);
        w.F32(n->position.x);
        w.F32(n->position.y);
        w.F32(n->position.z);
    }
    // Removed edges are written too, because the links are array positions and leaving a record
    // out would shift those after it.
    for (const CPathEdge* e : edges) {
        w.U32(0);
        w.U32(e->from);
        w.U32(e->to);
        w.U32(e->twin);
        w.U32(e->next);
        w.U32(e->previous);
        w.U32(e->nameIndex);
        w.F32(e->cost);
    }
    for (const char* s : names)
        w.Bytes(s, std::strlen(s) + 1);
    out.insert(out.end(), w.Buffer().begin(), w.Buffer().end());
}

namespace {

// Holds the node fields common to both image versions, so the checks and the append step need not
// know which version was read.
struct ImageNode {
    std::int32_t firstEdge;
    TVector position;
};

bool Reject(const char* why) {
    DebugPrintf("C3DPath: graph image rejected: %s.\n", why);
    return false;
}

} // namespace

// Reads an image in the current or the old version and appends it to the graph. Until all checks
// pass, only local arrays are filled, so a rejected image leaves the graph as it was. To end up
// with just the image's contents, call it on an empty graph.
bool C3DPath::LoadFromBuffer(const std::uint8_t* data, std::size_t length) {
    if (!data || length < 4)
        return Reject("too short");
    ByteReader r(data, length);
    const std::uint32_t version = r.U32();
    if (version != kFileVersion && version != kOldFileVersion) {
        DebugPrintf("C3DPath: graph image of version %u is not read.\n", version);
        return false;
    }
    if (length < kHeaderSize)
        return Reject("header too short");
    const std::uint32_t word = r.U32();
    // The counts are widened to 64 bits so that the size computed from them cannot wrap: even
    // 4294967295 records of a few dozen bytes fit easily. The vectors below are allocated only
    // after the counts have been held against the real length.
    const std::uint64_t n = r.U32(), e = r.U32(), s = r.U32();
    std::array<std::uint8_t, 16> imageGuid{};
    r.Bytes(imageGuid.data(), imageGuid.size());
    const std::uint64_t nodeSize = version == kFileVersion ? kNodeRecordSize : kOldNodeRecordSize;
    const std::uint64_t records = kHeaderSize + n * nodeSize + e * kEdgeRecordSize;
    if (records > length)
        return Reject("records past the end");
    // Every name takes at least its NUL.
    if (s > length - records)
        return Reject("names past the end");

    std::vector<ImageNode> imageNodes(n);
    for (ImageNode& node : imageNodes) {
        const std::size_t at = r.Position();
        if (version == kFileVersion) {
            node.firstEdge = r.I32();
            node.position.x = r.F32();
            node.position.y = r.F32();
            node.position.z = r.F32();
        } else {
            r.Skip(8);
            node.firstEdge = r.I32();
            r.Skip(20);
            node.position.x = r.F32();
            node.position.y = r.F32();
            node.position.z = r.F32();
        }
        // The next record starts nodeSize bytes after this one, however many of its bytes were
        // read above.
        r.Seek(at + nodeSize);
    }
    std::vector<CPathEdge> imageEdges(e);
    for (CPathEdge& edge : imageEdges) {
        // The first word of an edge record carries nothing the graph uses; it is read only to step
        // over it.
        r.U32();
        edge.from = r.U32();
        edge.to = r.U32();
        edge.twin = r.U32();
        edge.next = r.U32();
        edge.previous = r.U32();
        edge.nameIndex = r.U32();
        edge.cost = r.F32();
    }
    std::vector<std::pair<const char*, std::size_t>> imageNames;
    imageNames.reserve(s);
    std::size_t at = r.Position();
    for (std::uint64_t i = 0; i < s; ++i) {
        const void* nul = at < length ? std::memchr(data + at, 0, length - at) : nullptr;
        if (!nul)
            return Reject("a name without its end");
        std::size_t len = static_cast<const std::uint8_t*>(nul) - (data + at);
        imageNames.emplace_back(reinterpret_cast<const char*>(data + at), len);
        at += len + 1;
    }
    if (!r.Ok())
        return Reject("records past the end");

    // Indices and links.
    std::uint64_t live = 0;
    for (std::uint64_t k = 0; k < e; ++k) {
        const CPathEdge& edge = imageEdges[k];
        // A removed edge keeps its name and cost, and is saved with them.
        if (edge.nameIndex != kPathNone && edge.nameIndex >= s)
            return Reject("an edge names no name");
        if (!std::isfinite(edge.cost))
            return Reject("an edge cost is not finite");
        if (edge.from == kPathNone) {
            if (edge.to != kPathNone || edge.twin != kPathNone || edge.next != kPathNone || edge.previous != kPathNone)
                return Reject("a half-removed edge");
            continue;
        }
        ++live;
        if (edge.from >= n || edge.to >= n)
            return Reject("an edge names no node");
        if (edge.next >= e || edge.previous >= e || (edge.twin != kPathNone && edge.twin >= e))
            return Reject("an edge names no edge");
        // Requiring next and previous to undo each other means no two live edges share a
        // successor, so the links form closed rings. It also keeps removed edges out of them,
        // since their links are all kPathNone.
        if (imageEdges[edge.next].previous != k || imageEdges[edge.previous].next != k)
            return Reject("next and previous disagree");
        if (imageEdges[edge.next].from != edge.from)
            return Reject("a ring leaves its node");
        if (edge.twin != kPathNone && imageEdges[edge.twin].twin != k)
            return Reject("twins do not pair");
    }
    std::uint64_t onRings = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const ImageNode& node = imageNodes[i];
        if (!node.position.IsFinite())
            return Reject("a position is not finite");
        if (node.firstEdge == -1)
            continue;
        const std::uint32_t first = static_cast<std::uint32_t>(node.firstEdge);
        if (first >= e || imageEdges[first].from != i)
            return Reject("a node's first edge is not its own");
        std::uint32_t k = first;
        std::uint64_t steps = 0;
        do {
            if (++steps > e)
                return Reject("a ring does not close");
            k = imageEdges[k].next;
        } while (k != first);
        // Rings of different nodes cannot overlap, so their lengths add up to the live edges only
        // if each edge is reachable from its node. If two edges of one node each link to
        // themselves, firstEdge reaches one of them: the sum is 1 against 2 live edges, and the
        // image is rejected.
        onRings += steps;
    }
    if (onRings != live)
        return Reject("an edge is on no ring");

    // Records are appended after what the graph holds, their links moved along with them.
    const std::uint32_t nodeBase = GetNodeCount(), edgeBase = GetEdgeCount(), nameBase = GetNameCount();
    auto shift = [](std::uint32_t index, std::uint32_t base) { return index == kPathNone ? index : index + base; };
    ownsRecords = true;
    fileVersion = version;
    headerWord = word;
    guid = imageGuid;
    for (const ImageNode& node : imageNodes) {
        if (nodes.empty())
            box = TBox(node.position, node.position);
        else
            box.ExtendByPoint(node.position);
        CPathNode* pn = new CPathNode;
        pn->firstEdge = node.firstEdge < 0 ? -1 : static_cast<std::int32_t>(node.firstEdge + edgeBase);
        pn->position = node.position;
        nodes.push_back(pn);
    }
    for (const CPathEdge& edge : imageEdges) {
        CPathEdge* pe = NewEdge();
        pe->stamp = 0;
        pe->from = shift(edge.from, nodeBase);
        pe->to = shift(edge.to, nodeBase);
        pe->twin = shift(edge.twin, edgeBase);
        pe->next = shift(edge.next, edgeBase);
        pe->previous = shift(edge.previous, edgeBase);
        pe->nameIndex = shift(edge.nameIndex, nameBase);
        pe->cost = edge.cost;
        edges.push_back(pe);
    }
    // Names are appended even if the graph already holds equal ones, because the edges were
    // shifted by nameBase on the assumption that no entry is left out.
    for (const auto& [text, len] : imageNames) {
        char* copy = new char[len + 1];
        std::memcpy(copy, text, len);
        copy[len] = '\0';
        names.push_back(copy);
    }
    return true;
}

// Writes the image in one atomic replacement and reports a failed step by name. The graph keeps
// the guid made by SaveToBuffer even if the write fails.
bool C3DPath::SaveToFile(std::string_view gamePath) {
    std::vector<std::uint8_t> image;
    SaveToBuffer(image);
    platform::FileFailure failure;
    if (!platform::WriteFileAtomic(gamePath, image.data(), image.size(), &failure)) {
        DebugPrintf("C3DPath: could not write '%.*s' (%s failed).\n", static_cast<int>(gamePath.size()),
                    gamePath.data(), platform::FileStepName(failure.step));
        return false;
    }
    return true;
}

// Like LoadFromBuffer, this adds to what the graph already holds. Returns false if the file cannot
// be read or its image is rejected.
bool C3DPath::LoadFromFile(std::string_view gamePath) {
    std::optional<std::vector<std::uint8_t>> image = platform::ReadWholeFile(gamePath);
    if (!image) {
        DebugPrintf("C3DPath: could not read '%.*s'.\n", static_cast<int>(gamePath.size()), gamePath.data());
        return false;
    }
    return LoadFromBuffer(image->data(), image->size());
}

void C3DPath::Render(CSceneRendererInterface* renderer) {
    DebugRender(renderer);
}

// One flag for the whole process, so switching the display affects every graph.
bool& C3DPath::DebugShowFlag() {
    static bool show = false;
    return show;
}

void C3DPath::DebugRender(CSceneRendererInterface* renderer) {
    if (!EngineDiagnosticsFlag)
        return;
    // The key is handled before the renderer is tested, so the display can be switched even when
    // there is nothing to draw with.
    if (platform::GlobalKeyState().TakePressed('P'))
        DebugShowFlag() = !DebugShowFlag();
    if (!DebugShowFlag() || !renderer)
        return;

    TColor yellow, green, red;
    SetColorBGRA(yellow, 255, 255, 0, 255);
    SetColorBGRA(green, 0, 255, 0, 255);
    SetColorBGRA(red, 255, 0, 0, 255);
    for (const CPathEdge* e : edges) {
        if (e->IsRemoved() || e->from >= nodes.size() || e->to >= nodes.size())
            continue;
        const CPathNode* from = nodes[e->from];
        // An edge is yellow when its start node carries the stamp of the last search. A
        // lastSearchEpoch of 0 means no search, and the test for it keeps nodes with stamp 0 from
        // being marked.
        bool searched = lastSearchEpoch != 0 && from->stamp == lastSearchEpoch;
        renderer->DrawLine(from->position, nodes[e->to]->position, searched ? yellow : green);
    }

    const CViewParameters* camera = renderer->GetCamera();
    if (!camera)
        return;
    // Spheres are drawn only for nodes in a box around the camera, which limits their number in a
    // large graph. Nodes without outgoing edges are left out, as in the node queries.
    TBox near;
    near.SetFromCenter(camera->orientation.position, 10.0f);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const CPathNode* n = nodes[i];
        const TVector& p = n->position;
        if (n->firstEdge < 0 || p.x < near.min.x || p.x > near.max.x || p.y < near.min.y || p.y > near.max.y ||
            p.z < near.min.z || p.z > near.max.z)
            continue;
        TColor colour = static_cast<std::int32_t>(i) == highlightedNode ? red : ComponentColor(n->componentId);
        DebugDrawSphere(renderer, p, 0.5f, colour);
    }
}

// Compares addresses only and never reads through node, so a null or foreign pointer just gives
// kPathNone. The search is linear in the number of nodes.
std::uint32_t C3DPath::IndexOfNode(const CGraphNode* node) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i] == node)
            return static_cast<std::uint32_t>(i);
    }
    return kPathNone;
}

// The GUID's fields are stored as the system keeps them (Data1, Data2, Data3 little-endian,
// then Data4), so the version nibble is the high one of byte 7.
std::array<std::uint8_t, 16> C3DPath::NewGuid() {
    std::random_device source;
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < out.size(); i += 4) {
        std::uint32_t v = source();
        for (std::size_t j = 0; j < 4; ++j)
            out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    // Sets the version to 4, random, and the next line sets the two variant bits to binary 10. A
    // random 0xAB in byte 7 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    out[7] = static_cast<std::uint8_t>((out[7] & 0x0F) | 0x40);
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
    return out;
}

// The same colours as the shared generator seeded with the id would give, from a generator of
// its own, so the sequence network games share is never touched.
TColor C3DPath::ComponentColor(std::uint32_t componentId) {
    std::uint32_t state = componentId;
    auto next = [&state]() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    };
    TColor c;
    // The order of the three draws is part of the result: blue, green, then red. Id 0 draws 38,
    // 7719 and 21238, which scale to b = 0, g = 60 and r = 165.
    c.b = static_cast<std::uint8_t>((next() * 256) / 32767);
    c.g = static_cast<std::uint8_t>((next() * 256) / 32767);
    c.r = static_cast<std::uint8_t>((next() * 256) / 32767);
    c.a = 255;
    return c;
}
