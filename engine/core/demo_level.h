#pragma once
// The demo battle level around the demo terrain: its description text, its trigger boxes and
// what its terrain mesh carries (identity, player starts, pickups, a path, a spline, cross
// references to a hut, a door and a crate, a glow point, an occluder, triggers and effects).
// The data generator writes the description and the triggers file from it; until the mesh
// reader lands, the ".mesh" type can serve the level's meshes built from it.

#include "engine/core/demo_terrain.h"

#include <cstdint>
#include <string>
#include <vector>

struct MeshAttachment;
class CMeshResource;

namespace demo_level {

// Paths, relative to the program folder.
constexpr const char* kDescriptionPath = "data/scenario/testlevel.ini";
constexpr const char* kTriggersPath = "data/scenario/testlevel_triggers.bin";
constexpr const char* kFolder = "data/levels/testlevel/";
constexpr const char* kTerrainPath = "data/levels/testlevel/ground.mesh";
constexpr const char* kSkyPath = "data/levels/testlevel/sky.mesh";
constexpr const char* kLoadScreenPath = "data/ui/loadscreen/loadscreen.bin";
// The meshes the terrain refers to, beside it.
constexpr const char* kReferencedMeshes[] = {"hut.mesh", "door.mesh", "crate.mesh"};

// The terrain mesh's identity words (attachment 50002).
constexpr std::uint32_t kIdentity[4] = {0x4C564542u, 15u, 1u, 1u};
// The door's number.
constexpr std::int32_t kDoorNumber = 4;

// The level description, every key the level reads.
std::string DescriptionText();

// The trigger boxes of the triggers file.
struct TriggerBox {
    std::int32_t id;
    float min[3], max[3];
};
std::vector<TriggerBox> TriggerBoxes();
// The triggers file: u32 count, then a 64-byte record per box (version 0, id, box, 32 zeros).
std::vector<std::uint8_t> TriggersFile();

// The attachments of the terrain mesh, in terrain coordinates (before the level moves it).
std::vector<MeshAttachment> TerrainAttachments();
// The level's meshes as the level reads them: the terrain (collision faces with their surface
// materials as the navigation graph uses them), the sky dome, the hut (with a glow point), the
// door and the crate (with a rigid-body attachment). Null for any other file name.
CMeshResource* BuildMesh(const std::string& fileName);

// A path's file name in lower case, as BuildMesh takes it.
std::string FileNameOf(const std::string& path);
// The loader's last step for a built mesh: named after its path and, when it carries a
// rigid-body attachment, handed over as a rigid-body description instead (type set to match).
void* AsLoadedMesh(CMeshResource* mesh, const char* path, std::uint16_t& type);
// Frees what a mesh loader handed over, a mesh or a rigid-body description by type.
void DestroyMesh(void* object, std::uint16_t type);

// Installs the ".mesh" loader that serves the meshes above by file name (the file must exist to
// register); any other mesh gets a debug line and no object. The crate loads as a rigid-body
// description. InstallMeshLoader(false) removes it.
void InstallMeshLoader(bool on = true);

} // namespace demo_level
