#pragma once
// The sounds widgets play, over the global sound functions, and a sound manager that only
// records what it is asked to play.

#include "engine/core/engine_services.h"

#include <cstdint>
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

    bool Init(ResourceRegistry*, platform::Window*, CSettings*) override { return true; }
    void Update(float, const CViewParameters*, double) override {}
    void ReleaseSoundResources(bool) override { active.clear(); }
    void RefreshVolumes() override {}
    void PlayGlobal(std::int32_t soundResource, bool loop) override;
    void StopGlobal(std::int32_t soundResource) override;
    bool IsGlobalPlaying(std::int32_t soundResource) override;
    bool IsGlobalLooping(std::int32_t soundResource) override;

    // Ends every sound that was not started looped, as if it had played out.
    void FinishOneShots();

    std::vector<Request> requests;   // every play request, in order
    std::vector<std::int32_t> stops; // every stop request, in order
    std::vector<Request> active;     // the sounds playing now
};
