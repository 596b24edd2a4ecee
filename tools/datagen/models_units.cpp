// The battle units' meshes in both uniforms: a skinned foot soldier in three variants, skinned
// cavalry, a cannon whose barrel rides on its own track (with a distant form) and a mortar. Each
// carries the same sequence table; the skinned ones have one key track per bone.
#include "tools/datagen/models.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace datagen::models {

namespace {

constexpr float kPi = 3.1415927f;

// Frames of each sequence, back to back at 30 frames a second.
struct SequenceFrames {
    const char* name;
    std::uint32_t mode; // 1 loops, 0 plays once
    std::uint32_t start, count;
};
constexpr SequenceFrames kSequences[] = {
    {"idle", 1, 0, 60},     {"Move", 1, 60, 30},     {"PreMove", 0, 90, 15},
    {"PickUp", 0, 105, 30}, {"PutDown", 0, 135, 30}, {"PostMove", 0, 165, 15},
    {"Hit", 0, 180, 20},    {"Die", 0, 200, 60},     {"Fire", 0, 260, 45},
};
constexpr std::uint32_t kShotFrame = 272, kShotFrames = 4;
constexpr std::uint32_t kTotalFrames = 305;

struct UniformColours {
    std::uint8_t coat[3], trousers[3];
};
UniformColours ColoursOf(Uniform u) {
    return u == Uniform::Union ? UniformColours{{38, 48, 108}, {104, 126, 168}}
                               : UniformColours{{128, 128, 122}, {150, 124, 84}};
}
const char* SideName(Uniform u) {
    return u == Uniform::Union ? "union" : "confederate";
}

// A model of a side's unit, named "<side> <kind>" and stored as models/units/<side>_<file>.mesh.
Model SideModel(Uniform uniform, const std::string& kind, const std::string& file) {
    Model m;
    m.name = std::string(SideName(uniform)) + " " + kind;
    m.file = "models/units/" + std::string(SideName(uniform)) + "_" + file + ".mesh";
    return m;
}

// A pose: per bone a rotation about the body's side axis (x) and an added offset, at a point t
// in 0..1 of a sequence.
using Pose = std::function<void(const char* sequence, float t, std::uint32_t bone, float& angle, TVector& shift)>;

// One track per bone: position and rotation keys every five frames of every sequence and on its
// last frame. A bone's animated frame is applied within its bind frame, so the keys hold only the
// pose's turn and shift: the bind offset is the node's local frame already.
void AddBoneTracks(Model& m, const Pose& pose) {
    for (std::uint32_t bone = 0; bone < m.bones.size(); ++bone) {
        KeySequence track;
        std::snprintf(track.name, sizeof track.name, "%s", m.bones[bone].name.c_str());
        track.timeScale = 1.0f / float(kUnitFrameRate);
        for (const SequenceFrames& s : kSequences)
            for (std::uint32_t f = 0; f < s.count; f = f + 5 < s.count || f + 1 == s.count ? f + 5 : s.count - 1) {
                const float t = s.count > 1 ? float(f) / float(s.count - 1) : 0.0f;
                float angle = 0.0f;
                TVector shift(0, 0, 0);
                pose(s.name, t, bone, angle, shift);
                const float time = float(s.start + f) / float(kUnitFrameRate);
                PositionKey p;
                p.time = time;
                p.position = shift;
                track.positionKeys.push_back(p);
                RotationKey r;
                r.time = time;
                r.rotation.SetAxisAngle(TVector(1, 0, 0), angle);
                track.rotationKeys.push_back(r);
            }
        FinishTrack(track);
        m.tracks.push_back(track);
    }
}

float Wave(float t) {
    return std::sin(2.0f * kPi * t);
}
float Bump(float t) {
    return std::sin(kPi * t);
}

// The bones' positions in mesh space (bind frames carry no rotation).
TVector BonePosition(const Model& m, std::int32_t bone) {
    TVector p(0, 0, 0);
    for (; bone >= 0; bone = m.bones[bone].parent)
        p = TVector(p.x + m.bones[bone].offset.x, p.y + m.bones[bone].offset.y, p.z + m.bones[bone].offset.z);
    return p;
}

std::int32_t AddBone(Model& m, const char* name, std::int32_t parent, const TVector& worldPosition) {
    const TVector base = parent >= 0 ? BonePosition(m, parent) : TVector(0, 0, 0);
    m.bones.push_back(
        {name, parent, TVector(worldPosition.x - base.x, worldPosition.y - base.y, worldPosition.z - base.z)});
    return static_cast<std::int32_t>(m.bones.size() - 1);
}

void StartSkinned(Model& m) {
    m.weights.resize(m.VertexCount());
}

// A limb tube from a to b.
void Limb(ModelBuilder& b, const TVector& a, const TVector& c, float r0, float r1, std::int32_t material,
          std::uint32_t group, std::int32_t bone) {
    const TVector d(c.x - a.x, c.y - a.y, c.z - a.z);
    b.Tube(FrameAlong(a, d), std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), r0, r1, 6, material, group, bone);
}

enum SoldierSlot : std::int32_t { kCoat, kTrousers, kFace, kIron, kWood, kLeather };
// The cavalry's last two slots.
constexpr std::int32_t kHorseHide = 4, kHorseHair = 5;

// The foot soldier's body on bones starting at first (the pelvis); the rider reuses the upper half.
struct Body {
    std::int32_t pelvis, torso, head, upperArmL, foreArmL, upperArmR, foreArmR;
};

Body AddUpperBody(Model& m, ModelBuilder& b, std::int32_t root, const TVector& seat, std::uint32_t group, int hat) {
    Body body{};
    body.pelvis = root;
    body.torso = AddBone(m, "torso", root, TVector(seat.x, seat.y, seat.z + 0.1f));
    const float z = seat.z;
    body.head = AddBone(m, "head", body.torso, TVector(seat.x, seat.y, z + 0.6f));
    body.upperArmL = AddBone(m, "upperarm_l", body.torso, TVector(seat.x - 0.24f, seat.y, z + 0.52f));
    body.foreArmL = AddBone(m, "forearm_l", body.upperArmL, TVector(seat.x - 0.25f, seat.y, z + 0.22f));
    body.upperArmR = AddBone(m, "upperarm_r", body.torso, TVector(seat.x + 0.24f, seat.y, z + 0.52f));
    body.foreArmR = AddBone(m, "forearm_r", body.upperArmR, TVector(seat.x + 0.25f, seat.y, z + 0.22f));
    StartSkinned(m);
    b.Box(TVector(seat.x - 0.2f, seat.y - 0.12f, z + 0.05f), TVector(seat.x + 0.2f, seat.y + 0.12f, z + 0.55f), kCoat,
          group, body.torso, 2.0f);
    b.Ellipsoid(TVector(seat.x, seat.y, z + 0.72f), TVector(0.11f, 0.12f, 0.13f), 5, 8, kFace, group, body.head);
    // Hats: a tall shako, a kepi with its peak, a broad slouch hat.
    if (hat == 1)
        Limb(b, TVector(seat.x, seat.y, z + 0.8f), TVector(seat.x, seat.y, z + 1.0f), 0.11f, 0.1f, kCoat, group,
             body.head);
    else if (hat == 2)
        Limb(b, TVector(seat.x, seat.y - 0.01f, z + 0.8f), TVector(seat.x, seat.y + 0.03f, z + 0.93f), 0.115f, 0.09f,
             kCoat, group, body.head);
    else
        Limb(b, TVector(seat.x, seat.y, z + 0.8f), TVector(seat.x, seat.y, z + 0.86f), 0.22f, 0.12f, kLeather, group,
             body.head);
    for (int side = 0; side < 2; ++side) {
        const float sx = side ? 0.25f : -0.25f;
        const std::int32_t upper = side ? body.upperArmR : body.upperArmL, fore = side ? body.foreArmR : body.foreArmL;
        Limb(b, TVector(seat.x + sx, seat.y, z + 0.52f), TVector(seat.x + sx, seat.y, z + 0.23f), 0.055f, 0.05f, kCoat,
             group, upper);
        Limb(b, TVector(seat.x + sx, seat.y, z + 0.23f), TVector(seat.x + sx, seat.y + 0.04f, z - 0.04f), 0.05f, 0.04f,
             kFace, group, fore);
    }
    return body;
}

// Arms and legs move with the sequence; the weapon arm levels the musket on "Fire".
void SoldierPose(const char* name, float t, const Body& body, std::int32_t thighL, std::int32_t shinL,
                 std::int32_t thighR, std::int32_t shinR, std::uint32_t bone, float& angle, TVector& shift) {
    const std::string s(name);
    const std::int32_t b = static_cast<std::int32_t>(bone);
    const float swing = s == "Move" ? 0.5f * Wave(t) : 0.0f;
    if (b == thighL)
        angle = swing;
    else if (b == thighR)
        angle = -swing;
    else if (b == shinL || b == shinR)
        angle = s == "Move" ? -0.4f * std::max(0.0f, (b == shinL ? 1.0f : -1.0f) * Wave(t)) : 0.0f;
    else if (b == body.upperArmL)
        angle = -0.6f * swing;
    else if (b == body.upperArmR)
        angle = s == "Fire" ? 1.3f * Bump(std::min(1.0f, t * 1.6f)) : 0.6f * swing;
    else if (b == body.foreArmR)
        angle = s == "Fire" ? 0.2f * Bump(t) : 0.0f;
    else if (b == body.torso) {
        if (s == "idle")
            angle = 0.03f * Wave(t);
        else if (s == "PreMove")
            angle = 0.15f * t;
        else if (s == "PostMove")
            angle = 0.15f * (1.0f - t);
        else if (s == "PickUp" || s == "PutDown")
            angle = 0.8f * Bump(t);
        else if (s == "Hit")
            angle = -0.4f * Bump(t);
        else if (s == "Fire" && t * 45.0f >= float(kShotFrame - 260) &&
                 t * 45.0f < float(kShotFrame - 260 + kShotFrames))
            angle = -0.08f; // the recoil of the shot
    } else if (b == body.pelvis && s == "Die") {
        angle = -1.45f * t;
        shift = TVector(0, -0.3f * t, -0.75f * t);
    }
}

} // namespace

std::vector<AnimSequence> UnitSequences() {
    std::vector<AnimSequence> records;
    for (const SequenceFrames& s : kSequences) {
        if (std::string(s.name) != "Fire") {
            records.push_back(
                Sequence(s.name, AnimSequence::kTransformClip, s.mode, s.start, s.count, float(kUnitFrameRate)));
            continue;
        }
        AnimSequence group = Sequence(s.name, AnimSequence::kGroup, s.mode, s.start, s.count, float(kUnitFrameRate));
        group.childCount = 2;
        records.push_back(group);
        records.push_back(
            Sequence("FireClip", AnimSequence::kTransformClip, s.mode, s.start, s.count, float(kUnitFrameRate)));
        AnimSequence shot =
            Sequence("FireShot", AnimSequence::kEventWindow, 0, kShotFrame, kShotFrames, float(kUnitFrameRate));
        shot.eventId = 1;
        records.push_back(shot);
    }
    return records;
}

Model SoldierModel(Uniform uniform, int variant) {
    Model m = SideModel(uniform, "soldier " + std::to_string(variant), "soldier" + std::to_string(variant));
    m.crease = kPi;
    const UniformColours c = ColoursOf(uniform);
    m.textures = {PaintCloth(64, c.coat[0], c.coat[1], c.coat[2], false),
                  PaintCloth(64, c.trousers[0], c.trousers[1], c.trousers[2], variant == 3),
                  PaintSkin(64),
                  PaintMetal(32, false),
                  PaintWood(32),
                  PaintHide(32)};
    ModelBuilder b(m);
    const std::int32_t pelvis = AddBone(m, "pelvis", -1, TVector(0, 0, 0.95f));
    const Body body = AddUpperBody(m, b, pelvis, TVector(0, 0, 0.95f), 0, variant);
    const std::int32_t thighL = AddBone(m, "thigh_l", pelvis, TVector(-0.1f, 0, 0.9f));
    const std::int32_t shinL = AddBone(m, "shin_l", thighL, TVector(-0.1f, 0, 0.47f));
    const std::int32_t thighR = AddBone(m, "thigh_r", pelvis, TVector(0.1f, 0, 0.9f));
    const std::int32_t shinR = AddBone(m, "shin_r", thighR, TVector(0.1f, 0, 0.47f));
    const std::int32_t weapon = AddBone(m, "musket", body.foreArmR, TVector(0.27f, 0.06f, 0.92f));
    b.Box(TVector(-0.18f, -0.11f, 0.85f), TVector(0.18f, 0.11f, 1.0f), kLeather, 0, pelvis, 2.0f);
    for (int side = 0; side < 2; ++side) {
        const float x = side ? 0.1f : -0.1f;
        Limb(b, TVector(x, 0, 0.9f), TVector(x, 0, 0.47f), 0.075f, 0.065f, kTrousers, 0, side ? thighR : thighL);
        Limb(b, TVector(x, 0, 0.47f), TVector(x, 0, 0.08f), 0.06f, 0.05f, kTrousers, 0, side ? shinR : shinL);
        b.Box(TVector(x - 0.05f, -0.05f, 0.0f), TVector(x + 0.05f, 0.14f, 0.08f), kLeather, 0, side ? shinR : shinL,
              4.0f);
    }
    // The musket (a shorter rifle for the third variant) and its stock; the second carries a knapsack.
    const float barrel = variant == 3 ? 1.1f : 1.35f;
    Limb(b, TVector(0.27f, 0.06f, 0.75f), TVector(0.27f, 0.06f, 0.75f + barrel), 0.018f, 0.015f, kIron, 0, weapon);
    b.Box(TVector(0.25f, 0.03f, 0.45f), TVector(0.29f, 0.1f, 0.8f), kWood, 0, weapon, 4.0f);
    if (variant == 2)
        b.Box(TVector(-0.17f, -0.26f, 1.12f), TVector(0.17f, -0.12f, 1.42f), kLeather, 0, body.torso, 3.0f);
    AddBoneTracks(m, [&](const char* s, float t, std::uint32_t bone, float& angle, TVector& shift) {
        SoldierPose(s, t, body, thighL, shinL, thighR, shinR, bone, angle, shift);
    });
    m.attachments.push_back(SequenceTable(UnitSequences()));
    // The muzzle, carried by the weapon bone.
    ModelAttachment muzzle = Attach(kAttachPoint, TVector(0.27f, 0.06f, 0.75f + barrel));
    muzzle.owner = weapon;
    m.attachments.push_back(muzzle);
    return m;
}

Model CavalryModel(Uniform uniform) {
    Model m = SideModel(uniform, "cavalry", "cavalry");
    m.crease = kPi;
    const UniformColours c = ColoursOf(uniform);
    m.textures = {PaintCloth(64, c.coat[0], c.coat[1], c.coat[2], false),
                  PaintCloth(64, c.trousers[0], c.trousers[1], c.trousers[2], true),
                  PaintSkin(64),
                  PaintMetal(32, false),
                  PaintHide(64),
                  PaintHide(32)};
    ModelBuilder b(m);
    // The horse (group 0) and its rider (group 1) are drawn in separate sections, each within
    // one bone palette.
    const std::int32_t body = AddBone(m, "horse", -1, TVector(0, 0, 1.2f));
    const std::int32_t neck = AddBone(m, "neck", body, TVector(0, 0.7f, 1.4f));
    const std::int32_t head = AddBone(m, "horse_head", neck, TVector(0, 1.05f, 1.75f));
    std::int32_t legs[4];
    const char* legNames[4] = {"leg_fl", "leg_fr", "leg_bl", "leg_br"};
    for (int i = 0; i < 4; ++i)
        legs[i] = AddBone(m, legNames[i], body, TVector(i % 2 ? 0.2f : -0.2f, i < 2 ? 0.55f : -0.55f, 1.0f));
    const std::int32_t tail = AddBone(m, "tail", body, TVector(0, -0.75f, 1.3f));
    StartSkinned(m);
    b.Ellipsoid(TVector(0, 0, 1.2f), TVector(0.3f, 0.8f, 0.3f), 6, 10, kHorseHide, 0, body);
    Limb(b, TVector(0, 0.6f, 1.3f), TVector(0, 1.0f, 1.75f), 0.16f, 0.11f, kHorseHide, 0, neck);
    Limb(b, TVector(0, 1.0f, 1.8f), TVector(0, 1.45f, 1.6f), 0.12f, 0.08f, kHorseHide, 0, head);
    for (int i = 0; i < 4; ++i) {
        const TVector top(i % 2 ? 0.2f : -0.2f, i < 2 ? 0.55f : -0.55f, 1.0f);
        Limb(b, top, TVector(top.x, top.y, 0.0f), 0.07f, 0.05f, kHorseHide, 0, legs[i]);
    }
    Limb(b, TVector(0, -0.75f, 1.3f), TVector(0, -1.05f, 0.8f), 0.06f, 0.02f, kHorseHair, 0, tail);
    // The rider sits on the horse's back and rides with it.
    const Body rider = AddUpperBody(m, b, body, TVector(0, -0.05f, 1.5f), 1, 2);
    const std::int32_t sabre = AddBone(m, "sabre", rider.foreArmR, TVector(0.25f, 0.0f, 1.48f));
    Limb(b, TVector(0.25f, 0.0f, 1.48f), TVector(0.25f, 0.2f, 2.2f), 0.015f, 0.008f, kIron, 1, sabre);
    for (int side = 0; side < 2; ++side)
        Limb(b, TVector(side ? 0.15f : -0.15f, -0.05f, 1.55f), TVector(side ? 0.32f : -0.32f, 0.05f, 1.05f), 0.07f,
             0.055f, kTrousers, 1, rider.torso);
    AddBoneTracks(m, [&](const char* name, float t, std::uint32_t bone, float& angle, TVector& shift) {
        const std::string s(name);
        const std::int32_t bi = static_cast<std::int32_t>(bone);
        const float gallop = s == "Move" ? Wave(t) : 0.0f;
        for (int i = 0; i < 4; ++i)
            if (bi == legs[i])
                angle = 0.45f * gallop * (i == 0 || i == 3 ? 1.0f : -1.0f);
        if (bi == neck)
            angle = s == "idle" ? 0.1f * Wave(t) : 0.15f * gallop;
        else if (bi == tail)
            angle = 0.2f * Wave(t * 2.0f);
        else if (bi == rider.upperArmR)
            angle = s == "Fire" ? 1.8f * Bump(t) : 0.0f; // the sabre cut
        else if (bi == rider.torso && s == "Hit")
            angle = -0.4f * Bump(t);
        else if (bi == body && s == "Die") {
            angle = 0.0f;
            shift = TVector(0, 0, -0.8f * t);
        }
    });
    m.attachments.push_back(SequenceTable(UnitSequences()));
    return m;
}

namespace {

enum GunSlot : std::int32_t { kGunWood, kGunIron, kGunBrass };

Model CannonBarrel() {
    Model m;
    m.name = "cannon barrel";
    m.flags = kFlagChildPart;
    ModelBuilder b(m);
    // Along +y from the trunnions, the breech behind them.
    Limb(b, TVector(0, -0.5f, 0), TVector(0, 1.6f, 0), 0.16f, 0.11f, kGunIron, 0, -1);
    Limb(b, TVector(-0.22f, 0, 0), TVector(0.22f, 0, 0), 0.04f, 0.04f, kGunBrass, 0, -1);
    // Its track: still, except for the recoil of "Fire" and its run forward again.
    KeySequence recoil;
    std::snprintf(recoil.name, sizeof recoil.name, "%s", "barrel");
    recoil.timeScale = 1.0f / float(kUnitFrameRate);
    const float frames[] = {0.0f, float(kShotFrame), float(kShotFrame + 3), float(kShotFrame + 20),
                            float(kTotalFrames - 1)};
    const float back[] = {0.0f, 0.0f, -0.35f, 0.0f, 0.0f};
    for (int i = 0; i < 5; ++i) {
        PositionKey k;
        k.time = frames[i] / float(kUnitFrameRate);
        k.position = TVector(0, back[i], 0);
        recoil.positionKeys.push_back(k);
    }
    FinishTrack(recoil);
    m.tracks.push_back(recoil);
    return m;
}

Model CannonFar() {
    Model m;
    m.name = "cannon far";
    m.flags = kFlagLevelOfDetail;
    ModelBuilder b(m);
    b.Box(TVector(-0.5f, -1.6f, 0.0f), TVector(0.5f, 0.6f, 1.2f), kGunWood, 0);
    b.Box(TVector(-0.13f, -0.4f, 1.0f), TVector(0.13f, 1.7f, 1.25f), kGunIron, 0);
    return m;
}

void AddWheel(ModelBuilder& b, float x, float radius, float y, std::int32_t material) {
    COrientation axle = FrameAlong(TVector(x, y, radius), TVector(x > 0 ? 1.0f : -1.0f, 0, 0));
    b.Tube(axle, 0.08f, radius, radius, 12, material, 0);
}

} // namespace

Model CannonModel(Uniform uniform) {
    Model m = SideModel(uniform, "cannon", "cannon");
    m.textures = {PaintWood(64), PaintMetal(64, false), PaintMetal(32, true)};
    ModelBuilder b(m);
    // The carriage: cheeks, the trail to the ground behind, two wheels on an axle.
    b.Box(TVector(-0.3f, -0.4f, 0.5f), TVector(-0.2f, 0.4f, 1.0f), kGunWood, 0, -1, 2.0f);
    b.Box(TVector(0.2f, -0.4f, 0.5f), TVector(0.3f, 0.4f, 1.0f), kGunWood, 0, -1, 2.0f);
    b.Box(TVector(-0.12f, -1.9f, 0.05f), TVector(0.12f, -0.3f, 0.55f), kGunWood, 0, -1, 2.0f);
    Limb(b, TVector(-0.55f, 0, 0.6f), TVector(0.55f, 0, 0.6f), 0.05f, 0.05f, kGunIron, 0, -1);
    AddWheel(b, 0.35f, 0.6f, 0.0f, kGunWood);
    AddWheel(b, -0.35f, 0.6f, 0.0f, kGunWood);
    m.attachments.push_back(SequenceTable(UnitSequences()));
    AddChildPart(m, TVector(0, 0, 1.05f), CannonBarrel());
    AddFarForm(m, 24.0f, CannonFar());
    return m;
}

Model MortarModel(Uniform uniform) {
    Model m = SideModel(uniform, "mortar", "mortar");
    m.textures = {PaintWood(64), PaintMetal(64, false), PaintMetal(32, true)};
    ModelBuilder b(m);
    // A squat iron tube at 45 degrees on a wooden bed, a brass band at the muzzle.
    b.Box(TVector(-0.45f, -0.6f, 0.0f), TVector(0.45f, 0.6f, 0.3f), kGunWood, 0, -1, 2.0f);
    Limb(b, TVector(0, -0.15f, 0.3f), TVector(0, 0.35f, 0.8f), 0.26f, 0.22f, kGunIron, 0, -1);
    Limb(b, TVector(0, 0.33f, 0.78f), TVector(0, 0.39f, 0.84f), 0.24f, 0.24f, kGunBrass, 0, -1);
    m.attachments.push_back(SequenceTable(UnitSequences()));
    m.attachments.push_back(Attach(kAttachPoint, TVector(0, 0.37f, 0.82f)));
    return m;
}

std::vector<Model> AllModels() {
    std::vector<Model> all = {GroundModel(), SkyModel(), HutModel(), DoorModel(), CrateModel()};
    // The level finds the meshes its terrain refers to beside the terrain, whatever folder the
    // reference names; the hut is also kept where its reference points.
    Model hutBeside = HutModel();
    hutBeside.file = "levels/testlevel/hut.mesh";
    all.push_back(std::move(hutBeside));
    for (Uniform u : {Uniform::Union, Uniform::Confederate}) {
        for (int variant = 1; variant <= 3; ++variant)
            all.push_back(SoldierModel(u, variant));
        all.push_back(CavalryModel(u));
        all.push_back(CannonModel(u));
        all.push_back(MortarModel(u));
    }
    return all;
}

} // namespace datagen::models
