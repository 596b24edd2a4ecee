#include "engine/ui/ui_sound.h"

#include <algorithm>

void PlayUISound(std::int32_t soundId, bool loop) {
    PlayGlobalSound(soundId, loop);
}

void StopLoopingUISound(std::int32_t soundId) {
    if (IsGlobalSoundLooping(soundId))
        StopGlobalSound(soundId);
}

bool IsUISoundPlaying(std::int32_t soundId) {
    return IsGlobalSoundPlaying(soundId);
}

void CRecordingSoundManager::PlayGlobal(std::int32_t soundResource, bool loop) {
    requests.push_back({soundResource, loop});
    active.push_back({soundResource, loop});
}

void CRecordingSoundManager::StopGlobal(std::int32_t soundResource) {
    stops.push_back(soundResource);
    auto it = std::find_if(active.begin(), active.end(), [&](const Request& r) { return r.resource == soundResource; });
    if (it != active.end())
        active.erase(it);
}

bool CRecordingSoundManager::IsGlobalPlaying(std::int32_t soundResource) {
    return std::any_of(active.begin(), active.end(), [&](const Request& r) { return r.resource == soundResource; });
}

bool CRecordingSoundManager::IsGlobalLooping(std::int32_t soundResource) {
    return std::any_of(active.begin(), active.end(),
                       [&](const Request& r) { return r.resource == soundResource && r.loop; });
}

void CRecordingSoundManager::FinishOneShots() {
    std::erase_if(active, [](const Request& r) { return !r.loop; });
}
