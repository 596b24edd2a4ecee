#include "engine/core/engine_services.h"

#include "engine/core/color.h"
#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/vector.h"

namespace {
EngineServices g_services;
}

const EngineServices& GetEngineServices() {
    return g_services;
}
void SetEngineServices(EngineServices services) {
    g_services = std::move(services);
}

bool CSceneRendererInterface::AttachRasterizer(CRasterizerInterface* r, std::uint32_t, std::uint32_t) {
    rasterizer = r;
    if (r) {
        // Also when null: the rasterizer may still hold the block of an earlier level.
        r->SetFogSettings(fogSettings);
        if (r->BeginFrame())
            r->EndFrame();
    }
    return true;
}

void CSceneRendererInterface::ReplaceRasterizer(CRasterizerInterface* r) {
    rasterizer = r;
    if (r)
        r->SetFogSettings(fogSettings); // also when null, as at attach
}

void CSceneRendererInterface::SetFogSettings(FogSettings* fog) {
    fogSettings = fog;
    if (rasterizer)
        rasterizer->SetFogSettings(fog);
}

void CSceneRendererInterface::DrawLine(const TVector&, const TVector&, TColor) {}

bool CSilentSoundManager::Init(ResourceRegistry*, platform::Window*, CSettings*) {
    DebugPrintf("CSoundManager: no sound device; the game runs silent.\n");
    return false;
}

namespace {
CSoundManagerInterface* GlobalSoundManager(std::int32_t soundResource) {
    if (soundResource <= 0)
        return nullptr;
    CGameWorld* world = CGameWorld::GetInstance();
    return world ? world->GetSoundManager() : nullptr;
}
} // namespace

void PlayGlobalSound(std::int32_t soundResource, bool loop) {
    if (CSoundManagerInterface* sound = GlobalSoundManager(soundResource))
        sound->PlayGlobal(soundResource, loop);
}

void StopGlobalSound(std::int32_t soundResource) {
    if (CSoundManagerInterface* sound = GlobalSoundManager(soundResource))
        sound->StopGlobal(soundResource);
}

bool IsGlobalSoundPlaying(std::int32_t soundResource) {
    CSoundManagerInterface* sound = GlobalSoundManager(soundResource);
    return sound && sound->IsGlobalPlaying(soundResource);
}

bool IsGlobalSoundLooping(std::int32_t soundResource) {
    CSoundManagerInterface* sound = GlobalSoundManager(soundResource);
    return sound && sound->IsGlobalLooping(soundResource);
}
