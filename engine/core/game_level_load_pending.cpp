// Level loading comes with its own file; until it lands a level loads nothing and says so.
#include "engine/core/debug.h"
#include "engine/core/game_level.h"

// Gives the level's loading methods bodies that do no work. Load keeps the description text,
// prints a message and returns false without calling the others, so a caller sees a failed load.
// The engine's full loader defines several of the same methods, so a program can link one of the
// two files but not both.
bool CGameLevel::Load(const char* descriptionText, std::int32_t) {
    m_levelText = descriptionText ? descriptionText : "";
    DebugPrintf("CGameLevel: level loading is not available in this build.\n");
    return false;
}
bool CGameLevel::ShowLoadScreen() {
    return false;
}
void CGameLevel::UpdateLoadScreen(int) {}
void CGameLevel::ConfigureTextureCache() {}
void CGameLevel::FinishLoading() {}
void CGameLevel::LoadFog() {}
void CGameLevel::LoadCharacters() {}
void CGameLevel::LoadCutScenes() {}
void CGameLevel::LoadSky() {}
void CGameLevel::AddDefaultObserverCamera() {}
void CGameLevel::LoadTriggers() {}
void CGameLevel::LoadTerrain() {}
void CGameLevel::AddLights() {}
void CGameLevel::LoadStaticVertexLights() {}
void CGameLevel::LoadOccludersAndPaths() {}
void CGameLevel::LoadLevelObjects() {}
// False tells the caller that no skeleton was read, and SaveOctreeSkeleton writes none.
bool CGameLevel::LoadOctreeSkeleton(const std::uint32_t*) {
    return false;
}
void CGameLevel::SaveOctreeSkeleton(const std::uint32_t*) {}
void CGameLevel::CreateDoors() {}
void CGameLevel::CreateGlowEmitters(CMeshInstance*) {}
void CGameLevel::AddOccludersAndPaths(CMeshInstance*, std::uint32_t, const MeshAttachment&) {}
void CGameLevel::CreateObjectFromMarker(CMeshInstance*, std::uint32_t, const MeshAttachment&) {}
