#include "engine/core/spatial_path.h"

#include "engine/core/debug.h"
#include "engine/core/geometry.h"
#include "engine/core/intersection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

bool RemoveFirst(PathIndexList& list, std::uint32_t index) {
    auto it = std::find(list.begin(), list.end(), index);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// The nearest-node query over a tree's compact copy. It visits the cells in the order the
// cell walk does and skips far sides whose nodes all lie out of reach, so it finds the same
// node. A lower bound on the distance to the nodes below a cell is carried down as three
// gaps, a far side taking the gap to its nearest node coordinate on its axis. Gaps are
// taken as the leaves take a coordinate difference, so no node measures nearer.
struct NearestNodeSearch {
    const SpatialNodeSearch::Cell* cells;
    const SpatialNodeSearch::Point* points;
    const C3DPath* owner;
    float p[3];
    std::uint32_t stamp;
    float best;
    std::uint32_t found = kPathNone;

    struct Gaps {
        float v[3];
    };

    void ScanLeaf(const SpatialNodeSearch::Cell& leaf) {
        for (std::uint32_t j = leaf.leaf.begin; j < leaf.leaf.end; ++j) {
            const SpatialNodeSearch::Point& q = points[j];
            float dx = std::fabs(q.x - p[0]);
            float dy = std::fabs(q.y - p[1]);
            float dz = std::fabs(q.z - p[2]);
            if (dx >= best || dy >= best || dz >= best)
                continue;
            float d2 = dx * dx + dy * dy + dz * dz;
            if (!(d2 < best * best))
                continue;
            const CPathNode* node = owner->GetNode(q.index);
            if (!node || node->firstEdge == -1 || node->stamp == stamp)
                continue;
            best = std::sqrt(d2);
            found = q.index;
        }
    }

    void Visit(std::uint32_t i, Gaps g) {
        for (;;) {
            const SpatialNodeSearch::Cell& c = cells[i];
            std::uint32_t axis = c.Axis();
            if (axis == SpatialNodeSearch::kLeaf) {
                ScanLeaf(c);
                return;
            }
            float coord = p[axis];
            bool nearLow = coord < c.inner.split;
            Visit(nearLow ? i + 1 : c.High(), g);
            float gap = nearLow ? c.inner.highMin - coord : coord - c.inner.lowMax;
            if (!(gap < best))
                return;
            g.v[axis] = std::max(g.v[axis], gap);
            if (!(g.v[0] * g.v[0] + g.v[1] * g.v[1] + g.v[2] * g.v[2] < best * best))
                return;
            i = nearLow ? c.High() : i + 1;
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CSpatialPathCell

CSpatialPathCell::CSpatialPathCell(C3DPath* graph) : owner(graph) {}

CSpatialPathCell::~CSpatialPathCell() {
    delete lowChild;
    delete highChild;
}

void CSpatialPathCell::Touch() {
    CSpatialPathCell* cell = this;
    while (cell->parent)
        cell = cell->parent;
    if (cell->nodeSearch)
        cell->nodeSearch->valid = false;
}

void CSpatialPathCell::SetBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
    Touch();
    box.min.Set(minX, minY, minZ);
    box.max.Set(maxX, maxY, maxZ);
}

void CSpatialPathCell::SetMaxDepth(std::uint32_t value) {
    maxDepth = value;
    if (lowChild) {
        lowChild->SetMaxDepth(value);
        highChild->SetMaxDepth(value);
    }
}

void CSpatialPathCell::SetMinSplitCount(std::uint32_t count) {
    minSplitCount = count;
    if (lowChild) {
        lowChild->SetMinSplitCount(count);
        highChild->SetMinSplitCount(count);
    }
}

void CSpatialPathCell::ExtendBox(const TBox& b) {
    if (box.Contains(b))
        return;
    Touch();
    box.ExtendByBox(b);
    ResetChildBoxes();
}

void CSpatialPathCell::ResetChildBoxes() {
    if (!lowChild)
        return;
    int axis = static_cast<int>(splitAxis);
    lowChild->box = box;
    lowChild->box.max[axis] = splitValue;
    highChild->box = box;
    highChild->box.min[axis] = splitValue;
    lowChild->ResetChildBoxes();
    highChild->ResetChildBoxes();
}

void CSpatialPathCell::Clear() {
    Touch();
    DeleteChildren();
    nodeIndices.clear();
    nodePositions.clear();
    edgeIndices.clear();
}

void CSpatialPathCell::DeleteChildren() {
    Touch();
    delete lowChild;
    delete highChild;
    lowChild = nullptr;
    highChild = nullptr;
}

void CSpatialPathCell::CreateChildren() {
    DeleteChildren();
    CSpatialPathCell* children[2] = {new CSpatialPathCell(owner), new CSpatialPathCell(owner)};
    for (CSpatialPathCell* child : children) {
        child->depth = depth + 1;
        child->parent = this;
        child->maxDepth = maxDepth;
        child->minSplitCount = minSplitCount;
        child->box = box;
    }
    lowChild = children[0];
    highChild = children[1];
}

const TVector* CSpatialPathCell::NodePosition(std::uint32_t index) const {
    const CPathNode* node = owner->GetNode(index);
    return node ? &node->position : nullptr;
}

std::uint32_t CSpatialPathCell::ChooseSplitAxis() const {
    TVector centre = box.min + (box.max - box.min) * 0.5f;
    std::uint32_t below[3] = {0, 0, 0};
    for (const TVector& p : nodePositions)
        for (int axis = 0; axis < 3; ++axis)
            if (p[axis] < centre[axis])
                ++below[axis];
    std::uint32_t half = static_cast<std::uint32_t>(nodeIndices.size() / 2);
    std::uint32_t best = 0;
    std::uint32_t bestOff = 0xFFFFFFFFu;
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        std::uint32_t off = below[axis] > half ? below[axis] - half : half - below[axis];
        if (off < bestOff) {
            bestOff = off;
            best = axis;
        }
    }
    return best;
}

void CSpatialPathCell::Subdivide() {
    Touch();
    SubdivideCells();
    if (IsRoot())
        BuildNodeSearch();
}

void CSpatialPathCell::SubdivideCells() {
    DeleteChildren();
    if (depth >= maxDepth || nodeIndices.size() < minSplitCount)
        return;
    CreateChildren();
    splitAxis = ChooseSplitAxis();
    int axis = static_cast<int>(splitAxis);
    splitValue = box.min[axis] + (box.max[axis] - box.min[axis]) * 0.5f;
    lowChild->box.max[axis] = splitValue;
    highChild->box.min[axis] = splitValue;
    for (std::size_t j = 0; j < nodeIndices.size(); ++j) {
        bool high = nodePositions[j][axis] >= splitValue;
        (high ? highChild : lowChild)->AppendNode(nodeIndices[j], nodePositions[j]);
    }
    for (std::uint32_t index : edgeIndices) {
        bool inLow = false, inHigh = false;
        ClassifyEdge(index, &inLow, &inHigh);
        if (inLow)
            lowChild->InsertEdge(index, false);
        if (inHigh)
            highChild->InsertEdge(index, false);
    }
    if (!IsRoot()) {
        PathIndexList().swap(nodeIndices);
        std::vector<TVector>().swap(nodePositions);
        PathIndexList().swap(edgeIndices);
    }
    lowChild->SubdivideCells();
    highChild->SubdivideCells();
}

void CSpatialPathCell::BuildNodeSearch() {
    if (!nodeSearch)
        nodeSearch = std::make_unique<SpatialNodeSearch>();
    nodeSearch->cells.clear();
    nodeSearch->points.clear();
    nodeSearch->points.reserve(nodeIndices.size());
    FlattenInto(*nodeSearch, nodeSearch->min, nodeSearch->max);
    // Far more cells than any graph makes would not fit their links; the cells serve then.
    nodeSearch->valid = nodeSearch->cells.size() <= SpatialNodeSearch::kMaxCells;
}

void CSpatialPathCell::FlattenInto(SpatialNodeSearch& search, float* min, float* max) const {
    auto self = static_cast<std::uint32_t>(search.cells.size());
    search.cells.push_back({});
    if (IsLeaf()) {
        for (int axis = 0; axis < 3; ++axis) {
            min[axis] = INFINITY;
            max[axis] = -INFINITY;
        }
        auto begin = static_cast<std::uint32_t>(search.points.size());
        for (std::size_t j = 0; j < nodeIndices.size(); ++j) {
            const TVector& q = nodePositions[j];
            search.points.push_back({q.x, q.y, q.z, nodeIndices[j]});
            // A node of unknown place (NaN) is never taken and widens nothing.
            for (int axis = 0; axis < 3; ++axis)
                if (q[axis] == q[axis]) {
                    min[axis] = std::min(min[axis], q[axis]);
                    max[axis] = std::max(max[axis], q[axis]);
                }
        }
        auto end = static_cast<std::uint32_t>(search.points.size());
        SpatialNodeSearch::Cell& cell = search.cells[self];
        cell.leaf = {begin, end};
        cell.link = SpatialNodeSearch::kLeaf << 30;
        return;
    }
    float lowMin[3], lowMax[3], highMin[3], highMax[3];
    lowChild->FlattenInto(search, lowMin, lowMax);
    auto high = static_cast<std::uint32_t>(search.cells.size());
    highChild->FlattenInto(search, highMin, highMax);
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = std::min(lowMin[axis], highMin[axis]);
        max[axis] = std::max(lowMax[axis], highMax[axis]);
    }
    SpatialNodeSearch::Cell& cell = search.cells[self];
    cell.inner = {splitValue, lowMax[splitAxis], highMin[splitAxis]};
    cell.link = splitAxis << 30 | (high & (SpatialNodeSearch::kMaxCells - 1));
}

void CSpatialPathCell::ClassifyEdge(std::uint32_t edge, bool* inLow, bool* inHigh) const {
    *inLow = false;
    *inHigh = false;
    if (edge == kPathNone || IsLeaf())
        return;
    const CPathEdge* e = owner->GetEdge(edge);
    if (!e)
        return;
    const TVector* a = NodePosition(e->from);
    const TVector* b = NodePosition(e->to);
    if (!a || !b)
        return;
    // A segment inside this box touches a child exactly when an end lies on its side of the
    // split (or on the plane), which needs no segment query.
    bool inside = true;
    for (int i = 0; i < 3; ++i)
        inside =
            inside && (*a)[i] >= box.min[i] && (*a)[i] <= box.max[i] && (*b)[i] >= box.min[i] && (*b)[i] <= box.max[i];
    if (inside) {
        int axis = static_cast<int>(splitAxis);
        *inLow = std::min((*a)[axis], (*b)[axis]) <= splitValue;
        *inHigh = std::max((*a)[axis], (*b)[axis]) >= splitValue;
        return;
    }
    RayInfo lowQuery(*a, *b);
    *inLow = lowQuery.IntersectBox(lowChild->box);
    RayInfo highQuery(*a, *b);
    *inHigh = highQuery.IntersectBox(highChild->box);
}

void CSpatialPathCell::AppendNode(std::uint32_t index, const TVector& p) {
    nodeIndices.push_back(index);
    nodePositions.push_back(p);
}

void CSpatialPathCell::InsertNode(std::uint32_t index, bool subdivide) {
    if (index == kPathNone)
        return;
    Touch();
    // An index past the end gets a place no comparison accepts, so queries pass it by.
    const TVector* known = NodePosition(index);
    TVector p = known ? *known : TVector(NAN, NAN, NAN);
    if (IsRoot() || IsLeaf())
        AppendNode(index, p);
    if (subdivide) {
        Subdivide();
        return;
    }
    if (IsLeaf())
        return;
    bool high = p[static_cast<int>(splitAxis)] >= splitValue;
    (high ? highChild : lowChild)->InsertNode(index, false);
}

void CSpatialPathCell::InsertEdge(std::uint32_t index, bool subdivide) {
    if (index == kPathNone)
        return;
    if (IsRoot() || IsLeaf())
        edgeIndices.push_back(index);
    if (subdivide) {
        Subdivide();
        return;
    }
    if (IsLeaf())
        return;
    bool inLow = false, inHigh = false;
    ClassifyEdge(index, &inLow, &inHigh);
    if (inLow)
        lowChild->InsertEdge(index, false);
    if (inHigh)
        highChild->InsertEdge(index, false);
}

void CSpatialPathCell::RemoveNode(std::uint32_t index, bool resubdivide) {
    if (index == kPathNone)
        return;
    auto it = std::find(nodeIndices.begin(), nodeIndices.end(), index);
    if (it != nodeIndices.end()) {
        Touch();
        nodePositions.erase(nodePositions.begin() + (it - nodeIndices.begin()));
        nodeIndices.erase(it);
    } else if (IsRoot()) {
        return;
    }
    if (resubdivide) {
        Subdivide();
        return;
    }
    if (lowChild) {
        lowChild->RemoveNode(index, false);
        highChild->RemoveNode(index, false);
    }
}

void CSpatialPathCell::RemoveEdge(std::uint32_t index, bool resubdivide) {
    if (index == kPathNone)
        return;
    if (!RemoveFirst(edgeIndices, index) && IsRoot())
        return;
    if (resubdivide) {
        Subdivide();
        return;
    }
    bool inLow = false, inHigh = false;
    ClassifyEdge(index, &inLow, &inHigh);
    if (inLow)
        lowChild->RemoveEdge(index, false);
    if (inHigh)
        highChild->RemoveEdge(index, false);
}

float CSpatialPathCell::FarBoxDistanceSquared(const TVector& p, bool nearLow) const {
    // The far child's box is this box cut at the split: read here, not from the child. A gap
    // is taken as a leaf takes a coordinate difference, so nothing inside measures nearer.
    float lo[3] = {box.min.x, box.min.y, box.min.z};
    float hi[3] = {box.max.x, box.max.y, box.max.z};
    (nearLow ? lo : hi)[splitAxis] = splitValue;
    float gx = std::max(lo[0] - p.x, 0.0f) + std::max(p.x - hi[0], 0.0f);
    float gy = std::max(lo[1] - p.y, 0.0f) + std::max(p.y - hi[1], 0.0f);
    float gz = std::max(lo[2] - p.z, 0.0f) + std::max(p.z - hi[2], 0.0f);
    return gx * gx + gy * gy + gz * gz;
}

std::uint32_t CSpatialPathCell::ScanLeafNodes(const TVector& p, std::uint32_t stamp, float* best) const {
    // Distance first from the leaf's own copy of the positions; only a node that would win is
    // looked at for its edges and stamp.
    std::uint32_t found = kPathNone;
    const std::size_t count = nodePositions.size();
    for (std::size_t j = 0; j < count; ++j) {
        const TVector& q = nodePositions[j];
        float dx = std::fabs(q.x - p.x);
        float dy = std::fabs(q.y - p.y);
        float dz = std::fabs(q.z - p.z);
        float b = *best;
        if (dx >= b || dy >= b || dz >= b)
            continue;
        float d2 = dx * dx + dy * dy + dz * dz;
        if (!(d2 < b * b))
            continue;
        const CPathNode* node = owner->GetNode(nodeIndices[j]);
        if (!node || node->firstEdge == -1 || node->stamp == stamp)
            continue;
        *best = std::sqrt(d2);
        found = nodeIndices[j];
    }
    return found;
}

std::uint32_t CSpatialPathCell::FindClosestNode(const TVector& p, std::uint32_t stamp, float* best) const {
    if (nodeSearch && nodeSearch->valid && IsRoot()) {
        const SpatialNodeSearch& s = *nodeSearch;
        NearestNodeSearch search{s.cells.data(), s.points.data(), owner, {p.x, p.y, p.z}, stamp, *best};
        NearestNodeSearch::Gaps g;
        for (int axis = 0; axis < 3; ++axis)
            g.v[axis] = std::max(s.min[axis] - p[axis], 0.0f) + std::max(p[axis] - s.max[axis], 0.0f);
        search.Visit(0, g);
        *best = search.best;
        return search.found;
    }
    // The near side first, down to a leaf; then back up through the cells whose far side is
    // still in reach. Every improvement is strictly nearer, so the last one found wins. The
    // cells waiting for their far side sit on a small stack; a branch deeper than it is
    // searched by a call of its own.
    constexpr std::uint32_t kStackSize = 32;
    const CSpatialPathCell* pending[kStackSize];
    std::uint32_t top = 0;
    std::uint32_t found = kPathNone;
    const CSpatialPathCell* cell = this;
    while (cell) {
        while (!cell->IsLeaf() && top < kStackSize) {
            pending[top++] = cell;
            cell = cell->IsNear(p) ? cell->lowChild : cell->highChild;
        }
        std::uint32_t r = cell->IsLeaf() ? cell->ScanLeafNodes(p, stamp, best) : cell->FindClosestNode(p, stamp, best);
        if (r != kPathNone)
            found = r;
        cell = nullptr;
        while (top > 0 && !cell) {
            const CSpatialPathCell* c = pending[--top];
            bool nearLow = c->IsNear(p);
            // Once the sphere stays on the near side nothing beyond the plane can be nearer,
            // whether or not the near side held anything nearer; and the far box holds every
            // node placed there, so a box out of reach holds nothing nearer.
            if (c->PlaneGap(p, nearLow) < *best && c->FarBoxDistanceSquared(p, nearLow) < *best * *best)
                cell = nearLow ? c->highChild : c->lowChild;
        }
    }
    return found;
}

bool CSpatialPathCell::EdgeOffset(std::uint32_t index, const TVector& p, std::uint32_t stamp, TVector* offset) const {
    CPathEdge* e = owner->GetEdge(index);
    if (!e || e->IsRemoved() || e->stamp == stamp)
        return false;
    e->stamp = stamp;
    const TVector* a = NodePosition(e->from);
    const TVector* b = NodePosition(e->to);
    if (!a || !b)
        return false;
    TVector q;
    ClosestPointOnSegment(q, *a, *b, p);
    offset->Set(std::fabs(q.x - p.x), std::fabs(q.y - p.y), std::fabs(q.z - p.z));
    return true;
}

std::uint32_t CSpatialPathCell::FindClosestEdge(const TVector& p, std::uint32_t stamp, float* best) const {
    if (IsLeaf()) {
        std::uint32_t found = kPathNone;
        for (std::uint32_t index : edgeIndices) {
            TVector d;
            if (!EdgeOffset(index, p, stamp, &d))
                continue;
            const float dx = d.x, dy = d.y, dz = d.z;
            float limit = *best;
            if (dx >= limit || dy >= limit || dz >= limit)
                continue;
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < limit * limit) {
                *best = std::sqrt(d2);
                found = index;
            }
        }
        return found;
    }
    bool nearLow = IsNear(p);
    const CSpatialPathCell* nearCell = nearLow ? lowChild : highChild;
    const CSpatialPathCell* farCell = nearLow ? highChild : lowChild;
    std::uint32_t found = nearCell->FindClosestEdge(p, stamp, best);
    // Once the sphere stays on the near side nothing beyond the plane can be nearer, whether
    // or not the near side held anything nearer; without this a far side with nothing better
    // would be searched through to its last leaf.
    if (PlaneGap(p, nearLow) >= *best)
        return found;
    // The far box holds every node placed there and, for an edge stored there, the point of
    // it nearest to p; a box out of reach holds nothing nearer.
    if (FarBoxDistanceSquared(p, nearLow) >= *best * *best)
        return found;
    std::uint32_t farFound = farCell->FindClosestEdge(p, stamp, best);
    return farFound != kPathNone ? farFound : found;
}

std::uint32_t CSpatialPathCell::FindClosestNodeFrom(const TVector& p, std::uint32_t stamp) const {
    float best = FLT_MAX;
    return FindClosestNode(p, stamp, &best);
}

std::uint32_t CSpatialPathCell::FindClosestEdgeFrom(const TVector& p, std::uint32_t stamp) const {
    float best = FLT_MAX;
    return FindClosestEdge(p, stamp, &best);
}

void CSpatialPathCell::FindNodesInRadius(const TVector& p, float r, PathIndexList* out, std::uint32_t stamp) const {
    float r2 = r * r;
    if (IsLeaf()) {
        for (std::size_t j = 0; j < nodeIndices.size(); ++j) {
            const TVector& q = nodePositions[j];
            float dx = std::fabs(q.x - p.x);
            float dy = std::fabs(q.y - p.y);
            float dz = std::fabs(q.z - p.z);
            // The plain graph's test: x and y first, then the whole distance.
            if (dx > r || dy > r || !(dx * dx + dy * dy + dz * dz <= r2))
                continue;
            const CPathNode* node = owner->GetNode(nodeIndices[j]);
            if (node && node->firstEdge != -1 && node->stamp != stamp)
                out->push_back(nodeIndices[j]);
        }
        return;
    }
    bool nearLow = IsNear(p);
    (nearLow ? lowChild : highChild)->FindNodesInRadius(p, r, out, stamp);
    // A node on the split plane belongs to the high side and counts at exactly r. The squares
    // are compared too: one that underflows lets a node a hair beyond r count.
    float gap = PlaneGap(p, nearLow);
    if (!(gap > r && gap * gap > r2))
        (nearLow ? highChild : lowChild)->FindNodesInRadius(p, r, out, stamp);
}

void CSpatialPathCell::FindEdgesInRadius(const TVector& p, float r, PathIndexList* out, std::uint32_t stamp) const {
    if (IsLeaf()) {
        float r2 = r * r;
        for (std::uint32_t index : edgeIndices) {
            TVector d;
            if (!EdgeOffset(index, p, stamp, &d))
                continue;
            const float dx = d.x, dy = d.y, dz = d.z;
            if (dx >= r || dy >= r || dz >= r)
                continue;
            if (dx * dx + dy * dy + dz * dz < r2)
                out->push_back(index);
        }
        return;
    }
    bool nearLow = IsNear(p);
    (nearLow ? lowChild : highChild)->FindEdgesInRadius(p, r, out, stamp);
    if (!(PlaneGap(p, nearLow) >= r))
        (nearLow ? highChild : lowChild)->FindEdgesInRadius(p, r, out, stamp);
}

// ---------------------------------------------------------------------------------------------
// C3DSpatialPath

C3DSpatialPath::C3DSpatialPath() : root(new CSpatialPathCell(this)) {
    root->SetMaxDepth(kMaxTreeDepth);
    root->SetMinSplitCount(kMinSplitCount);
}

C3DSpatialPath::~C3DSpatialPath() {
    delete root;
}

void C3DSpatialPath::RebuildSpatialIndex() {
    root->Clear();
    root->box = box;
    std::uint32_t nodeCount = GetNodeCount();
    std::uint32_t edgeCount = GetEdgeCount();
    root->nodeIndices.reserve(nodeCount);
    root->nodePositions.reserve(nodeCount);
    root->edgeIndices.reserve(edgeCount);
    for (std::uint32_t i = 0; i < nodeCount; ++i)
        root->InsertNode(i, false);
    for (std::uint32_t k = 0; k < edgeCount; ++k)
        root->InsertEdge(k, false);
    root->Subdivide();
}

std::uint32_t C3DSpatialPath::AddNode(const TVector& p, float mergeRadius) {
    std::uint32_t before = GetNodeCount();
    std::uint32_t index = C3DPath::AddNode(p, mergeRadius);
    // A merged point names a node the tree already holds; a second entry would make the
    // radius query report it twice.
    if (index == kPathNone || GetNodeCount() == before)
        return index;
    if (root->IsLeaf())
        root->box = box;
    else
        root->ExtendBox(box);
    root->InsertNode(index, false);
    return index;
}

std::uint32_t C3DSpatialPath::AddEdge(std::uint32_t from, std::uint32_t to, CPathEdge* e) {
    std::uint32_t before = GetEdgeCount();
    std::uint32_t index = C3DPath::AddEdge(from, to, e);
    if (index != kPathNone && GetEdgeCount() != before)
        root->InsertEdge(index, false);
    return index;
}

void C3DSpatialPath::Build(COctree* octree, float minNormalZ, float rayHeightStep, std::uint32_t rayCount,
                           float rayHeightOffset, float edgeSamples, bool addCentroids, bool addGridPoints,
                           float gridOriginX, float gridOriginY, float gridSpacingX, float gridSpacingY) {
    C3DPath::Build(octree, minNormalZ, rayHeightStep, rayCount, rayHeightOffset, edgeSamples, addCentroids,
                   addGridPoints, gridOriginX, gridOriginY, gridSpacingX, gridSpacingY);
    RebuildSpatialIndex();
}

bool C3DSpatialPath::LoadFromBuffer(const std::uint8_t* data, std::size_t length) {
    // A refused image leaves the graph, and so the tree, as they were.
    if (!C3DPath::LoadFromBuffer(data, length))
        return false;
    RebuildSpatialIndex();
    return true;
}

std::uint32_t C3DSpatialPath::FindClosestNode(const TVector& p, const PathIndexList* excluded) {
    std::uint32_t stamp = BeginNodeQuery(excluded);
    return root->FindClosestNodeFrom(p, stamp);
}

std::uint32_t C3DSpatialPath::FindClosestEdge(const TVector& p, const PathIndexList* excluded) {
    std::uint32_t stamp = BeginEdgeQuery(excluded);
    return root->FindClosestEdgeFrom(p, stamp);
}

void C3DSpatialPath::FindNodesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded) {
    std::uint32_t stamp = BeginNodeQuery(excluded);
    if (!out)
        return;
    out->clear();
    root->FindNodesInRadius(p, r, out, stamp);
}

void C3DSpatialPath::FindEdgesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded) {
    std::uint32_t stamp = BeginEdgeQuery(excluded);
    if (!out)
        return;
    out->clear();
    root->FindEdgesInRadius(p, r, out, stamp);
}

void C3DSpatialPath::RemoveNode(CGraphNode* node) {
    auto* pathNode = dynamic_cast<CPathNode*>(node);
    if (!pathNode)
        return;
    // The tree finds the node by its place. It misses when the node has no outgoing edge
    // left or another node sits on the same spot; the stale entry then waits for Cleanup.
    std::uint32_t found = root->FindClosestNodeFrom(pathNode->position, kPathNone);
    if (GetNode(found) != pathNode)
        DebugPrintf("MUST CALL CLEANUP FOR THE SPATIAL PATH!\n");
    else
        root->RemoveNode(found, false);
    C3DPath::RemoveNode(node);
}

void C3DSpatialPath::RemoveEdge(std::uint32_t index) {
    root->RemoveEdge(index, false);
    C3DPath::RemoveEdge(index);
}

void C3DSpatialPath::Cleanup() {
    std::uint32_t nodeCount = GetNodeCount();
    std::uint32_t edgeCount = GetEdgeCount();
    C3DPath::Cleanup();
    if (GetNodeCount() != nodeCount || GetEdgeCount() != edgeCount)
        RebuildSpatialIndex();
}

void C3DSpatialPath::Translate(const TVector& delta) {
    C3DPath::Translate(delta);
    RebuildSpatialIndex();
}
