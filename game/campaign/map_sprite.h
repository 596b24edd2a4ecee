#pragma once
// One animated sprite on the campaign map: a general, a flag standing for an army, or a sprite
// with frames of its own. The frames of generals and flags live in the map screen's texture
// lists; the sprite keeps only its clock and where it stands.

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteReader;
class ByteWriter;
class CMapScreen;
class CMapTextures;
class CSceneRenderer;

// Sprite kinds: which frame lists the sprite plays.
enum : std::int32_t {
    MAP_SPRITE_GENERAL = 0, // general lists [set * 5 + animation]
    MAP_SPRITE_FLAG = 1,    // flag lists [set * 2 + animation]
    MAP_SPRITE_OWN = 2,     // any other value: the sprite's own frames
};

// Animations of a general.
enum : std::int32_t {
    GENERAL_ANIM_IDLE = 0,   // loops
    GENERAL_ANIM_READY = 1,  // selected; holds its last frame
    GENERAL_ANIM_ACCEPT = 2, // holds
    GENERAL_ANIM_ENGAGE = 3, // holds
    GENERAL_ANIM_STILL = 4,  // the first Idle frame; holds
    GENERAL_ANIM_COUNT = 5,
};

// Animations of a flag set.
enum : std::int32_t {
    FLAG_ANIM_WAVE = 0,  // every frame; holds its last one
    FLAG_ANIM_STILL = 1, // the first frame; loops
    FLAG_ANIM_COUNT = 2,
};

// Flag sets.
enum : std::int32_t { FLAG_SET_NORTH = 0, FLAG_SET_SOUTH = 1, FLAG_SET_COUNT = 2 };

struct MapSprite {
    static constexpr float kFrameSeconds = 0.066f;
    static constexpr float kFramesPerSecond = 15.151515f;
    // A holding animation rests this far before its end: inside its last frame.
    static constexpr float kHoldBack = 0.033f;
    static constexpr float kMapScale = 0.5882353f;
    // The saved form: version byte and eleven fields, little-endian, packed.
    static constexpr std::size_t kRecordSize = 36;

    // As Init(nullptr, MAP_SPRITE_GENERAL) leaves it.
    MapSprite() = default;

    // Clears every field, then sets owner, kind, no queued animation, scale 1 and not paused.
    void Init(const CMapTextures* owner, std::int32_t kind);
    // Advances a visible, unpaused sprite; at the end of its animation it loops or holds by
    // the animation's table, marks itself finished and starts the queued animation.
    void Animate(float seconds);
    // Starts an animation from its first frame.
    void Play(std::int32_t animation);
    // A visible sprite's current frame as a square centred on its point, through the screen's
    // map transform; nothing when it has no frame to show (map_drawing.cpp).
    void Draw(CSceneRenderer* renderer, const CMapScreen& screen) const;

    // The frame list the sprite plays now; null when the kind, set or animation has none
    // (set or animation out of range, no owner).
    const std::vector<std::int32_t>* Frames() const;
    // The texture resource index of the frame shown now; -1 when there is none.
    std::int32_t CurrentTexture() const;
    // Whether the current animation starts again at its end (else it holds its last frame).
    bool Loops() const;

    // The saved form. Read checks the whole record before taking any of it: a record that is
    // short, of another version or kind, or holds values no sprite can have is refused with a
    // debug line and the sprite keeps its fields (the cursor still moves past a whole record).
    // Owner and own frames are not part of it.
    void Write(ByteWriter& out) const;
    bool Read(ByteReader& in);

    const CMapTextures* owner = nullptr;
    float time = 0.0f;
    std::int32_t animation = 0;
    std::int32_t queuedAnimation = -1;
    std::uint8_t finished = 0;
    std::int32_t kind = MAP_SPRITE_GENERAL;
    float scale = 1.0f;
    std::vector<std::int32_t> ownFrames;
    std::uint8_t paused = 0;
    float x = 0.0f, y = 0.0f;
    std::uint8_t visible = 0;
    std::int32_t setIndex = 0;
};
