/*
 * Keeps the clock of one animated campaign-map sprite and turns it into a texture index. Animate
 * moves the clock along the list that Frames picks by kind, and CurrentTexture reads the same list
 * at that time, so both follow the owner's lists as they stand at each call. Write and Read carry
 * the clock and the placement through a packed 36-byte record, whose field order the two must
 * share.
 */
#include "game/campaign/map_sprite.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "game/campaign/map_textures.h"

#include <cmath>

// Own frames are cleared too, so a sprite with a list of its own must be given it after Init. The
// sprite is also invisible until visible is set.
void MapSprite::Init(const CMapTextures* newOwner, std::int32_t newKind) {
    *this = MapSprite{};
    owner = newOwner;
    kind = newKind;
    queuedAnimation = -1;
    scale = 1.0f;
    paused = 0;
}

// Dropping the queued animation keeps an older request from replacing this one at its end. Paused
// and visible stay as they are.
void MapSprite::Play(std::int32_t newAnimation) {
    animation = newAnimation;
    time = 0.0f;
    finished = 0;
    queuedAnimation = -1;
}

const std::vector<std::int32_t>* MapSprite::Frames() const {
    if (kind == MAP_SPRITE_GENERAL)
        return owner ? owner->GeneralFrames(setIndex, animation) : nullptr;
    if (kind == MAP_SPRITE_FLAG)
        return owner ? owner->FlagFrames(setIndex, animation) : nullptr;
    return &ownFrames;
}

bool MapSprite::Loops() const {
    if (kind == MAP_SPRITE_GENERAL)
        return animation == GENERAL_ANIM_IDLE;
    if (kind == MAP_SPRITE_FLAG)
        return animation == FLAG_ANIM_STILL;
    return false;
}

std::int32_t MapSprite::CurrentTexture() const {
    const std::vector<std::int32_t>* frames = Frames();
    if (!frames || frames->empty())
        return -1;
    // A time from a record or a queued switch may lie past the new list's end: show its last frame.
    const float frame = time * kFramesPerSecond;
    // The negated test also catches NaN, which must not reach the cast to an index below.
    if (!(frame >= 0.0f))
        return (*frames)[0];
    if (frame >= static_cast<float>(frames->size()))
        return frames->back();
    return (*frames)[static_cast<std::size_t>(frame)];
}

void MapSprite::Animate(float seconds) {
    if (!visible || paused || !std::isfinite(seconds) || seconds < 0.0f)
        return;
    const std::vector<std::int32_t>* frames = Frames();
    if (!frames || frames->empty()) {
        // Nothing to play: the animation has ended at once, so whoever waits on it goes on.
        time = 0.0f;
        finished = 1;
        if (queuedAnimation != -1) {
            animation = queuedAnimation;
            queuedAnimation = -1;
        }
        return;
    }
    time += seconds;
    const float length = static_cast<float>(frames->size()) * kFrameSeconds;
    if (time < length)
        return;
    // Loops must be asked before the queued animation replaces the current one. With 10 frames the
    // length is 0.66 s, so a holding animation rests at 0.627 s, which CurrentTexture turns into
    // 9.5 and so into frame 9, the last.
    time = Loops() ? 0.0f : length - kHoldBack;
    finished = 1;
    // The switch keeps the time set above and leaves finished at 1; Play is what resets both.
    if (queuedAnimation != -1) {
        animation = queuedAnimation;
        queuedAnimation = -1;
    }
}

void MapSprite::Write(ByteWriter& out) const {
    out.U8(0);
    out.F32(time);
    out.I32(animation);
    out.I32(queuedAnimation);
    out.U8(finished);
    out.I32(kind);
    out.F32(scale);
    out.U8(paused);
    out.F32(x);
    out.F32(y);
    out.U8(visible);
    out.I32(setIndex);
}

namespace {

// The number of animations a kind's table has; 0 for kinds without a table.
std::int32_t AnimationCount(std::int32_t kind) {
    if (kind == MAP_SPRITE_GENERAL)
        return GENERAL_ANIM_COUNT;
    if (kind == MAP_SPRITE_FLAG)
        return FLAG_ANIM_COUNT;
    return 0;
}

} // namespace

bool MapSprite::Read(ByteReader& in) {
    if (!in.Has(kRecordSize)) {
        DebugPrintf("Map sprite record refused: %zu bytes left, %zu needed\n", in.Remaining(), kRecordSize);
        in.Skip(in.Remaining());
        return false;
    }
    // The copy brings along owner and own frames, which the record lacks, so the final move does
    // not lose them.
    MapSprite staged = *this;
    const std::uint8_t version = in.U8();
    staged.time = in.F32();
    staged.animation = in.I32();
    staged.queuedAnimation = in.I32();
    staged.finished = in.U8();
    staged.kind = in.I32();
    staged.scale = in.F32();
    staged.paused = in.U8();
    staged.x = in.F32();
    staged.y = in.F32();
    staged.visible = in.U8();
    staged.setIndex = in.I32();

    const char* fault = nullptr;
    // A count of 0 turns off the upper bounds below, since own frames have no animation table. A
    // general's set index has no upper bound here; past the pool, GeneralFrames gives null and
    // CurrentTexture -1.
    const std::int32_t animations = AnimationCount(staged.kind);
    if (version != 0)
        fault = "version";
    else if (staged.kind != kind)
        fault = "kind";
    else if (!std::isfinite(staged.time) || staged.time < 0.0f)
        fault = "animation time";
    else if (staged.animation < 0 || (animations && staged.animation >= animations))
        fault = "animation";
    else if (staged.queuedAnimation < -1 || (animations && staged.queuedAnimation >= animations))
        fault = "queued animation";
    else if (staged.finished > 1 || staged.paused > 1 || staged.visible > 1)
        fault = "flag";
    else if (!std::isfinite(staged.scale) || staged.scale < 0.0f)
        fault = "scale";
    else if (!std::isfinite(staged.x) || !std::isfinite(staged.y))
        fault = "position";
    else if (staged.setIndex < 0 || (staged.kind == MAP_SPRITE_FLAG && staged.setIndex >= FLAG_SET_COUNT))
        fault = "set index";
    if (fault) {
        DebugPrintf("Map sprite record refused: bad %s\n", fault);
        return false;
    }
    *this = std::move(staged);
    return true;
}
