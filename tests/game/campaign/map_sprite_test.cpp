// Map sprites on hand-made frame lists: the loop and hold rules, queued animations, frame timing,
// frame lists that are empty or out of range, and the saved form with its refusals.
#include "engine/core/byte_io.h"
#include "game/campaign/map_sprite.h"
#include "game/campaign/map_textures.h"
#include "game/campaign/turn_state.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// Hands out count consecutive numbers from first on: Frames(10, 500) gives 500 to 509. Entry k is
// therefore first + k, so one expected texture number tells both which list a sprite chose and
// which frame of it.
std::vector<std::int32_t> Frames(int count, int first) {
    std::vector<std::int32_t> frames(static_cast<std::size_t>(count));
    std::iota(frames.begin(), frames.end(), first);
    return frames;
}

// Two pool generals and both flag sets; every list n frames long with its own texture numbers
// (list l holds 100 * l, 100 * l + 1, ...), except general 1's Accept list, which is empty.
struct Lists {
    // Sprites made by Sprite() point at this member, so a Lists has to outlive the sprites that
    // still use it. The tests declare it before them.
    CMapTextures textures;
    explicit Lists(int n = 10) {
        // The lists lie in one flat vector, general by general: animation a of general g is at g *
        // kGeneralAnimations + a. Two generals of five animations make ten lists, and general 1's
        // Idle is list 5, which starts at texture 500.
        textures.generalFrames.resize(2 * CMapTextures::kGeneralAnimations);
        for (std::size_t l = 0; l < textures.generalFrames.size(); ++l)
            textures.generalFrames[l] = Frames(n, 100 * int(l));
        // The factor 5 is kGeneralAnimations written out. The list is cleared after the loop,
        // which would otherwise fill it again.
        textures.generalFrames[1 * 5 + GENERAL_ANIM_ACCEPT].clear();
        for (std::size_t l = 0; l < textures.flagFrames.size(); ++l)
            textures.flagFrames[l] = Frames(n, 5000 + 100 * int(l));
    }
    // The fields are set after Init because Init clears them. Set and animation are taken
    // unchecked, so a test can hand in numbers outside the tables and see how the sprite copes.
    MapSprite Sprite(std::int32_t kind, std::int32_t set, std::int32_t animation) const {
        MapSprite s;
        s.Init(&textures, kind);
        s.visible = 1;
        s.setIndex = set;
        s.animation = animation;
        return s;
    }
};

// Steps of a 60th of a second until the time passes `seconds`.
void Step(MapSprite& s, float seconds) {
    // The number of steps is rounded up, so the sprite's time ends at or just past `seconds`: 0.64
    // s takes 39 steps and reaches 0.65 s. Tests that stop close to the end of a list depend on
    // this.
    for (float t = 0.0f; t < seconds; t += 1.0f / 60.0f)
        s.Animate(1.0f / 60.0f);
}

// The sprite is first given values that differ from the defaults, owner and own frames among them,
// so a field that Init left alone would show up below.
TEST(MapSprite, InitClearsEveryFieldAndSetsItsDefaults) {
    Lists lists;
    MapSprite s = lists.Sprite(MAP_SPRITE_FLAG, 1, 1);
    s.time = 3.0f;
    s.finished = 1;
    s.paused = 1;
    s.scale = 0.5f;
    s.ownFrames = {1, 2};
    s.x = 4.0f;
    s.Init(nullptr, MAP_SPRITE_OWN);
    EXPECT_EQ(s.owner, nullptr);
    EXPECT_EQ(s.kind, MAP_SPRITE_OWN);
    // No queued animation is -1 rather than 0, because 0 is the number of a real animation.
    EXPECT_EQ(s.queuedAnimation, -1);
    EXPECT_EQ(s.scale, 1.0f);
    EXPECT_EQ(s.paused, 0);
    EXPECT_EQ(s.time, 0.0f);
    EXPECT_EQ(s.animation, 0);
    EXPECT_EQ(s.finished, 0);
    EXPECT_EQ(s.visible, 0);
    EXPECT_EQ(s.setIndex, 0);
    EXPECT_EQ(s.x, 0.0f);
    EXPECT_TRUE(s.ownFrames.empty());
}

// Runs each kind and animation to one step before its end and then one step over it. Both sorts of
// animation set the finished flag there; they differ in what time and frame they go on with.
TEST(MapSprite, EachAnimationLoopsOrHoldsByItsTable) {
    struct Case {
        std::int32_t kind, animation;
        bool loops;
    };
    // The still animations differ by kind: a flag's still one loops, a general's holds. Own frames
    // hold, and so does a sprite of kind 7, which shows that an unlisted pairing falls back to
    // holding.
    const Case cases[] = {
        {MAP_SPRITE_GENERAL, GENERAL_ANIM_IDLE, true},
        {MAP_SPRITE_GENERAL, GENERAL_ANIM_READY, false},
        {MAP_SPRITE_GENERAL, GENERAL_ANIM_ACCEPT, false},
        {MAP_SPRITE_GENERAL, GENERAL_ANIM_ENGAGE, false},
        {MAP_SPRITE_GENERAL, GENERAL_ANIM_STILL, false},
        {MAP_SPRITE_FLAG, FLAG_ANIM_WAVE, false},
        {MAP_SPRITE_FLAG, FLAG_ANIM_STILL, true},
        {MAP_SPRITE_OWN, 0, false},
        {7, 3, false},
    };
    Lists lists;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " animation " << c.animation);
        MapSprite s = lists.Sprite(c.kind, 0, c.animation);
        // Every case gets own frames, though only a sprite that doesn't take its list from the
        // general or flag tables shows them. Without them such a case would have an empty list and
        // end at once.
        s.ownFrames = Frames(10, 9000);
        const std::vector<std::int32_t>* frames = s.Frames();
        ASSERT_NE(frames, nullptr);
        EXPECT_EQ(s.Loops(), c.loops);

        // 10 frames of 0.066 s: frame k from 0.066 k; the end after 0.66 s.
        Step(s, 0.64f); // 39 steps: 0.65 s
        EXPECT_EQ(s.finished, 0);
        EXPECT_EQ(s.CurrentTexture(), (*frames)[9]);
        // The 40th step brings the time to 0.667 s, past the 0.66 s that ten frames last.
        s.Animate(1.0f / 60.0f);
        EXPECT_EQ(s.finished, 1);
        if (c.loops) {
            // The excess over 0.66 s is about 0.007 s. The bound accepts a clock that carries it
            // into the next pass as well as one that starts again from zero.
            EXPECT_LT(s.time, 0.02f);
            EXPECT_EQ(s.CurrentTexture(), (*frames)[0]);
        } else {
            // The held time is the middle of the last frame, 9.5 * 0.066 = 0.627. Rounding can't
            // push it over either edge of frame 9 there, so the texture stays the same.
            EXPECT_FLOAT_EQ(s.time, 0.627f);
            EXPECT_EQ(s.CurrentTexture(), (*frames)[9]);
            // 300 steps are five seconds, more than seven lengths of the list, so a clock that
            // still ran on would leave frame 9.
            for (int step = 0; step < 300; ++step) {
                s.Animate(1.0f / 60.0f);
                ASSERT_EQ(s.CurrentTexture(), (*frames)[9]) << "holds its last frame for good";
            }
        }
    }
}

TEST(MapSprite, FrameFollowsTheClockAtFifteenFramesASecond) {
    Lists lists;
    MapSprite s = lists.Sprite(MAP_SPRITE_GENERAL, 0, GENERAL_ANIM_READY);
    const std::vector<std::int32_t>& frames = *s.Frames();
    for (int k = 0; k < 10; ++k) {
        // The extra 0.01 s puts the time inside frame k instead of on its edge, where float
        // rounding could choose the neighbour: for k = 9 the time is 0.604, and 0.604 / 0.066 is
        // 9.15.
        s.time = 0.066f * k + 0.01f;
        EXPECT_EQ(s.CurrentTexture(), frames[std::size_t(k)]) << k;
    }
}

TEST(MapSprite, QueuedAnimationStartsOnlyAtTheEndOfTheCurrentOne) {
    Lists lists;
    // A looping one switches after its first pass.
    MapSprite s = lists.Sprite(MAP_SPRITE_GENERAL, 0, GENERAL_ANIM_IDLE);
    s.queuedAnimation = GENERAL_ANIM_ENGAGE;
    // 0.6 s is short of the 0.66 s pass, so the queue must still be waiting. The next 0.1 s
    // crosses the end and lets the switch happen.
    Step(s, 0.6f);
    EXPECT_EQ(s.animation, GENERAL_ANIM_IDLE);
    EXPECT_EQ(s.queuedAnimation, GENERAL_ANIM_ENGAGE);
    Step(s, 0.1f);
    EXPECT_EQ(s.animation, GENERAL_ANIM_ENGAGE);
    EXPECT_EQ(s.queuedAnimation, -1);
    // The flag tells of Idle's end and stays set across the switch. Engage has run only a few
    // steps by now, far from the end of its own ten frames.
    EXPECT_EQ(s.finished, 1);

    // A holding one too; the new animation then plays through its own end.
    MapSprite h = lists.Sprite(MAP_SPRITE_FLAG, 1, FLAG_ANIM_WAVE);
    h.queuedAnimation = FLAG_ANIM_STILL;
    // 0.67 s makes 41 steps: Wave ends on the 40th and the last one already belongs to the new
    // animation.
    Step(h, 0.67f);
    EXPECT_EQ(h.animation, FLAG_ANIM_STILL);
    EXPECT_EQ(h.queuedAnimation, -1);

    // Play starts an animation afresh.
    h.Play(FLAG_ANIM_WAVE);
    EXPECT_EQ(h.time, 0.0f);
    // Unlike a switch from the queue, Play also clears the finished flag, so code that waits for
    // the flag sees the end of the new animation and not that of the old one.
    EXPECT_EQ(h.finished, 0);
    EXPECT_EQ(h.animation, FLAG_ANIM_WAVE);
}

TEST(MapSprite, PausedOrHiddenSpritesKeepTheirFrameAndBadStepsAreIgnored) {
    Lists lists;
    MapSprite s = lists.Sprite(MAP_SPRITE_GENERAL, 1, GENERAL_ANIM_IDLE);
    s.time = 0.2f;
    s.paused = 1;
    Step(s, 1.0f);
    EXPECT_EQ(s.time, 0.2f);
    // General 1's Idle is list 5, whose textures start at 500, and 0.2 / 0.066 is just over 3, so
    // texture 503 is expected.
    EXPECT_EQ(s.CurrentTexture(), 100 * 5 + 3) << "a paused sprite still shows its frame";
    s.paused = 0;
    s.visible = 0;
    Step(s, 1.0f);
    EXPECT_EQ(s.time, 0.2f);
    s.visible = 1;
    // A NaN or infinite step added to the time would spoil it for good, and a negative one would
    // run it backwards. The sprite is visible and running here, so only the check of the step
    // itself can keep the time at 0.2.
    s.Animate(std::numeric_limits<float>::quiet_NaN());
    s.Animate(-1.0f);
    s.Animate(std::numeric_limits<float>::infinity());
    EXPECT_EQ(s.time, 0.2f);
}

// Each case gives a sprite without frames to show, by way of an empty list, an index outside the
// tables or a missing owner. The sprite must answer -1 for its texture and still count as
// finished.
TEST(MapSprite, ListsThatAreEmptyOrOutOfRangeAnimateNothingAndEndAtOnce) {
    struct Case {
        const char* what;
        std::int32_t kind, set, animation;
        bool owner;
    };
    const Case cases[] = {
        {"empty list", MAP_SPRITE_GENERAL, 1, GENERAL_ANIM_ACCEPT, true},
        {"general past the pool", MAP_SPRITE_GENERAL, 2, 0, true},
        {"negative general", MAP_SPRITE_GENERAL, -1, 0, true},
        {"general animation past the table", MAP_SPRITE_GENERAL, 0, 5, true},
        {"negative animation", MAP_SPRITE_GENERAL, 0, -1, true},
        {"flag set past the table", MAP_SPRITE_FLAG, 2, 0, true},
        {"flag animation past the table", MAP_SPRITE_FLAG, 0, 2, true},
        {"no owner", MAP_SPRITE_GENERAL, 0, 0, false},
        {"no own frames", MAP_SPRITE_OWN, 0, 0, true},
    };
    Lists lists;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapSprite s = lists.Sprite(c.kind, c.set, c.animation);
        if (!c.owner)
            s.owner = nullptr;
        // Animation 0 is queued to show that the queue moves on even when the current animation
        // has no frames. The cases with animation 5, 2 or -1 thereby get back to a valid number.
        s.queuedAnimation = 0;
        EXPECT_EQ(s.CurrentTexture(), -1);
        s.Animate(0.1f);
        EXPECT_EQ(s.time, 0.0f);
        // Whoever waits for the animation's end (a general's move) goes on.
        EXPECT_EQ(s.finished, 1);
        EXPECT_EQ(s.animation, 0);
        EXPECT_EQ(s.queuedAnimation, -1);
    }
}

TEST(MapSprite, GeneralListsAreSizedByThePool) {
    std::vector<GeneralRecord> pool(11);
    CMapTextures textures; // no registry: every list stays empty
    textures.LoadGeneralFrames(pool);
    EXPECT_EQ(textures.GeneralCount(), 11);
    // Five lists for each of 11 generals make 55. General 10 is the last valid one and gets a
    // list, though an empty one; general 11 gets a null pointer.
    EXPECT_EQ(textures.generalFrames.size(), 55u);
    EXPECT_NE(textures.GeneralFrames(10, GENERAL_ANIM_STILL), nullptr);
    EXPECT_EQ(textures.GeneralFrames(11, 0), nullptr);

    MapSprite s;
    s.Init(&textures, MAP_SPRITE_GENERAL);
    s.visible = 1;
    s.setIndex = 10;
    s.Animate(0.1f);
    EXPECT_EQ(s.CurrentTexture(), -1);
}

// Comparing these bytes compares all saved fields in one go. Owner and own frames are not among
// them and need checks of their own.
std::vector<std::uint8_t> Saved(const MapSprite& s) {
    ByteWriter out;
    s.Write(out);
    return out.Buffer();
}

// The times and positions are sums of powers of two, such as 0.25 and 300.5, so they pass through
// 32-bit floats exactly and can be compared with ==.
MapSprite Sample(const Lists& lists) {
    MapSprite s = lists.Sprite(MAP_SPRITE_FLAG, FLAG_SET_SOUTH, FLAG_ANIM_WAVE);
    s.time = 0.25f;
    s.queuedAnimation = FLAG_ANIM_STILL;
    s.finished = 1;
    s.scale = MapSprite::kMapScale;
    s.x = 300.5f;
    s.y = 712.25f;
    return s;
}

TEST(MapSpriteRecord, IsThirtySixPackedBytesThatReadBack) {
    Lists lists;
    const MapSprite s = Sample(lists);
    const std::vector<std::uint8_t> bytes = Saved(s);
    ASSERT_EQ(bytes.size(), MapSprite::kRecordSize);
    // The fields follow each other without padding, at these offsets: version 0, time 1, animation
    // 5, queued 9, finished 13, kind 14, scale 18, paused 22, x 23, y 27, visible 31, set 32. The
    // last one takes four bytes, which makes 36.
    ByteReader at(bytes.data(), bytes.size());
    EXPECT_EQ(at.U8(), 0);
    EXPECT_EQ(at.F32(), 0.25f);
    EXPECT_EQ(at.I32(), FLAG_ANIM_WAVE);
    EXPECT_EQ(at.I32(), FLAG_ANIM_STILL);
    EXPECT_EQ(at.U8(), 1);
    EXPECT_EQ(at.I32(), MAP_SPRITE_FLAG);
    EXPECT_EQ(at.F32(), MapSprite::kMapScale);
    EXPECT_EQ(at.U8(), 0);
    EXPECT_EQ(at.F32(), 300.5f);
    EXPECT_EQ(at.F32(), 712.25f);
    EXPECT_EQ(at.U8(), 1);
    EXPECT_EQ(at.I32(), FLAG_SET_SOUTH);

    // Read into a sprite prepared as the screen prepares its moving marker.
    MapSprite r;
    r.Init(&lists.textures, MAP_SPRITE_FLAG);
    // Read must leave own frames alone, as they are not in the record; the 7 is there to be found
    // again afterwards.
    r.ownFrames = {7};
    ByteReader in(bytes.data(), bytes.size());
    ASSERT_TRUE(r.Read(in));
    EXPECT_EQ(in.Position(), MapSprite::kRecordSize);
    EXPECT_EQ(Saved(r), bytes);
    EXPECT_EQ(r.owner, &lists.textures) << "the owner is not part of the record";
    EXPECT_EQ(r.ownFrames, std::vector<std::int32_t>{7});
}

// Each case overwrites one field of a good record, so a refusal can only come from that field. The
// offsets are those of the packed layout and have to move with it.
TEST(MapSpriteRecord, DamagedRecordsAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // The patches are written with ByteWriter, so they have the byte order and width of the real
    // record.
    auto f32 = [](float v) {
        ByteWriter w;
        w.F32(v);
        return w.Buffer();
    };
    auto i32 = [](std::int32_t v) {
        ByteWriter w;
        w.I32(v);
        return w.Buffer();
    };
    const Case cases[] = {
        {"version", 0, {1}},
        {"kind other than expected", 14, i32(MAP_SPRITE_GENERAL)},
        {"time not a number", 1, f32(std::numeric_limits<float>::quiet_NaN())},
        {"negative time", 1, f32(-0.5f)},
        {"animation past the table", 5, i32(2)},
        {"negative animation", 5, i32(-1)},
        {"queued past the table", 9, i32(2)},
        {"queued below -1", 9, i32(-2)},
        {"finished flag", 13, {2}},
        {"paused flag", 22, {7}},
        {"visible flag", 31, {255}},
        {"scale infinite", 18, f32(std::numeric_limits<float>::infinity())},
        {"x not a number", 23, f32(std::numeric_limits<float>::quiet_NaN())},
        {"y infinite", 27, f32(-std::numeric_limits<float>::infinity())},
        {"flag set past the table", 32, i32(2)},
        {"negative set", 32, i32(-1)},
    };
    Lists lists;
    const std::vector<std::uint8_t> good = Saved(Sample(lists));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + std::ptrdiff_t(c.offset));
        bytes.push_back(0xAB); // what follows the record
        MapSprite r;
        r.Init(&lists.textures, MAP_SPRITE_FLAG);
        // A non-default value lets the comparison below notice a failed read that resets the
        // sprite, as well as one that copies in some of the fields.
        r.x = 1.0f;
        const std::vector<std::uint8_t> before = Saved(r);
        platform::DebugCapture capture;
        ByteReader in(bytes.data(), bytes.size());
        EXPECT_FALSE(r.Read(in));
        EXPECT_TRUE(capture.Contains("Map sprite record refused"));
        EXPECT_EQ(Saved(r), before);
        // Even a refused record is read to its full 36 bytes. Data saved behind it therefore stays
        // in step, which the 0xAB mark proves.
        EXPECT_EQ(in.Position(), MapSprite::kRecordSize) << "the fields after the record can still be read";
        EXPECT_EQ(in.U8(), 0xAB);
    }

    // A general's animations go up to the still one.
    MapSprite g;
    g.Init(&lists.textures, MAP_SPRITE_GENERAL);
    g.animation = GENERAL_ANIM_STILL;
    // Set 40 is accepted for a general although a flag's set 2 is refused. The sprite that reads
    // it has no owner, so there is no pool to measure the number against.
    g.setIndex = 40;
    const std::vector<std::uint8_t> general = Saved(g);
    MapSprite back;
    back.Init(nullptr, MAP_SPRITE_GENERAL);
    ByteReader in(general.data(), general.size());
    EXPECT_TRUE(back.Read(in));
    EXPECT_EQ(back.animation, GENERAL_ANIM_STILL);
}

TEST(MapSpriteRecord, ShortRecordIsRefused) {
    Lists lists;
    const std::vector<std::uint8_t> good = Saved(Sample(lists));
    // The sizes are an empty buffer, the version byte alone, and a record that lacks only its last
    // byte. In the last case the time of 0.25 is present in the data, yet the sprite must keep 0.
    for (std::size_t size : {std::size_t(0), std::size_t(1), MapSprite::kRecordSize - 1}) {
        MapSprite r;
        r.Init(&lists.textures, MAP_SPRITE_FLAG);
        platform::DebugCapture capture;
        ByteReader in(good.data(), size);
        EXPECT_FALSE(r.Read(in)) << size;
        EXPECT_TRUE(capture.Contains("Map sprite record refused"));
        EXPECT_EQ(r.time, 0.0f);
    }
}

} // namespace
