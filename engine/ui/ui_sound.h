#pragma once
// The sounds widgets play, over the global sound functions, and a sound manager that only
// records what it is asked to play.

#include "engine/core/engine_services.h"

#include "engine/core/vector.h"

#include <cstdint>
#include <memory>
#include <vector>

void PlayUISound(std::int32_t soundId, bool loop);
// A one-shot sound plays to its end; only a looping one is stopped.
void StopLoopingUISound(std::int32_t soundId);
bool IsUISoundPlaying(std::int32_t soundId);

// Records every request and keeps the requested sounds active until they are stopped or
// finished, so widgets can be checked without a sound device.
class CRecordingSoundManager : public CSoundManagerInterface {
public:
    struct Request {
        std::int32_t resource = 0;
        bool loop = false;
        bool operator==(const Request&) const = default;
    };

    bool Init(ResourceRegistry* resources, platform::Window*, CSettings*) override {
        registry = resources;
        return true;
    }
    void Update(float, const CViewParameters* listenerView, double) override;
    void ReleaseSoundResources(bool) override { active.clear(); }
    void RefreshVolumes() override {}
    void PlayGlobal(std::int32_t soundResource, bool loop) override;
    void StopGlobal(std::int32_t soundResource) override;
    bool IsGlobalPlaying(std::int32_t soundResource) override;
    bool IsGlobalLooping(std::int32_t soundResource) override;

    std::int32_t PlayNonPositional(std::int32_t resource, std::uint32_t category, bool loop, float volume,
                                   std::int32_t variant) override;
    std::int32_t PlayMusic(std::int32_t resource, bool loop, float volume) override;
    std::int32_t GetMusicHandle() override { return musicHandle; }
    void StopAllSounds(bool keepFlagged) override;
    CActiveSound* GetActiveSound(std::int32_t handle) override;
    std::int32_t Play(std::int32_t resource, ActiveSoundDesc& desc, std::int32_t variant) override;
    void StopSound(std::int32_t handle) override;
    bool IsSoundPlaying(std::int32_t handle) override;

    // Ends every sound that was not started looped, as if it had played out.
    void FinishOneShots();
    // Ends one handled sound as if it had played out; it stays active (and reports not
    // playing) until it is stopped.
    void FinishSound(std::int32_t handle);

    // One request of the handled operations.
    enum class Operation { NonPositional, Music, Play };
    struct SoundRequest {
        Operation operation = Operation::NonPositional;
        std::int32_t resource = -1;
        std::uint32_t category = 0;
        bool loop = false;
        float volume = 1.0f;
        std::int32_t variant = -1;
        bool positional = false;
        std::int32_t handle = kNoSoundHandle; // what the request answered
    };

    std::vector<Request> requests;   // every play request, in order
    std::vector<std::int32_t> stops; // every stop request, in order
    std::vector<Request> active;     // the sounds playing now

    std::vector<SoundRequest> soundRequests;           // every handled request, in order
    std::vector<std::int32_t> stoppedHandles;          // every StopSound, in order
    std::vector<bool> stopAllRequests;                 // every StopAllSounds, by its keepFlagged
    std::vector<std::int32_t> keptResources;           // kept besides those the registry marks
    ResourceRegistry* registry = nullptr;              // whose keep marks StopAllSounds honours
    std::vector<std::unique_ptr<CActiveSound>> sounds; // the handled sounds active now
    std::vector<std::int32_t> finishedHandles;         // played out, not yet stopped
    std::int32_t musicHandle = kNoSoundHandle;
    std::int32_t nextHandle = 1;
    // Where the listener stands; Update takes it from the view it is given.
    TVector listener;

private:
    bool IsKept(std::int32_t resource) const;
    std::int32_t Start(std::unique_ptr<CActiveSound> sound, const SoundRequest& request);
};
