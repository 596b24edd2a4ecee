// libs: brevolt_core
// A skeleton's worth of tracks (60, each with 40 position and 40 rotation keys) evaluated into
// frames at 64 times a pass, beside the same work written with glm: a sorted-key search, a
// vector mix, a quaternion slerp and the conversion to a 3x3 matrix. "rate" is the track
// evaluation's speed over the glm loop's.

#include "engine/core/key_sequence.h"
#include "engine/core/orientation.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// One pass is 60 * 64 = 3840 evaluations, the number reported as a counter at the end.
constexpr int kTracks = 60, kKeys = 40, kTimes = 64;

// Parallel arrays: entry i of an inverse array is 1 / (time[i + 1] - time[i]). Positions and
// rotations keep their own times, so GlmEvaluate has to search twice.
struct GlmTrack {
    std::vector<float> positionTimes, positionInverse, rotationTimes, rotationInverse;
    std::vector<glm::vec3> positions;
    std::vector<glm::quat> rotations;
};

// tracks[i] and peers[i] hold the same keys in the two layouts, and both sides are sampled at the
// same times.
struct Rig {
    std::vector<KeySequence> tracks;
    std::vector<GlmTrack> peers;
    std::vector<float> times;
};

Rig MakeRig() {
    Rig rig;
    // The fixed seed gives the same keys and times on repeated runs.
    std::mt19937 rng(20);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), step(0.02f, 0.2f);
    for (int i = 0; i < kTracks; ++i) {
        KeySequence track;
        GlmTrack peer;
        float t = 0.0f;
        for (int k = 0; k < kKeys; ++k) {
            TVector p(unit(rng), unit(rng), unit(rng));
            TQuaternion q(unit(rng), unit(rng), unit(rng), unit(rng));
            float n = std::sqrt(q.Dot(q));
            // Interpolating rotations needs unit quaternions, and the random components are not of
            // unit length.
            q = TQuaternion(q.x / n, q.y / n, q.z / n, q.w / n);
            track.positionKeys.push_back({t, 0.0f, p});
            track.rotationKeys.push_back({t, 0.0f, q});
            peer.positionTimes.push_back(t);
            peer.rotationTimes.push_back(t);
            peer.positions.emplace_back(p.x, p.y, p.z);
            // The glm constructor takes w first.
            peer.rotations.emplace_back(q.w, q.x, q.y, q.z);
            t += step(rng);
        }
        // The inverse needs the next key's time, so it is filled in afterwards. Steps are at least
        // 0.02, which keeps the division finite.
        for (int k = 0; k + 1 < kKeys; ++k) {
            float inv = 1.0f / (track.positionKeys[k + 1].time - track.positionKeys[k].time);
            track.positionKeys[k].inverseInterval = track.rotationKeys[k].inverseInterval = inv;
            peer.positionInverse.push_back(inv);
            peer.rotationInverse.push_back(inv);
        }
        // The last key has no interval; the zero keeps the arrays equally long.
        peer.positionInverse.push_back(0.0f);
        peer.rotationInverse.push_back(0.0f);
        rig.tracks.push_back(std::move(track));
        rig.peers.push_back(std::move(peer));
    }
    // 0.11 is the mean step, so the times run from before the first key to about the end of a
    // track, and the clamped ends can be exercised too.
    std::uniform_real_distribution<float> when(-0.2f, 0.11f * kKeys);
    for (int i = 0; i < kTimes; ++i)
        rig.times.push_back(when(rng));
    return rig;
}

// The key at or before t and the blend towards the next one.
bool Locate(const std::vector<float>& times, const std::vector<float>& inverse, float t, std::size_t& i, float& f) {
    // Finds the first time greater than t, so a key exactly at t counts as reached. With times 0,
    // 0.1, 0.25 and t = 0.175 it stops at index 2, giving i = 1 and f = 0.075 / 0.15 = 0.5.
    auto it = std::upper_bound(times.begin(), times.end(), t);
    if (it == times.begin()) {
        i = 0;
        f = 0.0f;
        return false;
    }
    i = std::size_t(it - times.begin()) - 1;
    // On or after the last key there is no i + 1. False tells the caller to use key i as it is.
    if (i + 1 == times.size()) {
        f = 0.0f;
        return false;
    }
    f = std::clamp((t - times[i]) * inverse[i], 0.0f, 1.0f);
    return true;
}

// i and f are reused: the second Locate overwrites them once the position is done. The track needs
// at least one key, because key 0 is read even when t lies before it.
void GlmEvaluate(const GlmTrack& track, float t, glm::mat3& rotation, glm::vec3& position) {
    std::size_t i;
    float f;
    position = Locate(track.positionTimes, track.positionInverse, t, i, f)
                   ? glm::mix(track.positions[i], track.positions[i + 1], f)
                   : track.positions[i];
    glm::quat q = Locate(track.rotationTimes, track.rotationInverse, t, i, f)
                      ? glm::slerp(track.rotations[i], track.rotations[i + 1], f)
                      : track.rotations[i];
    rotation = glm::mat3_cast(q);
}

void BM_EvaluateTransform(benchmark::State& state) {
    Rig rig = MakeRig();
    std::vector<COrientation> frames(kTracks);
    std::vector<glm::mat3> rotations(kTracks);
    std::vector<glm::vec3> positions(kTracks);
    bench::Interleave(
        state, "tracks",
        [&] {
            for (float t : rig.times)
                for (int i = 0; i < kTracks; ++i)
                    rig.tracks[i].EvaluateTransform(t, &frames[i]);
            // Each time overwrites the frames of the one before. This and the clobber keep the
            // compiler from dropping the work as unused.
            benchmark::DoNotOptimize(frames.data());
            benchmark::ClobberMemory();
        },
        "glm",
        [&] {
            for (float t : rig.times)
                for (int i = 0; i < kTracks; ++i)
                    GlmEvaluate(rig.peers[i], t, rotations[i], positions[i]);
            benchmark::DoNotOptimize(rotations.data());
            benchmark::DoNotOptimize(positions.data());
            benchmark::ClobberMemory();
        });
    state.counters["evaluations"] = double(kTracks) * kTimes;
}
BENCHMARK(BM_EvaluateTransform)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
