#include "engine/mesh/light_manager.h"

#include "engine/core/octree.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kStillDistanceSq = 0.004f;
constexpr std::uint32_t kRepairReach = 4;
constexpr std::uint32_t kBoundedReevaluate = 0x02;

// The light's world transform; the inline test spares the call for lights that are up to date,
// which is every light in an evaluation loop.
const COrientation& WorldOf(CSceneLight* light) {
    if (light->worldFlags & CXFormNode::FlagValid)
        return light->world;
    return light->GetWorldTransform();
}

// Only a light of exactly one of the four classes is evaluated inline: a subclass may override.
std::uint8_t InlineKindOf(const CSceneLight& light) {
    const std::type_info& t = typeid(light);
    if (t == typeid(CPointLight))
        return LightEntry::kInlinePoint;
    if (t == typeid(CSpotLight))
        return LightEntry::kInlineSpot;
    if (t == typeid(CDirectionalLight))
        return LightEntry::kInlineDirectional;
    if (t == typeid(CAmbientLight))
        return LightEntry::kInlineAmbient;
    return LightEntry::kByCall;
}

bool BoxesOverlap(const TBox& light, const TBox& box) {
    for (int i = 0; i < 3; ++i)
        if (!(light.min[i] < box.max[i]) || light.max[i] < box.min[i])
            return false;
    return true;
}

} // namespace

CSceneLightManager::CSceneLightManager(COctree* octree) : CLightManager(octree) {}

CSceneLightManager::~CSceneLightManager() {
    Clear();
}

::CLight* CSceneLightManager::AddLight(std::unique_ptr<::CLight> light) {
    if (!light)
        return nullptr;
    ::CLight* raw = light.get();
    m_owned.push_back(std::move(light));
    if (auto* scene = dynamic_cast<CSceneLight*>(raw))
        AddLight(scene);
    return raw;
}

void CSceneLightManager::AddLight(CSceneLight* light) {
    if (!light)
        return;
    const TVector scale = ColourScale();
    light->colourValue.Set(light->colourValue.x * scale.x, light->colourValue.y * scale.y,
                           light->colourValue.z * scale.z);
    for (int i = 0; i < 3; ++i)
        light->colour[i] = light->colourValue[i];
    LightEntry entry;
    entry.light = light;
    entry.inlineKind = InlineKindOf(*light);
    auto at = m_entries.end();
    if (light->flags & kLightExclusive) {
        at = std::find_if(m_entries.begin(), m_entries.end(),
                          [&](const LightEntry& e) { return e.light->key < light->key; });
    }
    m_selection.clear(); // its pointers would not survive the insertion
    m_packedStale = true;
    m_entries.insert(at, entry);
    if (COctree* tree = Octree())
        tree->InsertObject(light, 7, 3);
}

void CSceneLightManager::Clear() {
    // The owned lights and the default ambient light leave the octree here, so that a level
    // emptying its octree afterwards frees neither. Other lights are not touched: their owners
    // may have freed them already.
    CAmbientLight* ambient = GetDefaultAmbientLight();
    for (const LightEntry& e : m_entries)
        if (e.light == ambient && ambient->octree)
            ambient->octree->RemoveObject(ambient);
    for (const auto& light : m_owned)
        if (auto* scene = dynamic_cast<CSceneLight*>(light.get()); scene && scene->octree)
            scene->octree->RemoveObject(scene);
    m_entries.clear();
    m_selection.clear();
    m_packedStale = true;
    m_owned.clear();
    CLightManager::Clear();
}

void CSceneLightManager::AddLevelLights() {
    Clear();
    // Registration scales the colour; start from the light's own so levels do not compound.
    CAmbientLight* ambient = GetDefaultAmbientLight();
    ambient->Setup(TVector(0.1f, 0.1f, 0.1f), ambient->box, kLightOn, 0.0f);
    AddLight(ambient);
}

void CSceneLightManager::DebugDraw(CSceneRendererInterface* renderer) {
    for (LightEntry& e : m_entries)
        e.light->DebugDraw(renderer);
}

void CSceneLightManager::SelectFiltered(const TBox* box, std::uint32_t requiredFlags) {
    m_selection.clear();
    m_packedStale = true;
    float maxKey = -FLT_MAX;
    for (LightEntry& e : m_entries) {
        CSceneLight* light = e.light;
        if (box && (!BoxesOverlap(light->box, *box) || (light->flags & requiredFlags) != requiredFlags))
            continue;
        if (light->flags & kLightExclusive) {
            if (light->key < maxKey)
                continue;
            maxKey = light->key;
        }
        light->factor = 1.0f;
        m_selection.push_back(&e);
    }
}

void CSceneLightManager::SelectAllLights() {
    SelectFiltered(nullptr, 0);
}

void CSceneLightManager::SelectLightsInBox(const TBox* box, std::uint32_t requiredFlags) {
    if (!box) {
        m_selection.clear();
        m_packedStale = true;
        return;
    }
    SelectFiltered(box, requiredFlags);
}

void CSceneLightManager::AddToSelection(std::vector<LightEntry>* entries) {
    if (!entries)
        return;
    m_packedStale = true;
    for (LightEntry& e : *entries)
        if (e.light)
            m_selection.push_back(&e);
}

void CSceneLightManager::SelectLightsByIndex(LightLinkRecord* record) {
    m_selection.clear();
    m_packedStale = true;
    if (!record)
        return;
    for (const LinkedLight& link : record->links) {
        if (link.index >= m_entries.size())
            continue;
        LightEntry& e = m_entries[link.index];
        e.light->factor = link.factor;
        m_selection.push_back(&e);
    }
}

namespace {

// A light's factor at the point, as GetIntensityAt gives it. Without a shadow ray the four
// lights are plain arithmetic: no call per light and point.
inline void EvaluateLight(CSceneLight* light, std::uint8_t kind, const COrientation& world, const TVector& point,
                          COctree* tree, bool translucent, std::uint32_t rayFlags) {
    if (!((light->flags & kLightShadows) && tree)) {
        switch (kind) {
            case LightEntry::kInlinePoint:
                static_cast<CPointLight*>(light)->UnshadowedIntensityAt(point, world);
                return;
            case LightEntry::kInlineSpot:
                static_cast<CSpotLight*>(light)->UnshadowedIntensityAt(point, world);
                return;
            case LightEntry::kInlineDirectional:
                static_cast<CDirectionalLight*>(light)->UnshadowedIntensityAt(point, world);
                return;
            case LightEntry::kInlineAmbient:
                static_cast<CAmbientLight*>(light)->AmbientIntensityAt(point);
                return;
            default:
                break;
        }
    }
    light->GetIntensityAt(point, tree, &world, translucent, rayFlags);
}

// A light's colour from its stored factor, added to sum.
inline void AddLightColour(CSceneLight* light, std::uint8_t kind, const COrientation& world, const TVector& normal,
                           const TVector& point, TVector& sum) {
    if (!(light->factor > 0.0f) || !(light->flags & kLightOn))
        return; // black whatever the kind
    // A point or spot light behind the surface gives black; about half the lights around a
    // point face its back, so the call is spared.
    if ((light->type == CLight::kPoint || light->type == CLight::kSpot) && normal.Dot(point - world.position) > 0.0f)
        return;
    TVector c;
    switch (kind) {
        case LightEntry::kInlinePoint:
        case LightEntry::kInlineSpot:
            static_cast<CPointLight*>(light)->PointColorAt(&c, normal, point, world);
            break;
        case LightEntry::kInlineDirectional:
            static_cast<CDirectionalLight*>(light)->DirectionalColorAt(&c, normal, world);
            break;
        case LightEntry::kInlineAmbient:
            static_cast<CAmbientLight*>(light)->AmbientColorAt(&c);
            break;
        default:
            light->GetColorAt(&c, normal, point, &world);
            break;
    }
    sum += c;
}

// A packed kind with this bit has its set-up values in the columns.
constexpr std::uint8_t kPackedColumns = 0x80;

// The columns of the one-pass sum, each m_columnStride floats.
enum Column : std::size_t {
    kColX, // position, refreshed at every sum
    kColY,
    kColZ,
    kColOn, // all bits set when the light is on, refreshed at every sum
    kColOuterSq,
    kColInnerSq,
    kColInner,
    kColRecip,
    kColRed,
    kColGreen,
    kColBlue,
    kColFactor, // results
    kColOutRed,
    kColOutGreen,
    kColOutBlue,
    kColumnCount
};

// A light the one-pass sum evaluates inline with its world transform as it stands.
inline bool Untraced(CSceneLight* light, bool traced) {
    return (light->worldFlags & CXFormNode::FlagValid) && !(traced && (light->flags & kLightShadows));
}

#if defined(__SSE2__)
// Lanes from..to (rounded up to four; the columns have room) of the column lights: the same
// operations as UnshadowedIntensityAt and PointColorAt with falloff 2, with the tests as masks.
// A light that is out of reach, off or facing away gives +0, which leaves the sum as skipping
// it would (the sum starts at +0 and so is never -0). One distance squared serves both: the
// light-to-point and point-to-light differences are negatives of each other to the bit, so
// their squares are equal.
void EvaluateColumns(float* c, std::size_t stride, std::size_t from, std::size_t to, const TVector& normal,
                     const TVector& point) {
    const __m128 px = _mm_set1_ps(point.x), py = _mm_set1_ps(point.y), pz = _mm_set1_ps(point.z);
    const __m128 nx = _mm_set1_ps(normal.x), ny = _mm_set1_ps(normal.y), nz = _mm_set1_ps(normal.z);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), sign = _mm_set1_ps(-0.0f);
    auto col = [&](Column k, std::size_t i) { return c + k * stride + i; };
    for (std::size_t i = from; i < to; i += 4) {
        const __m128 ex = _mm_sub_ps(px, _mm_loadu_ps(col(kColX, i)));
        const __m128 ey = _mm_sub_ps(py, _mm_loadu_ps(col(kColY, i)));
        const __m128 ez = _mm_sub_ps(pz, _mm_loadu_ps(col(kColZ, i)));
        const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez));
        // factor = d2 <= outer^2 ? (d2 > inner^2 ? 1 - (|d| - inner) x recip : 1) : 0
        const __m128 fade = _mm_sub_ps(one, _mm_mul_ps(_mm_sub_ps(_mm_sqrt_ps(d2), _mm_loadu_ps(col(kColInner, i))),
                                                       _mm_loadu_ps(col(kColRecip, i))));
        const __m128 faded = _mm_cmpgt_ps(d2, _mm_loadu_ps(col(kColInnerSq, i)));
        __m128 f = _mm_or_ps(_mm_and_ps(faded, fade), _mm_andnot_ps(faded, one));
        f = _mm_and_ps(f, _mm_cmple_ps(d2, _mm_loadu_ps(col(kColOuterSq, i))));
        _mm_storeu_ps(col(kColFactor, i), f);
        // colour x (factor x -s / d2), s = normal . (point - light)
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, ex), _mm_mul_ps(ny, ey)), _mm_mul_ps(nz, ez));
        __m128 k = _mm_div_ps(_mm_mul_ps(f, _mm_xor_ps(s, sign)), d2);
        k = _mm_and_ps(k, _mm_cmpgt_ps(d2, zero));
        const __m128 keep =
            _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(f, zero), _mm_loadu_ps(col(kColOn, i))), _mm_cmpngt_ps(s, zero));
        _mm_storeu_ps(col(kColOutRed, i), _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(col(kColRed, i)), k), keep));
        _mm_storeu_ps(col(kColOutGreen, i), _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(col(kColGreen, i)), k), keep));
        _mm_storeu_ps(col(kColOutBlue, i), _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(col(kColBlue, i)), k), keep));
    }
}
#endif

} // namespace

void CSceneLightManager::EvaluateSelection(const TVector* point, bool translucent, std::uint32_t rayFlags) {
    if (!point)
        return;
    COctree* tree = Octree();
    for (LightEntry* e : m_selection)
        EvaluateLight(e->light, e->inlineKind, WorldOf(e->light), *point, tree, translucent, rayFlags);
}

void CSceneLightManager::SumLightColor(TVector* out, const TVector& normal, const TVector& point) {
    TVector sum;
    for (LightEntry* e : m_selection)
        AddLightColour(e->light, e->inlineKind, e->frame, normal, point, sum);
    *out = sum;
}

void CSceneLightManager::SumLightColorAtNodes(TVector* out, const TVector& normal, const TVector& point) {
    TVector sum;
    for (LightEntry* e : m_selection)
        AddLightColour(e->light, e->inlineKind, WorldOf(e->light), normal, point, sum);
    *out = sum;
}

void CSceneLightManager::PackSelection() {
    const std::size_t n = m_selection.size();
    m_packedLights.clear();
    m_packedKinds.clear();
    // Three spare lanes past the end, so that four lanes may always be read.
    m_columnStride = (n + 3) / 4 * 4 + 4;
    m_columns.assign(kColumnCount * m_columnStride, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        CSceneLight* light = m_selection[i]->light;
        std::uint8_t kind = m_selection[i]->inlineKind;
        if (kind == LightEntry::kInlinePoint && static_cast<CPointLight*>(light)->falloff == 2) {
            const auto* p = static_cast<CPointLight*>(light);
            float* c = m_columns.data() + i;
            c[kColOuterSq * m_columnStride] = p->outerSq;
            c[kColInnerSq * m_columnStride] = p->innerSq;
            c[kColInner * m_columnStride] = p->innerRadius;
            c[kColRecip * m_columnStride] = p->radiusRecip;
            c[kColRed * m_columnStride] = p->colourValue.x;
            c[kColGreen * m_columnStride] = p->colourValue.y;
            c[kColBlue * m_columnStride] = p->colourValue.z;
            kind |= kPackedColumns;
        }
        m_packedLights.push_back(light);
        m_packedKinds.push_back(kind);
    }
    m_packedStale = false;
}

void CSceneLightManager::EvaluateAndSumAtNodes(TVector* out, const TVector& normal, const TVector& point,
                                               bool translucent, std::uint32_t rayFlags) {
    // A light's colour needs only its own factor, so each light is evaluated and added in turn;
    // the adds keep the selection's order, which keeps the sum the two passes' to the bit.
    if (m_packedStale)
        PackSelection();
    COctree* tree = Octree();
    const std::size_t n = m_packedLights.size();
    CSceneLight* const* lights = m_packedLights.data();
    const std::uint8_t* kinds = m_packedKinds.data();
#if defined(__SSE2__)
    const bool traced = tree != nullptr;
    float* c = m_columns.data();
    const std::size_t stride = m_columnStride;
    float* x = c + kColX * stride;
    float* y = c + kColY * stride;
    float* z = c + kColZ * stride;
    float* on = c + kColOn * stride;
#endif
    TVector sum;
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        std::size_t to = i;
        // A run of column lights: positions and flags now, then four lanes at a time.
        for (; to < n && (kinds[to] & kPackedColumns) && Untraced(lights[to], traced); ++to) {
            const TVector& at = lights[to]->world.position;
            x[to] = at.x;
            y[to] = at.y;
            z[to] = at.z;
            on[to] = std::bit_cast<float>((lights[to]->flags & kLightOn) ? 0xFFFFFFFFu : 0u);
        }
        if (to > i) {
            EvaluateColumns(c, stride, i, to, normal, point);
            const float* factor = c + kColFactor * stride;
            const float* r = c + kColOutRed * stride;
            const float* g = c + kColOutGreen * stride;
            const float* b = c + kColOutBlue * stride;
            for (; i < to; ++i) {
                lights[i]->factor = factor[i];
                sum.x += r[i];
                sum.y += g[i];
                sum.z += b[i];
            }
            continue;
        }
#endif
        CSceneLight* light = lights[i];
        const std::uint8_t kind = kinds[i] & static_cast<std::uint8_t>(~kPackedColumns);
        const COrientation& world = WorldOf(light);
        EvaluateLight(light, kind, world, point, tree, translucent, rayFlags);
        AddLightColour(light, kind, world, normal, point, sum);
        ++i;
    }
    *out = sum;
}

void CSceneLightManager::TransformSelection(const COrientation* objectWorld) {
    if (!objectWorld)
        return;
    for (LightEntry* e : m_selection) {
        const COrientation& world = e->light->GetWorldTransform();
        objectWorld->InverseTransformPoint(world.position, e->frame.position);
        for (int i = 0; i < 3; ++i)
            objectWorld->InverseRotateVector(world.row[i], e->frame.row[i]);
    }
}

bool CSceneLightManager::SelectLightsForObject(LightLinkRecord* record, const TVector* position, float time,
                                               std::uint32_t rayFlags, std::uint32_t requiredFlags) {
    // A light was freed since the links were last checked: links to lights no longer in the list
    // name freed lights and go before anything reads them; when one went, the lights are chosen
    // again even for an object standing still, and a lit one gone is a change.
    bool relink = false, droppedLit = false;
    if (record && !LightLinksCurrent(*record)) {
        std::erase_if(record->links, [&](const LinkedLight& link) {
            const bool gone = std::none_of(m_entries.begin(), m_entries.end(),
                                           [&](const LightEntry& e) { return e.light == link.light; });
            relink = relink || gone;
            droppedLit = droppedLit || (gone && link.factor != 0.0f);
            return gone;
        });
        record->generation = CurrentLightGeneration();
    }
    if (!record || !position || (time == record->lastTime && !relink))
        return droppedLit;
    bool fading = false;
    for (const LinkedLight& link : record->links)
        fading = fading || link.fading;
    const bool still = (record->lastPosition - *position).LengthSquared() < kStillDistanceSq;
    const float step = record->fadeRate > 0.0f ? (time - record->lastTime) * record->fadeRate : 1.0f;
    record->lastTime = time;
    if (!fading && still && !relink)
        return false;

    record->lastPosition = *position;
    bool changed = droppedLit;
    const TBox at(*position, *position);
    SelectLightsInBox(&at, requiredFlags);
    COctree* tree = Octree();

    for (LightEntry* e : m_selection) {
        CSceneLight* light = e->light;
        const bool linked = std::any_of(record->links.begin(), record->links.end(),
                                        [&](const LinkedLight& l) { return l.light == light; });
        if (linked)
            continue;
        LinkedLight link;
        link.index = static_cast<std::uint32_t>(e - m_entries.data());
        link.light = light;
        link.seen = 1;
        if (light->type == CLight::kAmbient) {
            link.factor = 0.0f;
            link.fading = 1;
        } else {
            const COrientation& frame = light->GetWorldTransform();
            link.factor = light->GetIntensityAt(*position, tree, &frame, false, rayFlags);
            link.fading = 0;
            changed = true;
        }
        record->links.push_back(link);
    }

    // Links name their light by list index; a light that moved a little down the list is found
    // again, one that left the list loses its link.
    const std::uint32_t count = static_cast<std::uint32_t>(m_entries.size());
    for (auto it = record->links.begin(); it != record->links.end();) {
        it->seen = 0;
        if (it->index == 0 || (it->index < count && m_entries[it->index].light == it->light)) {
            ++it;
            continue;
        }
        bool found = false;
        if (count > 0) {
            const std::uint32_t from = std::min(it->index, count - 1);
            const std::uint32_t to = from >= kRepairReach ? from - kRepairReach : 0;
            for (std::uint32_t i = from + 1; i-- > to;) {
                if (m_entries[i].light == it->light) {
                    it->index = i;
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            ++it;
            continue;
        }
        if (it->factor != 0.0f)
            changed = true;
        it = record->links.erase(it);
    }

    for (LightEntry* e : m_selection) {
        CSceneLight* light = e->light;
        auto link = std::find_if(record->links.begin(), record->links.end(),
                                 [&](const LinkedLight& l) { return l.light == light; });
        if (link == record->links.end())
            continue;
        link->seen = 1;
        if (still && !link->fading && !(light->categoryFlags & kBoundedReevaluate))
            continue;
        const COrientation& frame = light->GetWorldTransform();
        const float target = light->GetIntensityAt(*position, tree, &frame, false, rayFlags);
        const float before = link->factor;
        if (link->factor < target)
            link->factor = std::min(link->factor + step, target);
        else if (link->factor > target)
            link->factor = std::max(link->factor - step, target);
        link->fading = link->factor != target ? 1 : 0;
        if (link->factor != before || !still)
            changed = true;
    }

    for (auto it = record->links.begin(); it != record->links.end();) {
        if (it->seen) {
            ++it;
            continue;
        }
        changed = true;
        it->factor -= step;
        if (it->factor <= 0.0f)
            it = record->links.erase(it);
        else
            ++it;
    }
    return changed;
}

void CollectStoredLights(const LightLinkRecord& record, std::vector<CSceneLight*>& out) {
    if (!LightLinksCurrent(record))
        return;
    for (const LinkedLight& link : record.links) {
        if (!link.light)
            continue;
        link.light->factor = link.factor;
        out.push_back(link.light);
    }
}

CAmbientLight* GetDefaultAmbientLight() {
    static CAmbientLight* light = [] {
        auto* l = new CAmbientLight();
        TBox bounds;
        bounds.SetFromCenter(TVector(), 100000.0f);
        l->Setup(TVector(0.1f, 0.1f, 0.1f), bounds, kLightOn, 0.0f);
        return l;
    }();
    return light;
}

void InstallLightManagerCreator(bool on) {
    LevelServiceCreators creators = GetLevelServiceCreators();
    if (on)
        creators.lightManager = [](COctree* octree) -> CLightManager* { return new CSceneLightManager(octree); };
    else
        creators.lightManager = nullptr;
    SetLevelServiceCreators(std::move(creators));
}
