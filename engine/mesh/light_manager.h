#pragma once
// The level's register of lights and the place where a caller gathers the lights that reach one
// object, box or point, evaluates them and sums their colours. Installed as the level's light
// manager (InstallLightManagerCreator); the level hands it to the renderer.

#include "engine/core/box.h"
#include "engine/core/level_services.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"
#include "engine/mesh/light.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class COctree;
class CSceneRendererInterface;

struct LightEntry {
    // The light's own class when it is one of the four the manager evaluates without a call.
    enum InlineKind : std::uint8_t { kByCall = 0, kInlineAmbient, kInlineDirectional, kInlinePoint, kInlineSpot };

    CSceneLight* light = nullptr;
    COrientation frame; // identity on registration; TransformSelection sets the object-space frame
    std::uint8_t inlineKind = kByCall;
};

struct LinkedLight {
    std::uint32_t index = 0;
    CSceneLight* light = nullptr;
    float factor = 0.0f;
    std::uint8_t fading = 0;
    std::uint8_t seen = 0;
};

struct LightLinkRecord {
    float fadeRate = 1.0f;
    TVector lastPosition;
    float lastTime = 0.0f;
    std::vector<LinkedLight> links;
    // The light generation (CurrentLightGeneration) the links were checked in.
    std::uint32_t generation = 0;
};

// Whether no light was freed since the record's links were last checked: until the next
// SelectLightsForObject checks them, stale links are not followed.
inline bool LightLinksCurrent(const LightLinkRecord& record) {
    return record.generation == CurrentLightGeneration();
}

class CSceneLightManager : public CLightManager {
public:
    explicit CSceneLightManager(COctree* octree);
    ~CSceneLightManager() override;

    // The level's interface: the manager keeps a light handed over this way (a scene light is
    // registered, any other is only kept).
    ::CLight* AddLight(std::unique_ptr<::CLight> light) override;
    // Registers a light the manager does not own.
    void AddLight(CSceneLight* light);
    // Empties the list and the selection; lights handed over are deleted, others are not.
    void Clear() override;
    // Clear, then the default ambient light.
    void AddLevelLights() override;
    void DebugDraw(CSceneRendererInterface* renderer) override;
    std::size_t LightCount() const override { return m_entries.size(); }

    void SelectAllLights();
    void SelectLightsInBox(const TBox* box, std::uint32_t requiredFlags);
    void AddToSelection(std::vector<LightEntry>* entries);
    void SelectLightsByIndex(LightLinkRecord* record);
    void EvaluateSelection(const TVector* point, bool translucent, std::uint32_t rayFlags);
    void SumLightColor(TVector* out, const TVector& normal, const TVector& point);
    void SumLightColorAtNodes(TVector* out, const TVector& normal, const TVector& point);
    // EvaluateSelection at the point, then SumLightColorAtNodes there, in one pass: the same
    // factors are left in the lights and the sum is the same to the bit. Positions and flags are
    // read at every call; a point light's radii and colour when the selection was made, so a
    // light set up anew takes effect at the next selection.
    void EvaluateAndSumAtNodes(TVector* out, const TVector& normal, const TVector& point, bool translucent,
                               std::uint32_t rayFlags);
    void TransformSelection(const COrientation* objectWorld);
    // True when the object's lighting changed.
    bool SelectLightsForObject(LightLinkRecord* record, const TVector* position, float time, std::uint32_t rayFlags,
                               std::uint32_t requiredFlags);

    const std::vector<LightEntry>& Entries() const { return m_entries; }
    std::vector<LightEntry>& Entries() { return m_entries; }
    const std::vector<LightEntry*>& Selection() const { return m_selection; }
    // The colour scale; the level's multiplier, read as each light registers.
    TVector ColourScale() const { return TVector(multiplier[0], multiplier[1], multiplier[2]); }

private:
    void SelectFiltered(const TBox* box, std::uint32_t requiredFlags);
    void PackSelection();

    std::vector<LightEntry> m_entries;
    std::vector<LightEntry*> m_selection;
    // The one-pass sum's copy of the selection, made there after the selection changes: the
    // lights and kinds in order, and for point lights of falloff 2 their set-up values (radii and
    // colour) in columns that four lanes read at once. Positions and flags are read at every sum.
    std::vector<CSceneLight*> m_packedLights;
    std::vector<std::uint8_t> m_packedKinds; // kinds, with kPackedColumns set on column lights
    std::vector<float> m_columns;
    std::size_t m_columnStride = 0;
    bool m_packedStale = true;
    std::vector<std::unique_ptr<::CLight>> m_owned;
};

// Sets every link's light factor to the link's and appends the light.
void CollectStoredLights(const LightLinkRecord& record, std::vector<CSceneLight*>& out);

// The run-long default ambient: (0.1, 0.1, 0.1), flags 0x01, key 0, half-size 100000 about
// the origin.
CAmbientLight* GetDefaultAmbientLight();

// Makes the scene light manager the level's (false gives the least one back).
void InstallLightManagerCreator(bool on = true);
