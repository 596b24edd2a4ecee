/*
 * Cuts a shaded mesh instance into separately placed pieces, one for each face run and one for
 * each curved-patch group, and handles their drawing and lighting. BuildMeshSections drops the old
 * pieces, refreshes the world frame, lets Init take the material flags and world box of each new
 * piece, and only then inserts the pieces into the octree. Render and CollectLights later work
 * from what Init stored. The boxes describe the instance as it stood and was posed at the build.
 */
#include "engine/mesh/mesh_section.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/octree.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint32_t kBlendModeMask = 0x700;
constexpr std::uint32_t kBlendModeAlpha = 0x300;
constexpr std::uint32_t kSectionOctreeLevel = 5;

// The material slot of the first face of section index, -1 when the table or the face is missing.
std::int32_t FirstFaceSlot(const ShadedMesh& mesh, std::uint32_t index) {
    // The start value needs its own check: a trailing empty section starts at the face count, one
    // past the last face.
    const std::vector<std::uint32_t>& start = mesh.sections.faceStart;
    if (index >= start.size())
        return -1;
    const std::uint32_t face = start[index];
    return face < mesh.faces.size() ? mesh.faces[face].textureIndex : -1;
}

} // namespace

void CMeshSection::Init(CMeshInstance* newOwner, bool patchSection, std::uint32_t index) {
    categoryFlags |= kSectionFlags;
    owner = newOwner;
    shadedOwner = dynamic_cast<CShadedMeshInstance*>(newOwner);
    instance = shadedOwner;
    if (patchSection)
        categoryFlags |= kPatchSection;
    else
        categoryFlags &= ~kPatchSection;
    // Reset ahead of the early returns, so that a section without a usable mesh ends up unsorted
    // with a default box instead of keeping values from an earlier Init.
    depthSorted = false;
    sectionIndex = index;
    drawnFrameStamp = 0;
    box = TBox();
    ShadedMesh* mesh = shadedOwner ? shadedOwner->shadedMesh : nullptr;
    if (!mesh) {
        DebugPrintf("CMeshSection: section %u has no bound mesh instance; it stays empty.\n", index);
        return;
    }

    const std::int32_t slot = FirstFaceSlot(*mesh, index);
    // The first face speaks for the whole run: its texture alone decides hiding and depth sorting.
    // The slot is tested first because the cast would turn -1 into 4294967295.
    if (CTexture* texture = slot >= 0 ? shadedOwner->GetTexture(static_cast<std::uint32_t>(slot)) : nullptr) {
        if (texture->flags & kHiddenTextureFlags)
            categoryFlags &= ~kRenderPass;
        // All three mode bits must match, not just some: a word of 0x1300 masks to 0x300 and is
        // sorted, while 0x700 shares both bits but is not.
        depthSorted = (texture->renderWord & kBlendModeMask) == kBlendModeAlpha;
    }

    const COrientation& world = shadedOwner->CXFormNode::GetWorldTransform();
    if (patchSection) {
        // Patch group boxes are used as stored.
        if (mesh->patchSet && index < mesh->patchSet->groups.size())
            box = mesh->patchSet->groups[index].box;
        return;
    }

    const std::vector<std::uint32_t>& start = mesh->sections.faceStart;
    // Starts {0, 4, 10} describe sections 0 and 1; entry 2 is only the end mark and has no range
    // of its own.
    if (start.size() < 2 || index >= start.size() - 1)
        return;
    // Comes before the sizes and positions are read, so that the box is taken from the frame this
    // instance shows.
    mesh->SetFrame(shadedOwner->frameIndex);
    const std::size_t corners = mesh->cornerPositions.size();
    const std::size_t positions = mesh->positions.size();
    // Starts at the first corner of the range's first face, so an empty section sits where the
    // next one begins rather than at the origin.
    bool started = false;
    const auto add = [&](std::size_t corner) {
        if (corner >= corners || mesh->cornerPositions[corner] >= positions)
            return;
        TVector p;
        world.TransformPoint(mesh->positions[mesh->cornerPositions[corner]], p);
        if (started) {
            box.ExtendByPoint(p);
        } else {
            box.min = box.max = p;
            started = true;
        }
    };
    // With starts {0, 4, 4, 10}, section 1 is empty: this adds corner 12, the first of face 4, and
    // the loop below adds nothing, leaving a box of one point. If the start is the face count, the
    // corner is rejected and the default box remains.
    add(static_cast<std::size_t>(start[index]) * 3);
    const std::uint32_t end = std::min<std::uint32_t>(start[index + 1], mesh->FaceCount());
    for (std::uint32_t f = start[index]; f < end; ++f)
        for (std::size_t k = 0; k < 3; ++k)
            add(static_cast<std::size_t>(f) * 3 + k);
}

void CMeshSection::Render(CSceneRendererInterface* renderer) {
    if (!renderer)
        return;
    // A sorted section is only handed to the pass here and its own stamp is left alone; the
    // handles are stamped in both cases.
    if (depthSorted) {
        if (CSceneRenderPass* pass = GetSceneRenderPass(renderer))
            pass->DrawSection(this);
    } else {
        drawnFrameStamp = renderer->passCounter;
    }
    for (BoundedObjectHandle* h = handles; h; h = h->next)
        h->value = static_cast<std::int32_t>(renderer->passCounter);
}

void CMeshSection::CollectLights(CLightManager* manager) {
    // Cleared before the cast, so another kind of manager leaves an empty list and not the lights
    // of an earlier call.
    lights.clear();
    auto* scene = dynamic_cast<CSceneLightManager*>(manager);
    if (!scene)
        return;
    // Instances lit per vertex, or with light-map faces, ask with the extra kLightSelect bit; a
    // section without a shaded owner asks with kLightOn alone.
    const bool vertexLit = shadedOwner && (shadedOwner->litPerVertex || !shadedOwner->lightMapFaces.empty());
    scene->SelectLightsInBox(&box, vertexLit ? (kLightOn | kLightSelect) : kLightOn);
    for (const LightEntry* entry : scene->Selection())
        if (entry)
            lights.push_back(entry->light);
}

// Each list is emptied by the exchange before its sections are deleted, so the instance holds no
// dangling pointers meanwhile, and a second call finds nothing to free.
void ReleaseMeshSections(CShadedMeshInstance* instance) {
    if (!instance)
        return;
    // Through the base: leaving the octree and unhooking handles is its destructor's work.
    for (std::vector<CMeshSection*>* list : {&instance->sections, &instance->patchSections})
        for (CMeshSection* section : std::exchange(*list, {}))
            delete static_cast<CBoundedObject*>(section);
}

void BuildMeshSections(CShadedMeshInstance* instance, CLightManager* manager, COctree* octree, std::uint32_t a,
                       std::uint32_t b, std::uint32_t c) {
    if (!instance)
        return;
    ReleaseMeshSections(instance);
    // Called for its effect, as the result is dropped: the frame is brought up to date once before
    // the sections place their boxes by it.
    instance->CXFormNode::GetWorldTransform();
    if (ShadedMesh* mesh = instance->shadedMesh) {
        // n start entries describe n - 1 sections; a single entry is the whole mesh, drawn with
        // the instance.
        const std::size_t starts = mesh->sections.faceStart.size();
        for (std::size_t i = 0; starts > 1 && i + 1 < starts; ++i) {
            auto* section = new CMeshSection;
            section->Init(instance, false, static_cast<std::uint32_t>(i));
            instance->sections.push_back(section);
        }
        if (instance->patchInstance && mesh->patchSet) {
            const std::size_t groups = mesh->patchSet->groups.size();
            for (std::size_t i = 0; i < groups; ++i) {
                auto* section = new CMeshSection;
                section->Init(instance, true, static_cast<std::uint32_t>(i));
                instance->patchSections.push_back(section);
            }
        }
    }
    // Insertion waits until Init has run for the sections, since their boxes must be final when
    // the octree receives them.
    if (octree) {
        for (CMeshSection* section : instance->sections)
            octree->InsertObjectAtLevel(section, kSectionOctreeLevel, true);
        for (CMeshSection* section : instance->patchSections)
            octree->InsertObjectAtLevel(section, kSectionOctreeLevel, true);
    }
    // A level-of-detail child is skipped together with everything below it. A child without a mesh
    // is still visited, because its own children may have one.
    for (const ChildInstanceLink& link : instance->childLinks) {
        CShadedMeshInstance* child = link.instance;
        if (child && !(child->shadedMesh && (child->shadedMesh->flags & ShadedMesh::kFlagLod)))
            BuildMeshSections(child, manager, octree, a, b, c);
    }
}

void InstallMeshSectionBuilder(bool on) {
    // Starts from the installed set and changes one entry, so the other creators survive both
    // installing and removing.
    LevelServiceCreators creators = GetLevelServiceCreators();
    if (on)
        creators.meshSections = [](CMeshInstance* instance, CLightManager* manager, COctree* octree, std::uint32_t a,
                                   std::uint32_t b, std::uint32_t c) {
            if (auto* shaded = dynamic_cast<CShadedMeshInstance*>(instance))
                BuildMeshSections(shaded, manager, octree, a, b, c);
            else if (instance)
                DebugPrintf("BuildMeshSections: the instance is not a mesh-library instance; it stays whole.\n");
        };
    else
        creators.meshSections = nullptr;
    SetLevelServiceCreators(std::move(creators));
}
