/*
 * Connects the shaded mesh classes to the level service creators and the resource registry, which
 * then make, load and destroy meshes through core interface pointers.
 */
#include "engine/mesh/mesh_resource_creator.h"

#include "engine/core/debug.h"
#include "engine/core/level_services.h"
#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/shaded_mesh.h"

#include <memory>

namespace {
constexpr std::uint32_t kAttachRigidBodyDesc = 50;
constexpr std::uint32_t kAttachVehicleDesc = 51;
} // namespace

void* LoadMeshResource(const char* path, std::uint16_t& type) {
    auto mesh = std::make_unique<ShadedMesh>();
    const CSettings* settings = GetSettings();
    const float meshDetail = settings ? settings->display.textureDetail : 1.0f;
    // The cast drops the fraction: detail 1.0 gives 0, 0.75 still gives 0, 0.5 gives 1 and 0.0
    // gives 2.
    const float detailWord = static_cast<float>(static_cast<int>((1.0f - meshDetail) * 2.0f));
    // On failure the unique_ptr frees the mesh and type stays unwritten.
    if (!mesh->Load(path, nullptr, detailWord, false, true, false))
        return nullptr;
    // Rigid-body and vehicle descriptions come with their own subsystems; until then such a mesh
    // serves as a plain mesh.
    if (mesh->FindAttachment(kAttachVehicleDesc) >= 0)
        DebugPrintf("ShadedMesh: '%s' describes a vehicle; it loads as a plain mesh.\n", path);
    else if (mesh->FindAttachment(kAttachRigidBodyDesc) >= 0)
        DebugPrintf("ShadedMesh: '%s' describes a rigid body; it loads as a plain mesh.\n", path);
    type = kResourceMesh;
    // The registry's users read the object as the core mesh interface.
    return static_cast<CMeshResource*>(mesh.release());
}

void DestroyMeshResource(void* object, std::uint16_t) {
    // The cast must name the type LoadMeshResource converted to before the pointer became void*;
    // another class could yield a wrong address.
    delete static_cast<CMeshResource*>(object);
}

void InstallMeshResourceCreator(bool on) {
    // Editing a copy of the current set keeps the creators for other services as they were;
    // nothing changes until the set is handed back below.
    LevelServiceCreators creators = GetLevelServiceCreators();
    if (on) {
        creators.mesh = [] { return static_cast<CMeshResource*>(new ShadedMesh); };
        creators.meshInstance = [] { return static_cast<CMeshInstance*>(new CShadedMeshInstance); };
    } else {
        // Switching off clears both entries rather than restoring earlier creators.
        creators.mesh = nullptr;
        creators.meshInstance = nullptr;
    }
    SetLevelServiceCreators(std::move(creators));
    InstallMeshSectionBuilder(on);
    if (on)
        SetResourceLoader(kResourceMesh, LoadMeshResource, DestroyMeshResource);
    else
        SetResourceLoader(kResourceMesh, nullptr, nullptr);
}
