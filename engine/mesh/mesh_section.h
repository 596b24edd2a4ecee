#pragma once
// CMeshSection: one face run of a mesh instance, or one of its curved-patch groups, put into the
// octree with a world box of its own, so that large meshes such as terrain are culled piece by
// piece and their blended pieces can be depth-sorted. The device draws it as a render section
// of its instance.

#include "engine/core/bounded_object.h"
#include "engine/core/level_services.h"
#include "engine/render/render_mesh.h"

#include <cstdint>
#include <vector>

class CLightManager;
class CMeshInstance;
class COctree;
class CSceneLight;
class CSceneRendererInterface;
class CShadedMeshInstance;

class CMeshSection : public CBoundedObject, public CRenderSection, public CMeshInstanceHolder {
public:
    // Always set by Init.
    static constexpr std::uint32_t kSectionFlags = 0x80000202u;
    // Set for a patch-group section, clear for a face section.
    static constexpr std::uint32_t kPatchSection = 0x20000000u;
    // Texture flags that keep a section out of render-pass queries.
    static constexpr std::uint32_t kHiddenTextureFlags = 0x800400u;

    CMeshSection() = default;
    ~CMeshSection() override = default;

    // Takes the owner, the material and the world box of section (or patch group) index.
    void Init(CMeshInstance* owner, bool patchSection, std::uint32_t index);
    // Depth-sorted sections go to the renderer's DrawSection; the others are stamped with the
    // pass, and so is every handle on the section.
    void Render(CSceneRendererInterface* renderer) override;
    // The lights the manager selects for the section's box (none without a scene light manager).
    void CollectLights(CLightManager* manager);

    CMeshInstance* GetMeshInstance() override { return owner; }
    // The owner as the mesh library's instance (null before Init).
    CShadedMeshInstance* GetShadedInstance() const { return shadedOwner; }
    std::uint32_t SectionIndex() const { return sectionIndex; }
    bool IsPatchSection() const { return (categoryFlags & kPatchSection) != 0; }

    CMeshInstance* owner = nullptr;   // not owned
    std::vector<CSceneLight*> lights; // not owned
    bool depthSorted = false;
    // The section (or patch group) number is CRenderSection::sectionIndex.
    std::uint32_t drawnFrameStamp = 0;

private:
    CShadedMeshInstance* shadedOwner = nullptr;
};

// Creates the sections and patch sections of an instance tree and inserts them into the octree
// (null: none is inserted). Levels of detail get none. The instance owns them; building again
// replaces them. The manager and the three numbers only go on to the children.
void BuildMeshSections(CShadedMeshInstance* instance, CLightManager* manager, COctree* octree, std::uint32_t a,
                       std::uint32_t b, std::uint32_t c);

// Frees an instance's sections and patch sections (each leaves its octree).
void ReleaseMeshSections(CShadedMeshInstance* instance);

// Makes the level's section builder this one (false takes it away again).
void InstallMeshSectionBuilder(bool on = true);
