/*
 * Turns triangle index lists into tables that lead from a face to its neighbours and around a
 * vertex. Half-edge i belongs to corner i % 3 of face i / 3 and runs from that corner's vertex to
 * the next corner's; the two halves of an edge find each other in a hash map keyed by the
 * unordered vertex pair. The mesh class first tries a single pass that accepts only edges used at
 * most once in each direction. If that fails, it gives conflicting faces new vertices and pairs
 * again by the tolerant route. The ring walks and neighbour queries then only follow the stored
 * indices.
 */
#include "engine/mesh/mesh_connectivity.h"

#include "engine/core/debug.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kPrimes[28] = {53u,        97u,         193u,        389u,       769u,       1543u,
                                       3079u,      6151u,       12289u,      24593u,     49157u,     98317u,
                                       196613u,    393241u,     786433u,     1572869u,   3145739u,   6291469u,
                                       12582917u,  25165843u,   50331653u,   100663319u, 201326611u, 402653189u,
                                       805306457u, 1610612741u, 3221225473u, 4294967291u};

// Undirected edge key -> u32, open addressing over a prime number of slots (at least 100), at
// least one more than the half-edges it may hold, so the usual mesh (most edges shared) keeps it
// under half full.
template <typename Key>
class EdgeMap {
public:
    // The spare slot matters: the search in FindOrInsert ends only at the key or at an empty slot.
    // The table takes the first prime that is large enough, so 300 half-edges ask for 301 slots
    // and get 389.
    explicit EdgeMap(std::size_t entries) {
        const std::uint64_t want = std::max<std::uint64_t>(100, static_cast<std::uint64_t>(entries) + 1);
        std::uint64_t size = kPrimes[27];
        for (std::uint32_t p : kPrimes)
            if (p >= want) {
                size = p;
                break;
            }
        m_slots.assign(size, Slot{kEmpty, 0});
        m_size = static_cast<std::uint32_t>(size);
        // This is 2^64 / size rounded up, the multiplier that Reduce needs for 32-bit keys.
        m_magic = ~std::uint64_t{0} / m_size + 1;
    }

    // The slot's value, inserting value when the key is new; inserted tells which. The search
    // starts at the edge's home (EdgeHome).
    std::uint32_t& FindOrInsert(Key key, Key home, std::uint32_t value, bool& inserted) {
        // Linear probing from the home slot, wrapping at the end. Different edges may share a
        // home, so the full key decides a match. The table never grows after construction, which
        // keeps the returned reference valid for the caller to write through.
        std::uint32_t i = Reduce(home);
        while (m_slots[i].key != kEmpty && m_slots[i].key != key)
            i = i + 1 == m_size ? 0 : i + 1;
        Slot& slot = m_slots[i];
        inserted = slot.key == kEmpty;
        if (inserted) {
            slot.key = key;
            slot.value = value;
        }
        return slot.value;
    }

private:
    // key mod size; for 32-bit keys by a multiply (Lemire's reduction) instead of a division.
    std::uint32_t Reduce(Key key) const {
        if constexpr (sizeof(Key) == 4) {
            // The wrapped product holds the fractional part of key / size, scaled by 2^64;
            // multiplying by size and keeping the top half gives the remainder. For key 400 and
            // size 193 the fraction is 14/193, so the result is 14.
            const std::uint64_t low = m_magic * key;
            return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * m_size) >> 64);
        } else {
            return static_cast<std::uint32_t>(key % m_size);
        }
    }

    // Marks a free slot, so no real key may equal it. With 65535 vertices the largest 32-bit key
    // is 65535 * 65534 + 65534 = 4294836224, still below 4294967295.
    static constexpr Key kEmpty = std::numeric_limits<Key>::max();
    struct Slot {
        Key key;
        std::uint32_t value;
    };
    std::vector<Slot> m_slots;
    std::uint32_t m_size = 0;
    std::uint64_t m_magic = 0;
};

// Faces of 16-bit indices over at most 65535 vertices: V x min + max stays below the empty key.
using SmallEdgeMap = EdgeMap<std::uint32_t>;
using LargeEdgeMap = EdgeMap<std::uint64_t>;

// Both directions of an edge give the same key: with 10 vertices, 3 to 7 and 7 to 3 both give 37.
// Keys are unique only while both ends are below vertexCount.
std::uint64_t EdgeKey(std::uint64_t vertexCount, std::uint64_t a, std::uint64_t b) {
    return a < b ? vertexCount * a + b : vertexCount * b + a;
}

// Where an edge's search starts: faces that follow each other use nearby vertices, and this
// puts their edges in nearby slots (the key itself would scatter them by multiples of V).
std::uint64_t EdgeHome(std::uint64_t a, std::uint64_t b) {
    return a < b ? 7 * a + b : 7 * b + a;
}

// Keeps the warnings printable when a face names a vertex that has no stored position.
TVector PositionOr0(std::span<const TVector> positions, std::uint32_t v) {
    return v < positions.size() ? positions[v] : TVector(0, 0, 0);
}

} // namespace

// Rewrites faces in place so that no edge is used twice in one direction or more than twice, as
// far as 16-bit indices allow. The result counts the vertices to add, two per detached edge. The
// caller must append them in the order of sources: entry k names the vertex that new vertex
// vertexCount + k copies.
std::uint32_t FindConflictingEdges(std::span<std::uint16_t> faces, std::uint32_t vertexCount,
                                   std::span<const TVector> positions, std::vector<std::uint32_t>& sources) {
    const std::uint64_t v = vertexCount;
    const std::size_t faceCount = faces.size() / 3;
    LargeEdgeMap map(faces.size());
    // Each edge remembers the vertex its one use so far started from (which tells the direction,
    // as the key already names both ends), or that it is complete.
    constexpr std::uint32_t kComplete = 0xFFFFFFFFu;
    for (std::size_t f = 0; f < faceCount; ++f) {
        std::uint16_t* corner = &faces[3 * f];
        for (int c = 0; c < 3; ++c) {
            std::uint32_t a = corner[c], b = corner[(c + 1) % 3];
            bool inserted = false;
            std::uint32_t& value = map.FindOrInsert(EdgeKey(v, a, b), EdgeHome(a, b), a, inserted);
            if (inserted)
                continue;
            // The stored start equals this half-edge's end, so the two run opposite ways and make
            // a proper pair. The same start, or an edge already complete, falls through to the
            // detaching below. kComplete cannot be mistaken for b, which is a 16-bit index.
            if (value == b) {
                value = kComplete;
                continue;
            }
            std::uint64_t n = sources.size();
            TVector pa = PositionOr0(positions, a), pb = PositionOr0(positions, b);
            // Two more vertices must keep the total within 65535: a total of 65533 can still grow,
            // 65534 cannot.
            if (v + n + 2 > 0xFFFF) {
                // Faces hold 16-bit vertex indices and the mesh stays below 65536 vertices: the
                // face stays joined and pairs as it can.
                DebugPrintf("Connectivity Warning: no vertex left to detach edge (%f,%f,%f) (%f,%f,%f)\n", pa.x, pa.y,
                            pa.z, pb.x, pb.y, pb.z);
                break;
            }
            // With 100 vertices and no sources yet, the edge's corners become 100 and 101.
            corner[c] = static_cast<std::uint16_t>(v + n);
            corner[(c + 1) % 3] = static_cast<std::uint16_t>(v + n + 1);
            sources.push_back(a);
            sources.push_back(b);
            DebugPrintf("Connectivity Warning on Edge! (%f,%f,%f) (%f,%f,%f)\n", pa.x, pa.y, pa.z, pb.x, pb.y, pb.z);
            // Two of the three corners are now new, so each edge of this face has an end that no
            // other face uses. The remaining corners cannot conflict and need no entry in the map.
            break;
        }
    }
    return static_cast<std::uint32_t>(sources.size());
}

namespace {

// The half-edge of corner c of face f, from vertex a to b, standing for its edge and unpaired.
HalfEdge CornerHalfEdge(std::uint32_t f, std::uint32_t c, std::uint32_t a, std::uint32_t b) {
    HalfEdge h;
    h.from = a;
    h.to = b;
    h.face = f;
    h.next = 3 * f + (c + 1) % 3;
    h.previous = 3 * f + (c + 2) % 3;
    h.primary = 1;
    return h;
}

} // namespace

// Pairs half-edges by vertex pair alone, without comparing their directions, so conflicts should
// be split beforehand. Both tables are cleared before the indices are checked, so a false return
// leaves them empty. Trailing indices that do not fill a triangle are ignored.
bool BuildHalfEdges(std::span<const std::uint16_t> faces, std::uint32_t vertexCount, std::vector<HalfEdge>& halfEdges,
                    std::vector<std::uint32_t>& firstHalfEdges) {
    halfEdges.clear();
    firstHalfEdges.clear();
    const std::uint32_t count = static_cast<std::uint32_t>(faces.size() / 3 * 3);
    for (std::uint32_t i = 0; i < count; ++i)
        if (faces[i] >= vertexCount) {
            DebugPrintf("Mesh face %u names vertex %u of %u\n", i / 3, faces[i], vertexCount);
            return false;
        }
    halfEdges.assign(count, HalfEdge{});
    firstHalfEdges.assign(vertexCount, kNoHalfEdge);
    LargeEdgeMap map(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t f = i / 3, c = i % 3;
        std::uint32_t a = faces[i], b = faces[3 * f + (c + 1) % 3];
        HalfEdge& h = halfEdges[i];
        h = CornerHalfEdge(f, c, a, b);
        // The last half-edge to leave a vertex wins; a vertex that no face uses keeps kNoHalfEdge.
        firstHalfEdges[a] = i;
        bool inserted = false;
        // The key stays with the first half-edge: a third face on the edge pairs with it again.
        std::uint32_t j = map.FindOrInsert(EdgeKey(vertexCount, a, b), EdgeHome(a, b), i, inserted);
        if (inserted)
            continue;
        HalfEdge& other = halfEdges[j];
        if (h.twin != kNoHalfEdge || other.twin != kNoHalfEdge)
            DebugPrintf("Malformed Mesh around face number %d!\n", static_cast<int>(f));
        // Should half-edges 0, 5 and 9 share an edge, 0 and 5 pair first, then 9 and 0 name each
        // other while 5 still names 0. Twin links are therefore mutual only where an edge has at
        // most two uses.
        h.twin = j;
        other.twin = i;
        // The later half of a pair stays primary, so a walk over primary half-edges meets a shared
        // edge once. An unpaired half-edge stays primary too.
        other.primary = 0;
    }
    return true;
}

namespace {

// The common case in one pass: faces that need no detaching pair exactly as BuildHalfEdges pairs
// them after an empty split. False at the first conflicting edge or missing vertex (the tables
// are then to be built the long way).
bool BuildHalfEdgesOfCleanFaces(std::span<const std::uint16_t> faces, std::uint32_t vertexCount,
                                std::vector<HalfEdge>& halfEdges, std::vector<std::uint32_t>& firstHalfEdges) {
    constexpr std::uint32_t kComplete = 0x80000000u;
    const std::uint32_t count = static_cast<std::uint32_t>(faces.size() / 3 * 3);
    // The top bit of a map value serves as the completed flag, so half-edge numbers must stay
    // below it, and the 32-bit keys need the vertex limit.
    if (count >= kComplete || vertexCount > 0xFFFF)
        return false;
    halfEdges.assign(count, HalfEdge{});
    firstHalfEdges.assign(vertexCount, kNoHalfEdge);
    SmallEdgeMap map(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t f = i / 3, c = i % 3;
        const std::uint32_t a = faces[i], b = faces[3 * f + (c + 1) % 3];
        // On this and the later failure the tables are left partly filled; BuildHalfEdges clears
        // them before it starts over.
        if (a >= vertexCount || b >= vertexCount)
            return false;
        HalfEdge& h = halfEdges[i];
        h = CornerHalfEdge(f, c, a, b);
        firstHalfEdges[a] = i;
        bool inserted = false;
        std::uint32_t& value = map.FindOrInsert(static_cast<std::uint32_t>(EdgeKey(vertexCount, a, b)),
                                                static_cast<std::uint32_t>(EdgeHome(a, b)), i, inserted);
        if (inserted)
            continue;
        const std::uint32_t j = value;
        // The first half must start where this one ends. If half-edge 4 runs from 2 to 5,
        // half-edge 9 from 5 to 2 passes and the value becomes 0x80000004; a third use then meets
        // the flag and fails.
        if ((j & kComplete) || faces[j] != b)
            return false;
        value = j | kComplete;
        h.twin = j;
        halfEdges[j].twin = i;
        halfEdges[j].primary = 0;
    }
    return true;
}

} // namespace

void ComputeFaceNormals(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                        std::span<TVector> out) {
    // Writes no further than the shorter of the two spans, so a caller's buffer may be smaller
    // than the face list.
    std::size_t count = std::min(faces.size() / 3, out.size());
    for (std::size_t f = 0; f < count; ++f) {
        std::uint32_t i0 = faces[3 * f], i1 = faces[3 * f + 1], i2 = faces[3 * f + 2];
        // A face with a missing position still gets an entry, a zero normal, so that later entries
        // stay matched to their faces.
        if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) {
            out[f] = TVector(0, 0, 0);
            continue;
        }
        // The order of the operands decides which side of the face the normal points to; swapping
        // them flips every normal. A face without area has length 0 and keeps its zero vector
        // instead of being divided by it.
        TVector n;
        (positions[i2] - positions[i0]).Cross(positions[i1] - positions[i0], n);
        float length = n.Length();
        if (length != 0.0f)
            n *= 1.0f / length;
        out[f] = n;
    }
}

// The half-edge before h in its face ends at the vertex h leaves, so its twin leaves that same
// vertex in the neighbouring face. For h from 0 to 1 in face (0, 1, 2), previous runs 2 to 0 and
// the result 0 to 2. Null means the walk met a border.
const HalfEdge* NextAroundVertex(std::span<const HalfEdge> halfEdges, const HalfEdge* h) {
    if (!h || h->previous >= halfEdges.size())
        return nullptr;
    std::uint32_t twin = halfEdges[h->previous].twin;
    return twin < halfEdges.size() ? &halfEdges[twin] : nullptr;
}

// The opposite step: the twin of h arrives at the vertex, and the half-edge after it leaves again.
const HalfEdge* PrevAroundVertex(std::span<const HalfEdge> halfEdges, const HalfEdge* h) {
    if (!h || h->twin >= halfEdges.size())
        return nullptr;
    std::uint32_t next = halfEdges[h->twin].next;
    return next < halfEdges.size() ? &halfEdges[next] : nullptr;
}

// Appends the half-edges that leave start's vertex, one per face of the fan, without clearing out
// first. In an open fan the order is start, then the faces one way up to the border, then those on
// the other side of start, so neighbours in the list need not be neighbours in the mesh.
void CollectVertexRing(std::span<const HalfEdge> halfEdges, std::vector<const HalfEdge*>& out, const HalfEdge* start) {
    if (!start)
        return;
    out.push_back(start);
    // A malformed fan (an edge paired more than twice) may circle without meeting start again:
    // no walk takes more steps than there are half-edges.
    std::size_t budget = halfEdges.size();
    const HalfEdge* h = NextAroundVertex(halfEdges, start);
    while (h && h != start && budget-- > 0) {
        out.push_back(h);
        h = NextAroundVertex(halfEdges, h);
    }
    // A non-null h means the circle closed or the budget ran out; walking back would only add the
    // same half-edges again. Null means a border, with faces possibly left on start's other side.
    if (h)
        return;
    budget = halfEdges.size();
    h = PrevAroundVertex(halfEdges, start);
    while (h && h != start && budget-- > 0) {
        out.push_back(h);
        h = PrevAroundVertex(halfEdges, h);
    }
}

void TriangleMeshBase::Reset() {
    version = faceCount = vertexCount = 0;
    positions.clear();
    faceNormals.clear();
    faces.clear();
    halfEdges.clear();
    firstHalfEdges.clear();
    m_hasAdjacency = m_cleanAdjacency = false;
    sphereCentre = TVector(0, 0, 0);
    box = TBox(TVector(0, 0, 0), TVector(0, 0, 0));
    radius = boundingRadius = 0.0f;
}

// Only the arrays and the adjacency go; the counts and bounds keep their values. While faceCount
// is not zero, BuildAdjacency then fails its size check instead of reading missing faces.
void TriangleMeshBase::FreeArrays() {
    faceNormals = {};
    positions = {};
    faces = {};
    FreeAdjacency();
}

void TriangleMeshBase::FreeAdjacency() {
    halfEdges = {};
    firstHalfEdges = {};
    // The flags must fall together with the tables, since BuildAdjacency returns early while
    // m_hasAdjacency is set.
    m_hasAdjacency = m_cleanAdjacency = false;
}

// A caller's buffer must have room for faceCount normals; with null the result goes into the
// mesh's own array. If fewer corners are stored than faceCount claims, the faces beyond them are
// not computed, and in the own array they stay zero.
void TriangleMeshBase::ComputeFaceNormals(TVector* out) {
    std::span<const std::uint16_t> faceSpan(faces.data(),
                                            std::min<std::size_t>(faces.size(), 3 * std::size_t{faceCount}));
    if (!out) {
        faceNormals.assign(faceCount, TVector(0, 0, 0));
        out = faceNormals.data();
    }
    ::ComputeFaceNormals(faceSpan, positions, std::span<TVector>(out, faceCount));
}

// Changes the face corners but neither positions nor vertexCount, so the new indices point past
// the vertices until SplitConflictingEdges appends the copies.
std::uint32_t TriangleMeshBase::FindConflictingEdges(std::vector<std::uint32_t>& sources) {
    std::span<std::uint16_t> faceSpan(faces.data(), std::min<std::size_t>(faces.size(), 3 * std::size_t{faceCount}));
    return ::FindConflictingEdges(faceSpan, vertexCount, positions, sources);
}

void TriangleMeshBase::SplitConflictingEdges() {
    std::vector<std::uint32_t> sources;
    if (FindConflictingEdges(sources) == 0)
        return;
    // Positions must number exactly vertexCount before anything is appended, or the copies would
    // not land on the indices the faces already use.
    positions.resize(vertexCount);
    positions.reserve(vertexCount + sources.size());
    for (std::uint32_t s : sources)
        positions.push_back(s < vertexCount ? positions[s] : TVector(0, 0, 0));
    // Raised only after the loop, which tests each source against the old count.
    vertexCount += static_cast<std::uint32_t>(sources.size());
}

// Builds once and then returns at once until the adjacency is freed. The slow route may change
// faces, positions and vertexCount, so indices or counts a caller took earlier may no longer match
// the mesh.
bool TriangleMeshBase::BuildAdjacency() {
    if (m_hasAdjacency)
        return true;
    if (faces.size() < 3 * std::size_t{faceCount}) {
        DebugPrintf("Mesh holds %zu face corners for %u faces\n", faces.size(), faceCount);
        return false;
    }
    std::span<const std::uint16_t> cleanSpan(faces.data(), 3 * std::size_t{faceCount});
    if (BuildHalfEdgesOfCleanFaces(cleanSpan, vertexCount, halfEdges, firstHalfEdges)) {
        m_hasAdjacency = m_cleanAdjacency = true;
        return true;
    }
    SplitConflictingEdges();
    std::span<const std::uint16_t> faceSpan(faces.data(), 3 * std::size_t{faceCount});
    m_hasAdjacency = BuildHalfEdges(faceSpan, vertexCount, halfEdges, firstHalfEdges);
    return m_hasAdjacency;
}

// Gives kNoFace for a border edge, where the half-edge has no twin.
std::uint32_t TriangleMeshBase::GetNeighbourFace(std::uint32_t face, std::uint32_t corner) const {
    const HalfEdge* h = GetCornerHalfEdge(face, corner);
    const HalfEdge* twin = h ? GetHalfEdge(h->twin) : nullptr;
    return twin ? twin->face : kNoFace;
}

const HalfEdge* TriangleMeshBase::GetVertexHalfEdge(std::uint32_t vertex) const {
    return vertex < firstHalfEdges.size() ? GetHalfEdge(firstHalfEdges[vertex]) : nullptr;
}

void MeshEdgeConnectivity::Free() {
    // Edges first: their user data goes before that of the records they point at.
    std::vector<MeshEdgeRecord>().swap(edges);
    std::vector<MeshVertexRecord>().swap(vertices);
    std::vector<MeshFaceRecord>().swap(faceRecords);
    vertexCount = halfEdgeCount = faceCount = 0;
}

// Builds the pointer-linked variant from 32-bit indices, pairing by vertex pair without splitting
// conflicts. A face naming a missing vertex yields conn emptied, not null, so callers must look at
// the counts to notice failure. Null positions give vertices at the origin.
MeshEdgeConnectivity* BuildMeshEdgeConnectivity(MeshEdgeConnectivity* conn, const TVector* positions,
                                                std::uint32_t vertexCount, const std::uint32_t* faces,
                                                std::uint32_t faceCount) {
    if (!conn)
        return nullptr;
    conn->Free();
    const std::size_t count = 3 * std::size_t{faceCount};
    for (std::size_t i = 0; i < count; ++i)
        if (faces[i] >= vertexCount) {
            DebugPrintf("Mesh face %zu names vertex %u of %u\n", i / 3, faces[i], vertexCount);
            return conn;
        }
    conn->vertexCount = vertexCount;
    conn->faceCount = faceCount;
    conn->halfEdgeCount = static_cast<std::uint32_t>(count);
    // All three arrays get their final size before any link is set: the records point into one
    // another, and a later resize could move them and leave those pointers dangling.
    conn->vertices.resize(vertexCount);
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        conn->vertices[v].position = positions ? positions[v] : TVector(0, 0, 0);
    conn->faceRecords.resize(faceCount);
    conn->edges.resize(count);
    LargeEdgeMap map(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t f = i / 3, c = i % 3;
        std::uint32_t a = faces[i], b = faces[3 * f + (c + 1) % 3];
        MeshEdgeRecord& e = conn->edges[i];
        if (c == 0)
            conn->faceRecords[f].firstEdge = &e;
        e.face = &conn->faceRecords[f];
        e.next = &conn->edges[3 * f + (c + 1) % 3];
        e.previous = &conn->edges[3 * f + (c + 2) % 3];
        e.from = &conn->vertices[a];
        e.to = &conn->vertices[b];
        bool inserted = false;
        std::uint32_t j =
            map.FindOrInsert(EdgeKey(vertexCount, a, b), EdgeHome(a, b), static_cast<std::uint32_t>(i), inserted);
        if (inserted)
            continue;
        MeshEdgeRecord& other = conn->edges[j];
        if (other.twin)
            DebugPrintf("Malformed Mesh around face number %d!\n", static_cast<int>(f));
        // As in BuildHalfEdges, a third use pairs with the first half-edge again and replaces its
        // twin.
        e.twin = &other;
        other.twin = &e;
    }
    return conn;
}
