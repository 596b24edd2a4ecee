// libs: brevolt_mesh
// Skinning a 5,000-vertex mesh on a 30-bone skeleton (one to four weights a vertex): bone
// matrices refreshed, then every position and normal blended, beside the same work written with
// glm (bone matrices as mat4, positions through mat4 x vec4, normals through the mat3, the same
// square-root-free normalisation; per vertex the position and then the normal, each walking the
// vertex's weights, as the two calls do). "rate" is the skin's speed over the glm loop's.

#include "engine/core/unit_vector_table.h"
#include "engine/mesh/skeleton_node.h"
#include "engine/mesh/skin.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kBones = 30, kVertices = 5000;

// Sets only the first two rows, a turn in the x-y plane. A yaw of a quarter turn gives rows (0, 1,
// 0) and (-1, 0, 0).
COrientation Turn(float yaw, const TVector& p) {
    COrientation o(p);
    const float c = std::cos(yaw), s = std::sin(yaw);
    o.row[0].Set(c, s, 0.0f);
    o.row[1].Set(-s, c, 0.0f);
    return o;
}

glm::mat4 ToGlm(const COrientation& o) {
    // Row vectors in the engine are columns here: glm's M * v equals the engine's v x M.
    return glm::mat4(
        glm::vec4(o.row[0].x, o.row[0].y, o.row[0].z, 0.0f), glm::vec4(o.row[1].x, o.row[1].y, o.row[1].z, 0.0f),
        glm::vec4(o.row[2].x, o.row[2].y, o.row[2].z, 0.0f), glm::vec4(o.position.x, o.position.y, o.position.z, 1.0f));
}

// Holds the same skeleton twice, once as engine nodes and once as glm matrices. Both sides read
// the weights and their starts from skin, so they walk identical influences.
struct Rig {
    SkinData skin;
    std::unique_ptr<CSkeletonNodeInstance[]> nodes{new CSkeletonNodeInstance[kBones]};
    std::vector<TVector> rest;
    std::vector<std::uint16_t> normalIndex;
    std::vector<COrientation> pose;
    // The glm side: the same bones and weights.
    std::vector<int> parent;
    // All four are indexed by bone. local and inverseBind are fixed by MakeRig, while model and
    // skinning are scratch that the glm loop rewrites on every pass.
    std::vector<glm::mat4> local, inverseBind, model, skinning;
    // restGlm has one entry per vertex, but weightNormal has one per weight, in step with
    // skin.weights.
    std::vector<glm::vec3> restGlm, weightNormal;
};

Rig MakeRig() {
    Rig rig;
    // A fixed seed, so every run measures the same skeleton and weights.
    std::mt19937 rng(142);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> influences(1, 4);
    for (int b = 0; b < kBones; ++b) {
        SkinBone bone;
        // A parent is drawn from the bones before it, so its index is always lower than the
        // child's. The node set-up below and the single forward pass of the glm loop both depend
        // on this order.
        bone.parent = b == 0 ? -1 : std::uniform_int_distribution<int>(0, b - 1)(rng);
        const COrientation f = Turn(unit(rng), {unit(rng), unit(rng), unit(rng)});
        bone.rotation = f;
        bone.position = f.position;
        rig.skin.bones.push_back(bone);
        rig.pose.push_back(Turn(0.3f * unit(rng), {0.1f * unit(rng), 0.0f, 0.0f}));
    }
    ComputeBindMatrices(rig.skin);
    for (int v = 0; v < kVertices; ++v) {
        // Records where this vertex's weights begin. Vertices with 3 and 1 weights give 0, 3, and
        // the entry pushed after the loop closes the last range with 4.
        rig.skin.weightStart.push_back(static_cast<std::uint32_t>(rig.skin.weights.size()));
        const int n = influences(rng);
        for (int i = 0; i < n; ++i) {
            SkinWeight w;
            w.bone = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, kBones - 1)(rng));
            // Equal shares that sum to 1. Bones are drawn independently, so one bone may appear
            // twice on a vertex, which leaves the sum unchanged.
            w.weight = 1.0f / static_cast<float>(n);
            w.normal = UnitVectorTable[std::uniform_int_distribution<int>(0, kUnitVectorCount - 1)(rng)];
            rig.skin.weights.push_back(w);
            rig.weightNormal.emplace_back(w.normal.x, w.normal.y, w.normal.z);
        }
        rig.rest.emplace_back(unit(rng), unit(rng), unit(rng));
        rig.restGlm.emplace_back(rig.rest.back().x, rig.rest.back().y, rig.rest.back().z);
        rig.normalIndex.push_back(static_cast<std::uint16_t>(v % kUnitVectorCount));
    }
    rig.skin.weightStart.push_back(static_cast<std::uint32_t>(rig.skin.weights.size()));
    for (int b = 0; b < kBones; ++b) {
        const SkinBone& bone = rig.skin.bones[static_cast<std::size_t>(b)];
        COrientation bind;
        // The cast assigns only the rotation part of the orientation; the position follows
        // separately.
        static_cast<TMatrix&>(bind) = bone.rotation;
        bind.position = bone.position;
        rig.nodes[b].Bind(nullptr, static_cast<std::uint32_t>(b), &rig.skin);
        if (b == 0)
            rig.nodes[0].SetLocalTransform(bind, true);
        else
            rig.nodes[bone.parent].AddChild(&rig.nodes[b], &bind);
        rig.parent.push_back(bone.parent);
        rig.local.push_back(ToGlm(bind));
        rig.inverseBind.push_back(ToGlm(rig.skin.inverseBind[static_cast<std::size_t>(b)]));
    }
    rig.model.resize(kBones);
    rig.skinning.resize(kBones);
    return rig;
}

void BM_SkinBlend(benchmark::State& state) {
    Rig rig = MakeRig();
    std::vector<TVector> positions(kVertices), normals(kVertices);
    std::vector<glm::vec3> positionsGlm(kVertices), normalsGlm(kVertices);
    std::vector<glm::mat4> poseGlm;
    // Converted outside both timed bodies, so the glm side is not charged for it.
    for (const COrientation& p : rig.pose)
        poseGlm.push_back(ToGlm(p));
    bench::Interleave(
        state, "skin",
        [&] {
            for (int b = 0; b < kBones; ++b)
                rig.nodes[b].SetAnimatedTransform(rig.pose[static_cast<std::size_t>(b)], false);
            for (std::uint32_t v = 0; v < kVertices; ++v) {
                BlendPosition(rig.skin, v, rig.nodes.get(), rig.rest.data(), &positions[v]);
                BlendNormal(rig.skin, v, rig.nodes.get(), rig.normalIndex.data(), &normals[v]);
            }
            benchmark::DoNotOptimize(positions.data());
            benchmark::DoNotOptimize(normals.data());
            benchmark::ClobberMemory();
        },
        "glm",
        [&] {
            for (int b = 0; b < kBones; ++b) {
                // With column vectors the right factor acts first: the pose moves the point within
                // the bone, then local carries it into the parent's space.
                const glm::mat4 t = rig.local[static_cast<std::size_t>(b)] * poseGlm[static_cast<std::size_t>(b)];
                // The parent's matrix is already this pass's, because parents come first. The root
                // has no parent and uses t alone.
                rig.model[b] = rig.parent[b] < 0 ? t : rig.model[static_cast<std::size_t>(rig.parent[b])] * t;
                // Takes a rest position into the bone's own space, then out through the posed
                // bone.
                rig.skinning[b] = rig.model[b] * rig.inverseBind[b];
            }
            const std::vector<std::uint32_t>& start = rig.skin.weightStart;
            for (std::uint32_t v = 0; v < kVertices; ++v) {
                glm::vec3 p(0.0f), n(0.0f);
                const glm::vec4 r(rig.restGlm[v], 1.0f);
                for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
                    const SkinWeight& w = rig.skin.weights[i];
                    p += w.weight * glm::vec3(rig.skinning[w.bone] * r);
                }
                // Uses model rather than skinning, because these normals are already expressed per
                // bone and need no inverse bind. The mat3 drops the translation, and the weight
                // itself is not applied.
                for (std::uint32_t i = start[v]; i < start[v + 1]; ++i)
                    n += glm::mat3(rig.model[rig.skin.weights[i].bone]) * rig.weightNormal[i];
                // A single normal is only rotated and keeps its length, so just the sums need
                // scaling.
                if (start[v + 1] - start[v] >= 2) {
                    const glm::vec3 a = glm::abs(n);
                    const float m = std::max(a.x, std::max(a.y, a.z));
                    // Estimates the length as the largest component plus a quarter of the other
                    // two. For (0.6, 0.8, 0) it gives 0.8 + 0.15 = 0.95 where the true length is
                    // 1, so the result is only roughly unit length.
                    const float l = m + 0.25f * (a.x + a.y + a.z - m);
                    // Opposite normals can cancel to zero; the sum then stays zero instead of
                    // being divided by zero.
                    if (l != 0.0f)
                        n *= 1.0f / l;
                }
                positionsGlm[v] = p;
                normalsGlm[v] = n;
            }
            benchmark::DoNotOptimize(positionsGlm.data());
            benchmark::DoNotOptimize(normalsGlm.data());
            benchmark::ClobberMemory();
        });
    state.counters["vertices"] = kVertices;
}
BENCHMARK(BM_SkinBlend)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
