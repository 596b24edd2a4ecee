/*
 * Passes the widgets' sounds on to the global sound functions, and keeps the books of a sound
 * manager that plays nothing. Global sounds are known by their resource and live in active;
 * handled sounds are known by a number and live in sounds. No sound ends by the passing of time:
 * it takes a stop or one of the Finish calls. The request lists only grow here, so they show
 * refused and repeated requests too.
 */
#include "engine/ui/ui_sound.h"

#include "engine/core/resource_registry.h"
#include "engine/core/view_parameters.h"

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
    // Only the oldest entry goes: after two PlayGlobal calls for one resource, a single stop
    // leaves it playing. The stop is recorded even when nothing matches.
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

// ---- handled sounds ----

void CRecordingSoundManager::Update(float, const CViewParameters* listenerView, double) {
    // Without a view the last position stands; Play measures the distance of one-shots from it.
    if (listenerView)
        listener = listenerView->orientation.position;
}

std::int32_t CRecordingSoundManager::Start(std::unique_ptr<CActiveSound> sound, const SoundRequest& request) {
    SoundRequest recorded = request;
    recorded.handle = nextHandle++;
    // The handle goes into both the sound and the recorded copy of the request. All fields must be
    // set before the move below leaves the pointer empty.
    sound->handle = recorded.handle;
    sound->resource = request.resource;
    sound->category = request.category;
    sound->loop = request.loop;
    sound->volume = request.volume;
    sounds.push_back(std::move(sound));
    soundRequests.push_back(recorded);
    return recorded.handle;
}

std::int32_t CRecordingSoundManager::PlayNonPositional(std::int32_t resource, std::uint32_t category, bool loop,
                                                       float volume, std::int32_t variant) {
    SoundRequest request{Operation::NonPositional, resource, category, loop, volume, variant, false};
    if (resource == -1) {
        soundRequests.push_back(request);
        return kNoSoundHandle;
    }
    return Start(std::make_unique<CActiveSound>(), request);
}

std::int32_t CRecordingSoundManager::PlayMusic(std::int32_t resource, bool loop, float volume) {
    SoundRequest request{Operation::Music, resource, SOUND_CATEGORY_MUSIC, loop, volume, -1, false};
    // The track already playing goes on under its old handle; the new loop and volume are recorded
    // but not applied. A track marked as finished doesn't count as playing, so it starts again
    // with a new handle.
    if (CActiveSound* current = GetActiveSound(musicHandle);
        current && current->resource == resource && IsSoundPlaying(musicHandle)) {
        request.handle = musicHandle;
        soundRequests.push_back(request);
        return musicHandle;
    }
    // One current track: the one before stops.
    if (musicHandle != kNoSoundHandle)
        StopSound(musicHandle);
    musicHandle = kNoSoundHandle;
    // The old track is gone by now, so asking for resource -1 just stops the music.
    if (resource == -1) {
        soundRequests.push_back(request);
        return kNoSoundHandle;
    }
    musicHandle = Start(std::make_unique<CVorbisActiveSound>(), request);
    return musicHandle;
}

bool CRecordingSoundManager::IsKept(std::int32_t resource) const {
    return std::find(keptResources.begin(), keptResources.end(), resource) != keptResources.end() ||
           (registry && registry->IsKept(resource));
}

void CRecordingSoundManager::StopAllSounds(bool keepFlagged) {
    stopAllRequests.push_back(keepFlagged);
    std::vector<std::unique_ptr<CActiveSound>> survivors;
    for (auto& s : sounds) {
        if (keepFlagged && IsKept(s->resource)) {
            survivors.push_back(std::move(s));
        } else {
            // The finished mark and the music handle go with the sound, so neither refers to a
            // sound that no longer exists. These stops are not added to stoppedHandles.
            std::erase(finishedHandles, s->handle);
            if (s->handle == musicHandle)
                musicHandle = kNoSoundHandle;
        }
    }
    sounds = std::move(survivors);
    std::erase_if(active, [&](const Request& r) { return !(keepFlagged && IsKept(r.resource)); });
}

// Finds finished sounds as well, until they are stopped. The sound stays owned by the list, so the
// pointer ends with StopSound or StopAllSounds.
CActiveSound* CRecordingSoundManager::GetActiveSound(std::int32_t handle) {
    if (handle == kNoSoundHandle)
        return nullptr;
    for (auto& s : sounds)
        if (s->handle == handle)
            return s.get();
    return nullptr;
}

std::int32_t CRecordingSoundManager::Play(std::int32_t resource, ActiveSoundDesc& desc, std::int32_t variant) {
    SoundRequest request{
        Operation::Play, resource, desc.category, desc.loop != 0, desc.volume, variant, desc.positionSource != nullptr};
    // A category turned down to zero refuses even looping sounds, unlike the distance test below.
    bool refused = resource == -1 || GetCategoryVolume(desc.category) <= 0.0f;
    // A one-shot out of earshot would never be heard; a looping or persistent one may come
    // into range.
    if (!refused && desc.positionSource && !desc.loop && !desc.persistent)
        refused = desc.positionSource->DistanceSquared(listener) > desc.maxDistance * desc.maxDistance;
    // A refused request is still recorded, with no handle to show that nothing started.
    if (refused) {
        soundRequests.push_back(request);
        return kNoSoundHandle;
    }
    return Start(std::make_unique<CActiveSound>(), request);
}

// PlayMusic comes through here too, so a change of track shows up in stoppedHandles. An unknown
// handle is recorded and otherwise changes nothing.
void CRecordingSoundManager::StopSound(std::int32_t handle) {
    stoppedHandles.push_back(handle);
    std::erase_if(sounds, [&](const std::unique_ptr<CActiveSound>& s) { return s->handle == handle; });
    std::erase(finishedHandles, handle);
    if (handle == musicHandle)
        musicHandle = kNoSoundHandle;
}

bool CRecordingSoundManager::IsSoundPlaying(std::int32_t handle) {
    return GetActiveSound(handle) &&
           std::find(finishedHandles.begin(), finishedHandles.end(), handle) == finishedHandles.end();
}

// Unknown handles are ignored and a known one is listed once.
void CRecordingSoundManager::FinishSound(std::int32_t handle) {
    if (GetActiveSound(handle) &&
        std::find(finishedHandles.begin(), finishedHandles.end(), handle) == finishedHandles.end())
        finishedHandles.push_back(handle);
}
