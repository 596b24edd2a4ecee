#include "engine/mesh/face_groups.h"

#include "engine/core/debug.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

bool SameCornerData(const MeshFace::Corner& a, const MeshFace::Corner& b) {
    return a.uvIndex == b.uvIndex && a.normalIndex == b.normalIndex && a.word == b.word;
}

// Minimum over positions, answering "first position at or after from whose value is below v".
class MinTree {
public:
    explicit MinTree(std::span<const std::int32_t> values) {
        while (m_leaves < values.size())
            m_leaves *= 2;
        m_min.assign(2 * m_leaves, std::numeric_limits<std::int32_t>::max());
        std::copy(values.begin(), values.end(), m_min.begin() + static_cast<std::ptrdiff_t>(m_leaves));
        for (std::size_t n = m_leaves - 1; n > 0; --n)
            m_min[n] = std::min(m_min[2 * n], m_min[2 * n + 1]);
    }

    void Set(std::size_t position, std::int32_t value) {
        std::size_t n = m_leaves + position;
        m_min[n] = value;
        for (n /= 2; n > 0; n /= 2)
            m_min[n] = std::min(m_min[2 * n], m_min[2 * n + 1]);
    }

    std::size_t FirstBelow(std::size_t from, std::int32_t v) const { return Descend(1, 0, m_leaves, from, v); }

private:
    std::size_t Descend(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::int32_t v) const {
        if (hi <= from || m_min[node] >= v)
            return kNone;
        if (hi - lo == 1)
            return lo;
        std::size_t mid = (lo + hi) / 2;
        std::size_t found = Descend(2 * node, lo, mid, from, v);
        return found != kNone ? found : Descend(2 * node + 1, mid, hi, from, v);
    }

    std::size_t m_leaves = 1;
    std::vector<std::int32_t> m_min;
};

void ReportDamage(const char* fileName, std::size_t offset) {
    DebugPrintf("%s: damaged face-group block at offset %zu\n", fileName ? fileName : "(mesh)", offset);
}

} // namespace

std::vector<std::uint32_t> OrderGroupsByMaterial(std::span<const std::int32_t> materials) {
    const std::size_t count = materials.size();
    std::vector<std::uint32_t> order(count);
    std::vector<std::int32_t> value(materials.begin(), materials.end());
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    MinTree tree(value);
    std::vector<std::size_t> chain;
    // Pass i of the exchange sort swaps position i with each later position holding a smaller
    // value than position i holds at that moment: the strictly falling run of minima from i. The
    // group found last lands at i and every other one moves to the next position of the run.
    for (std::size_t i = 0; i < count; ++i) {
        chain.assign(1, i);
        std::int32_t v = value[i];
        for (std::size_t p = i;;) {
            std::size_t q = tree.FirstBelow(p + 1, v);
            if (q == kNone)
                break;
            chain.push_back(q);
            v = value[q];
            p = q;
        }
        if (chain.size() == 1)
            continue;
        std::uint32_t lastGroup = order[chain.back()];
        std::int32_t lastValue = value[chain.back()];
        for (std::size_t k = chain.size() - 1; k > 0; --k) {
            order[chain[k]] = order[chain[k - 1]];
            value[chain[k]] = value[chain[k - 1]];
            tree.Set(chain[k], value[chain[k]]);
        }
        order[i] = lastGroup;
        value[i] = lastValue;
        tree.Set(i, lastValue);
    }
    return order;
}

bool EdgeCornersMatch(const TriangleMeshBase& mesh, std::span<const MeshFace> records, const HalfEdge* h) {
    if (!h)
        return false;
    const HalfEdge* t = mesh.GetHalfEdge(h->twin);
    if (!t || h->face >= records.size() || t->face >= records.size())
        return false;
    const MeshFace& a = records[h->face];
    const MeshFace& b = records[t->face];
    if (a.textureIndex != b.textureIndex)
        return false;
    std::uint32_t ca = mesh.GetHalfEdgeCorner(h), cb = mesh.GetHalfEdgeCorner(t);
    // Twins normally run opposite ways; a face kept joined on a conflicting edge may run the same way.
    std::uint32_t bAtFrom = t->from == h->from ? cb : (cb + 1) % 3;
    std::uint32_t bAtTo = t->from == h->from ? (cb + 1) % 3 : cb;
    return SameCornerData(a.corner[ca], b.corner[bAtFrom]) && SameCornerData(a.corner[(ca + 1) % 3], b.corner[bAtTo]);
}

void MeshFaceGroupTable::Free() {
    elementCount = groupCount = 0;
    faceGroup = {};
    groupSizes = {};
    members = {};
}

bool MeshFaceGroupTable::CornerConflicts(const TriangleMeshBase& mesh, std::span<const MeshFace> records,
                                         std::uint32_t face, std::uint32_t corner, std::uint32_t group) const {
    const HalfEdge* start = mesh.GetCornerHalfEdge(face, corner);
    if (!start || face >= records.size())
        return false;
    m_ring.clear();
    mesh.CollectVertexRing(m_ring, start);
    const MeshFace::Corner& mine = records[face].corner[corner];
    for (const HalfEdge* r : m_ring) {
        if (r->face >= faceGroup.size() || faceGroup[r->face] != group || r->face >= records.size())
            continue;
        if (!SameCornerData(records[r->face].corner[mesh.GetHalfEdgeCorner(r)], mine))
            return true;
    }
    return false;
}

bool MeshFaceGroupTable::JoinConflicts(const TriangleMeshBase& mesh, std::span<const MeshFace> records,
                                       std::uint32_t face, std::uint32_t group) const {
    const std::vector<HalfEdge>& he = mesh.halfEdges;
    const std::uint32_t count = static_cast<std::uint32_t>(he.size());
    // On clean adjacency the group's members within one fan all agree with each other (each
    // joined only after checking its fan), so the first member met decides for the vertex.
    const bool firstDecides = mesh.HasCleanAdjacency();
    bool decided = false;
    auto differs = [&](std::uint32_t h, const MeshFace::Corner& mine) {
        const std::uint32_t f = he[h].face;
        if (faceGroup[f] != group)
            return false;
        decided = firstDecides;
        return !SameCornerData(records[f].corner[h % 3], mine);
    };
    for (std::uint32_t corner = 0; corner < 3; ++corner) {
        // The ring of CollectVertexRing, walked in place: forward (twin of the previous
        // half-edge) back to the start, or at a border backward from the start as well.
        const std::uint32_t start = 3 * face + corner;
        const MeshFace::Corner& mine = records[face].corner[corner];
        std::uint32_t budget = count;
        std::uint32_t h = he[he[start].previous].twin;
        decided = false;
        for (; h < count && h != start && budget-- > 0; h = he[he[h].previous].twin) {
            if (differs(h, mine))
                return true;
            if (decided)
                break;
        }
        if (h < count)
            continue;
        budget = count;
        for (h = he[start].twin; h < count && budget-- > 0; h = he[h].twin) {
            h = he[h].next;
            if (h == start)
                break;
            if (differs(h, mine))
                return true;
            if (decided)
                break;
        }
    }
    return false;
}

bool MeshFaceGroupTable::Build(TriangleMeshBase& mesh, std::span<const MeshFace> records) {
    Free();
    if (!mesh.BuildAdjacency())
        return false;
    const std::uint32_t faces = mesh.faceCount;
    if (records.size() < faces) {
        DebugPrintf("Face groups: %zu face records for %u faces\n", records.size(), faces);
        return false;
    }
    faceGroup.assign(faces, kUnassigned);
    std::vector<std::vector<std::uint32_t>> founded;
    std::vector<std::int32_t> foundedMaterial;
    std::vector<std::uint32_t> work;
    for (std::uint32_t f = 0; f < faces; ++f) {
        if (faceGroup[f] != kUnassigned)
            continue;
        work.assign(1, f);
        for (std::size_t head = 0; head < work.size(); ++head) {
            const std::uint32_t g = work[head];
            if (faceGroup[g] != kUnassigned)
                continue;
            std::uint32_t candidate = kNone, backup = kNone;
            // Neighbours often share a group: each group is checked once for this face.
            std::uint32_t checkedGroup[3], checkedCount = 0;
            bool checkedResult[3] = {};
            for (std::uint32_t k = 0; k < 3; ++k) {
                const HalfEdge* h = mesh.GetCornerHalfEdge(g, k);
                const std::uint32_t n = mesh.GetNeighbourFace(g, k);
                if (n == kNoFace)
                    continue;
                const bool match = EdgeCornersMatch(mesh, records, h);
                const std::uint32_t hg = faceGroup[n];
                if (hg == kUnassigned) {
                    if (match)
                        work.push_back(n);
                } else if (!match) {
                    if (backup == hg)
                        backup = kNone;
                    if (candidate == hg) {
                        candidate = backup;
                        backup = kNone;
                    }
                } else {
                    std::uint32_t slot = 0;
                    while (slot < checkedCount && checkedGroup[slot] != hg)
                        ++slot;
                    if (slot == checkedCount) {
                        checkedGroup[slot] = hg;
                        checkedResult[slot] = JoinConflicts(mesh, records, g, hg);
                        ++checkedCount;
                    }
                    if (!checkedResult[slot]) {
                        if (candidate == kNone)
                            candidate = hg;
                        else if (hg != candidate)
                            backup = hg;
                    }
                }
            }
            if (candidate == kNone) {
                candidate = static_cast<std::uint32_t>(founded.size());
                founded.emplace_back();
                foundedMaterial.push_back(records[g].textureIndex);
            }
            faceGroup[g] = candidate;
            founded[candidate].push_back(g);
        }
    }

    const std::vector<std::uint32_t> order = OrderGroupsByMaterial(foundedMaterial);
    std::vector<std::uint32_t> position(order.size());
    for (std::uint32_t p = 0; p < order.size(); ++p)
        position[order[p]] = p;
    for (std::uint32_t& group : faceGroup)
        group = position[group];
    elementCount = faces;
    groupCount = static_cast<std::uint32_t>(order.size());
    groupSizes.resize(groupCount);
    members.resize(groupCount);
    for (std::uint32_t p = 0; p < groupCount; ++p) {
        members[p] = std::move(founded[order[p]]);
        groupSizes[p] = static_cast<std::uint32_t>(members[p].size());
    }
    return true;
}

void MeshFaceGroupTable::Write(ByteWriter& out) const {
    out.U32(elementCount);
    out.U32(groupCount);
    for (std::uint32_t g : faceGroup)
        out.U32(g);
    for (std::uint32_t s : groupSizes)
        out.U32(s);
    for (const std::vector<std::uint32_t>& list : members)
        for (std::uint32_t f : list)
            out.U32(f);
}

bool MeshFaceGroupTable::Read(ByteReader& in, const char* fileName) {
    Free();
    const std::size_t start = in.Position();
    if (!in.Has(8)) {
        ReportDamage(fileName, start);
        return false;
    }
    const std::uint32_t e = in.U32();
    const std::uint32_t g = in.U32();
    if ((2 * std::uint64_t{e} + g) * 4 > in.Remaining()) {
        ReportDamage(fileName, start);
        return false;
    }
    // Checked in passes without early exits. When the face groups name groups that exist, the
    // sizes add up to E, and every listed face exists, is listed once and names the group it is
    // listed in, then each group's size is its count of faces: exactly what the reading that
    // names the damage accepts. Anything else goes to that reading for the debug line.
    std::vector<std::uint32_t> groupOf, sizes;
    in.ArrayInto(groupOf, e);
    in.ArrayInto(sizes, g);
    std::uint32_t largest = 0;
    for (std::uint32_t v : groupOf)
        largest = v > largest ? v : largest;
    std::uint64_t total = 0;
    for (std::uint32_t v : sizes)
        total += v;
    bool sound = (e == 0 || largest < g) && total == e;
    std::vector<std::vector<std::uint32_t>> lists;
    if (sound) {
        // Each listed face records the group it is listed in; with E entries, every face holding
        // the group it names means every face was listed once, in its own group.
        lists.resize(g);
        std::vector<std::uint32_t> listedIn(e, 0);
        std::uint32_t bad = 0;
        for (std::uint32_t i = 0; i < g; ++i) {
            in.ArrayInto(lists[i], sizes[i]);
            for (std::uint32_t f : lists[i]) {
                bad |= static_cast<std::uint32_t>(f >= e);
                listedIn[f < e ? f : 0] = i + 1;
            }
        }
        for (std::uint32_t f = 0; f < e; ++f)
            bad |= static_cast<std::uint32_t>(listedIn[f] != groupOf[f] + 1);
        sound = !bad && in.Ok();
    }
    if (!sound) {
        in.Seek(start + 8);
        return ReadNamingDamage(in, fileName, e, g);
    }
    elementCount = e;
    groupCount = g;
    faceGroup = std::move(groupOf);
    groupSizes = std::move(sizes);
    members = std::move(lists);
    return true;
}

// The reading that names the first damaged word; the fast one below falls back on it.
bool MeshFaceGroupTable::ReadNamingDamage(ByteReader& in, const char* fileName, std::uint32_t e, std::uint32_t g) {
    // The counts fit the bytes left, so each array is taken in one piece and checked after.
    const std::size_t groupsAt = in.Position();
    std::vector<std::uint32_t> groupOf(e), sizes(g), counted(g, 0);
    if (e)
        in.Bytes(groupOf.data(), std::size_t{e} * 4);
    for (std::uint32_t f = 0; f < e; ++f) {
        if (groupOf[f] >= g) {
            ReportDamage(fileName, groupsAt + std::size_t{f} * 4);
            return false;
        }
        ++counted[groupOf[f]];
    }
    const std::size_t sizesAt = in.Position();
    if (g)
        in.Bytes(sizes.data(), std::size_t{g} * 4);
    for (std::uint32_t i = 0; i < g; ++i) {
        // Each group lists exactly the faces that name it, so the sizes also add up to E.
        if (sizes[i] != counted[i]) {
            ReportDamage(fileName, sizesAt + std::size_t{i} * 4);
            return false;
        }
    }
    std::vector<std::vector<std::uint32_t>> lists(g);
    std::vector<std::uint8_t> listed(e, 0);
    for (std::uint32_t i = 0; i < g; ++i) {
        const std::size_t listAt = in.Position();
        lists[i].resize(sizes[i]);
        if (sizes[i])
            in.Bytes(lists[i].data(), std::size_t{sizes[i]} * 4);
        for (std::size_t k = 0; k < lists[i].size(); ++k) {
            const std::uint32_t f = lists[i][k];
            if (f >= e || groupOf[f] != i || listed[f]) {
                ReportDamage(fileName, listAt + k * 4);
                return false;
            }
            listed[f] = 1;
        }
    }
    elementCount = e;
    groupCount = g;
    faceGroup = std::move(groupOf);
    groupSizes = std::move(sizes);
    members = std::move(lists);
    return true;
}
