#include "engine/core/game_world.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_sound.h"
#include "tests/ui/ui_fixtures.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Request = CRecordingSoundManager::Request;

constexpr int kRollover = 21;
constexpr int kClick = 22;

// A button whose hit area is a plain rectangle, so its rules run without an art set.
class AreaButton : public CUIButton {
public:
    AreaButton(int id_, ImageRect area_, int hotKey_ = -1, bool rolloverLoops_ = false, bool clickLoops_ = false)
        : CUIButton(id_, nullptr, 0, 0, hotKey_, kClick, kRollover, 0, rolloverLoops_, clickLoops_), area(area_) {}
    bool HitTest(int px, int py) override {
        return px >= area.left && px <= area.right && py >= area.top && py <= area.bottom;
    }
    ImageRect area;
};

class Button : public ::testing::Test {
protected:
    uitest::SoundWorld world;
    CRecordingSoundManager& sound = *world.sound;
};

TEST_F(Button, PointerMovesThroughTheStateTable) {
    struct Case {
        int from;
        bool hit, down;
        int to;
        std::vector<Request> sounds;
    } cases[] = {
        {UI_NORMAL, true, true, UI_PRESSED, {}}, // moved on with the button held
        {UI_NORMAL, true, false, UI_HOVER, {{kRollover, false}}},
        {UI_NORMAL, false, true, UI_NORMAL, {}},
        {UI_HOVER, true, true, UI_PRESSED, {}},
        {UI_HOVER, true, false, UI_HOVER, {}},
        {UI_HOVER, false, false, UI_NORMAL, {}},
        {UI_PRESSED, true, true, UI_PRESSED, {}},
        {UI_PRESSED, true, false, UI_ACTIVATED, {{kClick, false}}},
        {UI_PRESSED, false, true, UI_NORMAL, {}}, // moving off cancels
        {UI_PRESSED_ACTIVE, true, true, UI_PRESSED_ACTIVE, {}},
        {UI_PRESSED_ACTIVE, true, false, UI_NORMAL, {}},
        {UI_PRESSED_ACTIVE, false, false, UI_ACTIVATED, {}},
        {UI_ACTIVATED, true, true, UI_ACTIVATED, {}},
        {UI_ACTIVATED, true, false, UI_ACTIVATED_HOVER, {}},
        {UI_ACTIVATED, false, false, UI_ACTIVATED, {}},
        {UI_ACTIVATED_HOVER, true, true, UI_PRESSED_ACTIVE, {}},
        {UI_ACTIVATED_HOVER, true, false, UI_ACTIVATED_HOVER, {}},
        {UI_ACTIVATED_HOVER, false, true, UI_ACTIVATED, {}},
        {UI_DISABLED, true, true, UI_DISABLED_HOVER, {}},
        {UI_DISABLED, true, false, UI_DISABLED_HOVER, {}},
        {UI_DISABLED, false, false, UI_DISABLED, {}},
        {UI_DISABLED_HOVER, true, true, UI_DISABLED_HOVER, {}},
        {UI_DISABLED_HOVER, false, true, UI_DISABLED, {}},
        {UI_HIDDEN, true, false, UI_HIDDEN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << (c.hit ? " hit" : " miss")
                                        << (c.down ? " down" : " up"));
        sound.requests.clear();
        AreaButton b(1, {10, 10, 19, 19});
        b.state = c.from;
        b.Update(c.hit ? 19 : 20, 15, c.down); // the right edge counts
        EXPECT_EQ(b.state, c.to);
        EXPECT_EQ(sound.requests, c.sounds);
    }
    AreaButton off(2, {10, 10, 19, 19}); // a disabled flag freezes the button
    off.enabled = 0;
    off.Update(15, 15, false);
    EXPECT_EQ(off.state, UI_NORMAL);
    EXPECT_TRUE(sound.requests.empty());
}

TEST_F(Button, PressAndReleaseEventsClickAndTheNextFrameStaysActivated) {
    CUIManager m;
    auto* b = new AreaButton(7, {0, 0, 9, 9});
    m.AddChild(b);
    m.Update(5, 5, false); // per-frame update: hover
    m.Update(5, 5, true);  // press event
    m.Update(5, 5, false); // release event
    EXPECT_EQ(b->state, UI_ACTIVATED);
    m.Update(5, 5, false); // next frame, pointer still over it
    EXPECT_EQ(b->state, UI_ACTIVATED_HOVER);
    EXPECT_EQ(m.GetActivatedId(), 7);
    EXPECT_EQ(sound.requests, (std::vector<Request>{{kRollover, false}, {kClick, false}}));

    // A second click on the unacknowledged button deactivates it: 6 -> 4 -> 1.
    m.Update(5, 5, true);
    m.Update(5, 5, false);
    EXPECT_EQ(b->state, UI_NORMAL);
    EXPECT_EQ(m.GetActivatedId(), -1);
}

TEST_F(Button, LoopingSoundsRestartWhileHoveredAndStopOnLeaving) {
    {
        AreaButton b(1, {0, 0, 9, 9}, -1, /*rolloverLoops=*/true, /*clickLoops=*/true);
        b.Update(5, 5, false);
        EXPECT_EQ(sound.requests, (std::vector<Request>{{kRollover, true}}));
        b.Update(5, 5, false); // still playing: not started again
        EXPECT_EQ(sound.requests.size(), 1u);
        sound.active.clear(); // it stopped by itself
        b.Update(5, 5, false);
        EXPECT_EQ(sound.requests.back(), (Request{kRollover, true}));
        b.Update(50, 5, false); // leaving stops it
        EXPECT_EQ(sound.stops, (std::vector<std::int32_t>{kRollover}));
        EXPECT_FALSE(sound.IsGlobalPlaying(kRollover));

        b.Update(5, 5, false);
        b.Update(5, 5, true);
        b.Update(5, 5, false); // the click stops the looping rollover, then loops itself
        EXPECT_EQ(b.state, UI_ACTIVATED);
        EXPECT_EQ(sound.requests.back(), (Request{kClick, true}));
        EXPECT_FALSE(sound.IsGlobalPlaying(kRollover));
        EXPECT_TRUE(sound.IsGlobalLooping(kClick));
    } // the destructor stops the looping click
    EXPECT_FALSE(sound.IsGlobalPlaying(kClick));

    sound.active.clear();
    {
        AreaButton once(2, {0, 0, 9, 9}); // one-shot sounds play to their end
        once.Update(5, 5, false);
        once.Update(5, 5, true);
        once.Update(5, 5, false);
    }
    EXPECT_TRUE(sound.IsGlobalPlaying(kRollover));
    EXPECT_TRUE(sound.IsGlobalPlaying(kClick));
}

TEST_F(Button, SoundFunctionsPlayNothingForNoSoundOrNoWorld) {
    PlayUISound(0, false);
    PlayUISound(-4, true);
    EXPECT_TRUE(sound.requests.empty());
    EXPECT_FALSE(IsUISoundPlaying(0));

    PlayUISound(5, false);
    PlayUISound(6, true);
    EXPECT_TRUE(IsUISoundPlaying(5));
    EXPECT_TRUE(IsGlobalSoundLooping(6));
    EXPECT_FALSE(IsGlobalSoundLooping(5));
    StopLoopingUISound(5); // a one-shot sound is left to finish
    StopLoopingUISound(6);
    EXPECT_TRUE(IsUISoundPlaying(5));
    EXPECT_FALSE(IsUISoundPlaying(6));
    sound.FinishOneShots();
    EXPECT_FALSE(IsUISoundPlaying(5));
    StopGlobalSound(5); // nothing active: nothing happens
    EXPECT_EQ(sound.requests, (std::vector<Request>{{5, false}, {6, true}}));

    AreaButton silent(3, {0, 0, 9, 9});
    silent.clickSound = 0;
    silent.rolloverSound = 0;
    sound.requests.clear();
    silent.Update(5, 5, false);
    silent.Update(5, 5, true);
    silent.Update(5, 5, false);
    EXPECT_EQ(silent.state, UI_ACTIVATED);
    EXPECT_TRUE(sound.requests.empty());
}

TEST(ButtonSound, WithoutAWorldNothingPlays) {
    ASSERT_EQ(CGameWorld::GetInstance(), nullptr);
    PlayGlobalSound(5, true);
    StopGlobalSound(5);
    EXPECT_FALSE(IsGlobalSoundPlaying(5));
    EXPECT_FALSE(IsGlobalSoundLooping(5));

    CSilentSoundManager silent; // the game's least manager answers like no sound at all
    silent.PlayGlobal(5, true);
    EXPECT_FALSE(silent.IsGlobalPlaying(5));
    EXPECT_FALSE(silent.IsGlobalLooping(5));
}

TEST_F(Button, HotKeysMatchTheTypedCharacter) {
    struct Case {
        int hotKey;
        char ch;
        bool matches;
    } cases[] = {
        {0x61, 'a', true},   {0x61, 'A', true},
        {0x41, 'a', true},   {0x40, 0x60, true},                   // the case fold joins these too
        {0x60, 0x40, true},  {27, 27, true},                       // Escape matches exactly
        {0x21, 0x01, false},                                       // control characters are not folded
        {0x41, 'b', false},  {-1, static_cast<char>(0xFF), false}, // no hot key, not even for -1 as a character
        {-1, 'a', false},    {static_cast<signed char>(0xE9), static_cast<char>(0xE9), true}, // an 8-bit character
        {0x61, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hot key " << c.hotKey << " char " << int(c.ch));
        AreaButton b(1, {0, 0, 9, 9}, c.hotKey);
        b.HandleKey(0, c.ch);
        EXPECT_EQ(b.state, c.matches ? UI_ACTIVATED : UI_NORMAL);
    }
    EXPECT_TRUE(sound.requests.empty()); // keys play no sound
}

TEST_F(Button, HotKeyTogglesActivationAndIsIgnoredWhenDisabledOrHidden) {
    struct Case {
        int from, to;
    } cases[] = {
        {UI_NORMAL, UI_ACTIVATED},  {UI_HOVER, UI_ACTIVATED},
        {UI_PRESSED, UI_ACTIVATED}, {UI_PRESSED_ACTIVE, UI_ACTIVATED},
        {UI_ACTIVATED, UI_NORMAL},  {UI_ACTIVATED_HOVER, UI_NORMAL},
        {UI_DISABLED, UI_DISABLED}, {UI_DISABLED_HOVER, UI_DISABLED_HOVER},
        {UI_HIDDEN, UI_HIDDEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        AreaButton b(1, {0, 0, 9, 9}, 'q');
        b.state = c.from;
        b.HandleKey(0, 'Q');
        EXPECT_EQ(b.state, c.to);
    }
    AreaButton off(1, {0, 0, 9, 9}, 'q');
    off.enabled = 0;
    off.HandleKey(0, 'q');
    EXPECT_EQ(off.state, UI_NORMAL);
    // A disabled button only moves between its two states.
    off.enabled = 1;
    off.state = UI_DISABLED;
    off.Update(5, 5, true);
    off.Update(5, 5, false);
    EXPECT_EQ(off.state, UI_DISABLED_HOVER);
}

TEST(ButtonFrames, FramesFollowTheStateByEntrySize) {
    // state:               0   1  2  3  4  5  6  7  8  9
    const int large[] = {-1, 0, 1, 2, 5, 3, 4, 3, 4, -1};
    const int small[] = {-1, 0, 1, 2, 0, 2, 2, 3, 4, -1};
    for (int state = 0; state <= 9; ++state) {
        SCOPED_TRACE(state);
        EXPECT_EQ(ButtonFrameForState(state, 4), large[state]);
        EXPECT_EQ(ButtonFrameForState(state, 6), large[state]);
        EXPECT_EQ(ButtonFrameForState(state, 3), small[state]);
        EXPECT_EQ(ButtonFrameForState(state, 2), small[state]);
    }
    EXPECT_EQ(ButtonFrameForState(-3, 6), -1);
}

TEST(ButtonFrames, TheSpriteShowsTheFrameAndHitsByItsFrame) {
    uitest::TestArtset set({uitest::Frames("Two", 2, {0, 0, 9, 9}), uitest::Frames("Six", 6, {0, 0, 9, 9})});
    ASSERT_TRUE(set.loaded);
    CUIButton two(1, set.Sprite("two"), 100, 50);
    CUIButton six(2, set.Sprite("SIX"), 0, 0);
    ASSERT_NE(two.sprite, nullptr);
    ASSERT_NE(six.sprite, nullptr);
    EXPECT_EQ(two.sprite->speed, 0.0f); // frames follow the state only
    struct Case {
        CUIButton* button;
        int state, frame;
    } cases[] = {
        {&two, UI_NORMAL, 0},         {&two, UI_HOVER, 1},     {&two, UI_PRESSED, 0}, // frame 2 wraps to 0
        {&six, UI_PRESSED_ACTIVE, 5}, {&six, UI_ACTIVATED, 3}, {&six, UI_HIDDEN, 3},  // hidden keeps the frame
    };
    for (const Case& c : cases) {
        c.button->state = c.state;
        c.button->SelectFrame();
        EXPECT_EQ(c.button->sprite->frame, c.frame) << "state " << c.state;
    }
    // The hit area is the frame's rectangle at the button's position, edges included.
    EXPECT_TRUE(two.HitTest(109, 59));
    EXPECT_FALSE(two.HitTest(110, 59));
    EXPECT_FALSE(two.HitTest(99, 50));
    two.SetPosition(0, 0);
    EXPECT_TRUE(two.HitTest(0, 0));

    CUIButton none(3, set.Sprite("missing"), 0, 0); // never hit, draws nothing
    EXPECT_FALSE(none.HitTest(0, 0));
    none.Update(0, 0, false);
    EXPECT_EQ(none.state, UI_NORMAL);
    none.Draw(nullptr, 0, 0);
}

// Three radio buttons side by side: ids 1, 2, 3 at x 0-9, 20-29, 40-49.
class RadioGroup : public Button {
protected:
    void SetUp() override {
        group.SetRadioMode();
        for (int i = 0; i < 3; ++i)
            group.AddChild(new AreaButton(i + 1, {20 * i, 0, 20 * i + 9, 9}, '1' + i));
        group.Select(1);
        group.Update(100, 100, false);
        group.Tick(16.0f);
    }
    std::vector<int> States() const {
        std::vector<int> s;
        for (CUIElement* m : group.children)
            s.push_back(m->state);
        return s;
    }
    void Click(int x) {
        group.Update(x, 5, false);
        group.Update(x, 5, true);
        group.Update(x, 5, false);
    }
    CUIButtonGroup group{100};
};

TEST_F(RadioGroup, APressElsewhereTakesTheSelectionAtOnce) {
    EXPECT_EQ(group.GetSelectedId(), 1);
    EXPECT_EQ(group.lastSelectedId, 1);
    group.Update(25, 5, false);
    group.Update(25, 5, true); // pressed, not yet released
    EXPECT_EQ(States(), (std::vector<int>{UI_NORMAL, UI_PRESSED, UI_NORMAL}));
    EXPECT_EQ(group.GetSelectedId(), -1);

    group.Update(60, 5, true); // moving off leaves nothing selected...
    EXPECT_EQ(States(), (std::vector<int>{UI_NORMAL, UI_NORMAL, UI_NORMAL}));
    group.Tick(16.0f); // ...until the tick falls back to the last selection
    EXPECT_EQ(States(), (std::vector<int>{UI_ACTIVATED, UI_NORMAL, UI_NORMAL}));

    Click(45);
    EXPECT_EQ(States(), (std::vector<int>{UI_NORMAL, UI_NORMAL, UI_ACTIVATED}));
    EXPECT_EQ(group.GetSelectedId(), 3);
    group.Tick(16.0f);
    EXPECT_EQ(group.lastSelectedId, 3);
}

TEST_F(RadioGroup, TheSelectionCannotBeClickedOff) {
    Click(5); // 5 -> 6 -> 4, which the group turns back to 5
    group.Update(5, 5, false);
    EXPECT_EQ(group.children[0]->IsActivated(), true);
    EXPECT_EQ(group.GetSelectedId(), 1);

    group.HandleKey(0, '1'); // its hot key would switch it off: it stays
    EXPECT_EQ(group.children[0]->state, UI_ACTIVATED);
    group.HandleKey(0, '3'); // another member's hot key takes the selection
    EXPECT_EQ(States(), (std::vector<int>{UI_NORMAL, UI_NORMAL, UI_ACTIVATED}));
    EXPECT_EQ(group.GetSelectedId(), 3);
}

TEST_F(RadioGroup, ActivationFromOutsideIsAPressThatTheGroupDecides) {
    EXPECT_EQ(group.SetStateIfId(2, UI_ACTIVATED), 100);
    EXPECT_EQ(group.children[1]->state, UI_PRESSED);
    group.Update(100, 100, false); // pointer elsewhere: back to normal, selection kept
    EXPECT_EQ(States(), (std::vector<int>{UI_ACTIVATED, UI_NORMAL, UI_NORMAL}));
    EXPECT_EQ(group.GetSelectedId(), 1);

    sound.requests.clear();
    group.SetStateIfId(2, UI_ACTIVATED);
    group.Update(25, 5, false); // over it with the button up: a click
    EXPECT_EQ(group.children[1]->state, UI_ACTIVATED);
    EXPECT_EQ(sound.requests, (std::vector<Request>{{kClick, false}}));
}

TEST_F(RadioGroup, StatesFromOutsideReachTheFirstMemberOnlyAndIgnoreTheFlags) {
    group.children[2]->id = 2; // two members with one id
    group.enabled = 0;
    group.SetStateIfId(2, UI_DISABLED);
    EXPECT_EQ(States(), (std::vector<int>{UI_ACTIVATED, UI_DISABLED, UI_NORMAL}));

    group.SetInputBlocked(true); // members are updated whatever the group's input flag
    group.Update(45, 5, false);
    EXPECT_EQ(group.children[2]->state, UI_HOVER);
    group.HandleKey(0, '3');
    EXPECT_EQ(group.children[2]->state, UI_ACTIVATED);
}

TEST_F(RadioGroup, AManagerReportsTheMembersNeverTheGroup) {
    CUIManager m;
    auto* g = new CUIButtonGroup(100);
    g->AddChild(new AreaButton(1, {0, 0, 9, 9}));
    g->AddChild(new AreaButton(2, {20, 0, 29, 9}));
    m.AddChild(new AreaButton(50, {0, 20, 9, 29}));
    m.AddChild(g);
    g->Select(2);
    EXPECT_EQ(m.GetActivatedId(), 2);
    g->Select(-1);
    EXPECT_EQ(m.GetActivatedId(), -1);
    EXPECT_EQ(g->GetSelectedId(), -1);
    g->Tick(16.0f); // not a radio group: nothing comes back
    EXPECT_EQ(m.GetActivatedId(), -1);
}

} // namespace
