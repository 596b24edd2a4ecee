#include "engine/mesh/light_manager.h"

#include "engine/core/octree.h"

#include <algorithm>
#include <cfloat>
#include <typeinfo>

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
        return;
    }
    SelectFiltered(box, requiredFlags);
}

void CSceneLightManager::AddToSelection(std::vector<LightEntry>* entries) {
    if (!entries)
        return;
    for (LightEntry& e : *entries)
        if (e.light)
            m_selection.push_back(&e);
}

void CSceneLightManager::SelectLightsByIndex(LightLinkRecord* record) {
    m_selection.clear();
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

void CSceneLightManager::EvaluateSelection(const TVector* point, bool translucent, std::uint32_t rayFlags) {
    if (!point)
        return;
    COctree* tree = Octree();
    for (LightEntry* e : m_selection) {
        CSceneLight* light = e->light;
        const COrientation& world = WorldOf(light);
        // Without a shadow ray the four lights are plain arithmetic: no call per light and point.
        if (!((light->flags & kLightShadows) && tree)) {
            switch (e->inlineKind) {
                case LightEntry::kInlinePoint:
                    static_cast<CPointLight*>(light)->UnshadowedIntensityAt(*point, world);
                    continue;
                case LightEntry::kInlineSpot:
                    static_cast<CSpotLight*>(light)->UnshadowedIntensityAt(*point, world);
                    continue;
                case LightEntry::kInlineDirectional:
                    static_cast<CDirectionalLight*>(light)->UnshadowedIntensityAt(*point, world);
                    continue;
                case LightEntry::kInlineAmbient:
                    static_cast<CAmbientLight*>(light)->AmbientIntensityAt(*point);
                    continue;
                default:
                    break;
            }
        }
        light->GetIntensityAt(*point, tree, &world, translucent, rayFlags);
    }
}

void CSceneLightManager::SumLightColor(TVector* out, const TVector& normal, const TVector& point) {
    TVector sum;
    for (LightEntry* e : m_selection) {
        TVector c;
        e->light->GetColorAt(&c, normal, point, &e->frame);
        sum += c;
    }
    *out = sum;
}

void CSceneLightManager::SumLightColorAtNodes(TVector* out, const TVector& normal, const TVector& point) {
    TVector sum;
    for (LightEntry* e : m_selection) {
        CSceneLight* light = e->light;
        if (!(light->factor > 0.0f) || !(light->flags & kLightOn))
            continue; // black whatever the kind
        const COrientation& world = WorldOf(light);
        // A point or spot light behind the surface gives black; about half the lights around a
        // point face its back, so the call is spared.
        if ((light->type == CLight::kPoint || light->type == CLight::kSpot) &&
            normal.Dot(point - world.position) > 0.0f)
            continue;
        TVector c;
        switch (e->inlineKind) {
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
    if (!record || !position || time == record->lastTime)
        return false;
    bool fading = false;
    for (const LinkedLight& link : record->links)
        fading = fading || link.fading;
    const bool still = (record->lastPosition - *position).LengthSquared() < kStillDistanceSq;
    const float step = record->fadeRate > 0.0f ? (time - record->lastTime) * record->fadeRate : 1.0f;
    record->lastTime = time;
    if (!fading && still)
        return false;

    record->lastPosition = *position;
    bool changed = false;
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
