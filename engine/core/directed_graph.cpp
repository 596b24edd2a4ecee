/*
 * Runs A* path searches and a strongly connected components pass over nodes that carry their own
 * search state. Both tell old state from new by comparing a node's stamp with the graph's epoch,
 * so no pass has to reset the nodes first. A path search closes nodes by stamping them, while a
 * components run reuses g and f as low link and visiting index and so overwrites a search's costs.
 * The open list is one object for all graphs, which is why only one search may run at a time.
 */
#include "engine/core/directed_graph.h"

#include "engine/core/debug.h"
#include "platform/clock/clock.h"

namespace {

// The open list and the neighbour scratch list are shared by every graph; their storage
// survives between searches so that a search does not allocate for them.
struct SharedSearchState {
    CPriorityQueue open;
    GraphNeighbourList neighbours;
    // True from the moment a search takes the lists until it has emptied them. A GetNeighbours,
    // EdgeCost or Heuristic override that calls FindPath, on any graph, is refused by it.
    bool running = false;
};

// The order of CGraphNode::IsLess, without the call.
struct ByF {
    // The casts are unchecked, so the open list may hold nothing but CGraphNode objects.
    bool operator()(const CQueueableObject* a, const CQueueableObject* b) const {
        return static_cast<const CGraphNode*>(a)->f < static_cast<const CGraphNode*>(b)->f;
    }
};

SharedSearchState& Shared() {
    static SharedSearchState state;
    return state;
}

} // namespace

CDirectedGraph::~CDirectedGraph() = default;

void CDirectedGraph::GetNeighbours(CGraphNode*, GraphNeighbourList*) {}

float CDirectedGraph::EdgeCost(CGraphNode*, CGraphNode*, std::uint32_t) {
    return 1.0f;
}

float CDirectedGraph::Heuristic(CGraphNode*, CGraphNode*) {
    return 0.0f;
}

// Entries are appended to outPath without clearing it, and it stays untouched on failure. Closed
// nodes are not reopened, so the path is sure to be the cheapest only if the heuristic never drops
// along an edge by more than that edge's cost.
bool CDirectedGraph::FindPath(CGraphNode* start, CGraphNode* goal, GraphNeighbourList* outPath, float maxCost) {
    if (!start || !goal || !outPath)
        return false;
    SharedSearchState& shared = Shared();
    if (shared.running) {
        DebugPrintf("FindPath: refused, a path search is already running.\n");
        return false;
    }
    shared.running = true;
    CPriorityQueue& open = shared.open;
    GraphNeighbourList& neighbours = shared.neighbours;

    ++epoch;
    lastSearchEpoch = epoch;
    expandedCount = 0;
    start->g = start->h = start->f = 0.0f;
    start->parent = nullptr;
    // The walk back from the goal copies this word too, so the start's entry carries 0 and not the
    // edge of an earlier search.
    start->edgeData = 0;
    open.PushOrdered(start, ByF());

    bool found = false;
    while (CQueueableObject* top = open.PopOrdered(ByF())) {
        CGraphNode* n = static_cast<CGraphNode*>(top);
        ++expandedCount;
        n->stamp = epoch;
        if (n == goal) {
            for (CGraphNode* p = goal; p; p = p->parent)
                outPath->emplace_back(p, p->edgeData);
            found = true;
            break;
        }
        neighbours.clear();
        GetNeighbours(n, &neighbours);
        for (const GraphNeighbour& next : neighbours) {
            CGraphNode* m = next.first;
            // A stamp equal to the epoch means closed in this search; older stamps count as
            // unseen.
            if (!m || m->stamp == epoch)
                continue;
            float cost = EdgeCost(n, m, next.second) + n->g;
            // Over budget: this way to m is passed over; others may still reach it.
            if (cost > maxCost)
                continue;
            // A heapIndex of -1 means not queued. For a queued node h is kept, since it depends on
            // the node and goal alone, and f must be lowered before the queue is told to move the
            // node.
            if (m->heapIndex != -1) {
                if (cost < m->g) {
                    m->g = cost;
                    m->parent = n;
                    m->f = cost + m->h;
                    m->edgeData = next.second;
                    open.UpdateOrdered(m, ByF());
                }
            } else {
                m->g = cost;
                m->h = Heuristic(m, goal);
                m->f = m->h + m->g;
                m->parent = n;
                m->edgeData = next.second;
                open.PushOrdered(m, ByF());
            }
        }
    }
    // Reaching the goal leaves nodes queued; they have to go before the next search, which may
    // belong to another graph.
    open.Clear();
    neighbours.clear();
    shared.running = false;
    return found;
}

// Nodes reachable from the list are visited and grouped even when the list lacks them. Components
// are appended to outComponents, those further along the edges first.
void CDirectedGraph::CalculateStronglyConnectedComponents(std::vector<CGraphNode*>& nodes,
                                                          std::vector<std::vector<CGraphNode*>>* outComponents) {
    const std::uint32_t t0 = platform::Milliseconds();
    ++epoch;
    const std::uint32_t e = epoch;
    // Ids of a run go from firstComponentId up without gaps: a first run that finds two components
    // uses 1 and 2, and the next run starts at 4.
    ++nextComponentId;
    firstComponentId = nextComponentId;
    componentsFound = 0;
    indexCounter = 0.0f;
    tarjanStack.clear();

    // Frames above the top are kept with their lists' storage, so that descending again does
    // not allocate; all of it is released at the end of the run.
    std::size_t depth = 0;
    auto pushFrame = [this, &depth](CGraphNode* node) {
        if (depth == frames.size())
            frames.emplace_back();
        DfsFrame& frame = frames[depth++];
        frame.node = node;
        frame.cursor = 0xFFFFFFFFu;
        frame.neighbours.clear();
    };
    for (CGraphNode* root : nodes) {
        if (!root || root->stamp >= e)
            continue;
        depth = 0;
        pushFrame(root);
        while (depth > 0) {
            // Index, not reference: pushing a frame may move the others.
            const std::size_t top = depth - 1;
            CGraphNode* n = frames[top].node;
            std::uint32_t c = frames[top].cursor;
            // The cursor tells a first visit from a return. On a return it is the index of the
            // child just finished, whose low link is folded in before the scan goes on behind it.
            if (c == 0xFFFFFFFFu) {
                GetNeighbours(n, &frames[top].neighbours);
                n->stamp = e;
                n->f = indexCounter;
                n->g = indexCounter;
                indexCounter += 1.0f;
                tarjanStack.push_back(n);
                c = 0;
            } else {
                CGraphNode* child = frames[top].neighbours[c].first;
                if (child->g < n->g)
                    n->g = child->g;
                ++c;
            }
            bool descended = false;
            const std::size_t count = frames[top].neighbours.size();
            for (; c < count; ++c) {
                CGraphNode* w = frames[top].neighbours[c].first;
                if (!w)
                    continue;
                if (w->stamp < e) {
                    frames[top].cursor = c;
                    pushFrame(w);
                    descended = true;
                    break;
                }
                // Stamp e means still on the Tarjan stack. Finished nodes have e + 1 and must not
                // lower the link, or separate components would merge.
                if (w->stamp == e && w->f < n->g)
                    n->g = w->f;
            }
            if (descended)
                continue;
            --depth;
            // Index equal to low link marks the first visited node of a component. For A to B to
            // A, A has index 0 and B index 1 with low link 0, so B stays on the stack until A pops
            // both.
            if (n->f == n->g) {
                std::vector<CGraphNode*>* component = nullptr;
                if (outComponents) {
                    outComponents->emplace_back();
                    component = &outComponents->back();
                }
                for (;;) {
                    CGraphNode* w = tarjanStack.back();
                    tarjanStack.pop_back();
                    w->stamp = e + 1;
                    w->componentId = nextComponentId;
                    if (component)
                        component->push_back(w);
                    if (w == n)
                        break;
                }
                ++nextComponentId;
                ++componentsFound;
            }
        }
    }
    frames.clear();
    frames.shrink_to_fit();
    tarjanStack.shrink_to_fit();
    // Moves the epoch up to the stamp of finished nodes. With e = 11 they carry 12, so the next
    // pass gets 13 and sees them all as unvisited.
    ++epoch;
    runFlag = 0;
    DebugPrintf("Time to CalculateStronglyConnectedComponents: %d\n", static_cast<int>(platform::Milliseconds() - t0));
}
