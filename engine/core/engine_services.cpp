/*
 * Keeps the table of service creators and supplies the shared behaviour behind the service
 * interfaces. The renderer base passes its fog block on to whichever rasterizer is current, and
 * the global sound functions look up the world's sound manager on each call. Sound requests get
 * their distance range here, streamed sounds their locked follow-up queue, and managers their
 * category volumes from the settings.
 */
#include "engine/core/engine_services.h"

#include "engine/core/color.h"
#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/core/vector.h"

#include <algorithm>
#include <cmath>

namespace {
EngineServices g_services;
}

const EngineServices& GetEngineServices() {
    return g_services;
}
// Replaces the whole table. To add one creator, copy the current table, set the member and pass
// the copy back, or the other creators are lost.
void SetEngineServices(EngineServices services) {
    g_services = std::move(services);
}

// The fog block goes in before the empty frame, and EndFrame runs only when BeginFrame succeeded.
// A null rasterizer detaches the current one and still returns true.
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
// Gives null for an id of 0 or below before asking for the world, so the callers below need a
// single test.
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

// ---- sound requests ----

ActiveSoundDesc::ActiveSoundDesc(const TVector* position, const TVector* velocity, std::uint8_t loopFlag, float maxDist,
                                 float vol, std::uint32_t reservedWord, std::uint32_t soundCategory,
                                 std::uint8_t reservedByte, std::uint8_t persistentFlag)
    : positionSource(position), velocitySource(velocity), loop(loopFlag), volume(vol), reserved(reservedWord),
      category(soundCategory), reserved2(reservedByte), persistent(persistentFlag) {
    // The -1 asks for a derived minimum: a maxDist of 140 gives a minDistance of 2.
    SetDistanceRange(maxDist, -1.0f);
}

void ActiveSoundDesc::SetDistanceRange(float maxDist, float minDist) {
    // Written as a negation so that NaN also takes the default range.
    if (!(maxDist > 0.0f)) {
        maxDistance = 50.0f;
        minDistance = 1.0f;
        return;
    }
    maxDistance = maxDist;
    minDistance = minDist > 0.0f ? minDist : maxDist / 70.0f;
}

void CVorbisActiveSound::QueueFollowUp(std::int32_t sound, std::uint32_t flag, std::uint16_t flag2) {
    std::lock_guard lock(m_lock);
    m_followUps.push_back({sound, flag, flag2});
}

// A null out drops the first entry and still returns true.
bool CVorbisActiveSound::TakeFollowUp(FollowUp* out) {
    std::lock_guard lock(m_lock);
    if (m_followUps.empty())
        return false;
    if (out)
        *out = m_followUps.front();
    m_followUps.pop_front();
    return true;
}

// The count may be stale once the lock is released; to take an entry, rely on TakeFollowUp's
// result instead.
std::size_t CVorbisActiveSound::FollowUpCount() const {
    std::lock_guard lock(m_lock);
    return m_followUps.size();
}

void CSoundManagerInterface::ApplyVolumeSettings(const CSettings& settings) {
    // The order must match the SOUND_CATEGORY values, which index categoryVolumes.
    const float volumes[kSoundCategoryCount] = {settings.options.soundVolume, settings.options.musicVolume,
                                                settings.options.volume3};
    // NaN is tested first because clamp would let it through; 1.7 becomes 1 and -0.2 becomes 0.
    for (std::uint32_t i = 0; i < kSoundCategoryCount; ++i)
        categoryVolumes[i] = std::isnan(volumes[i]) ? 0.0f : std::clamp(volumes[i], 0.0f, 1.0f); // a damaged file
}
