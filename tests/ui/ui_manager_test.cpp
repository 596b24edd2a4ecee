/*
 * Checks how the UI manager owns, polls, forwards to and draws its children, and how the action
 * layer and its service hand work to that manager. Probe elements append a line to g_log for calls
 * that reach them, so a test makes its calls and compares the log with the expected text and
 * order. Children are created with new and given to AddChild, after which the manager deletes
 * them. The log and the hover help text are global and outlive a test, so SetUp empties both
 * first.
 */
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/image/surface_desc.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "tests/ui/ui_fixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

// An element that logs what reaches it.
class Probe : public CUIElement {
public:
    explicit Probe(int id_, int state_ = UI_NORMAL) {
        id = id_;
        state = state_;
    }
    ~Probe() override { g_log.push_back("delete " + std::to_string(id)); }
    void Draw(SurfaceDesc*, int x, int y) override {
        g_log.push_back("draw " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void Update(int x, int y, bool down) override {
        // The base class counts hover updates and sets the help text; without this call the hover
        // tests would see neither.
        CUIElement::Update(x, y, down);
        g_log.push_back("update " + std::to_string(id) + (down ? " down" : " up"));
    }
    void HandleKey(int vk, char ch) override {
        // Plain char is signed on some platforms and unsigned on others; the cast makes byte 0xE9
        // print as 233 - 256 = -23 on both.
        g_log.push_back("key " + std::to_string(id) + " " + std::to_string(vk) + " " +
                        std::to_string(static_cast<signed char>(ch)));
    }
    void Tick(float ms) override { g_log.push_back("tick " + std::to_string(id) + " " + std::to_string(int(ms))); }
};

CUIManager* ManagerOf(std::initializer_list<std::pair<int, int>> idsAndStates) {
    auto* m = new CUIManager;
    for (auto [id, state] : idsAndStates)
        m->AddChild(new Probe(id, state));
    return m;
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        HoverHelpText().clear();
    }
};

// pollIndex starts at 1, so the first poll begins with the second child, and later polls go on
// after the last answer. In the first case the scan passes 11 and 12, answers 13, wraps to 10,
// then reaches 13 again. States 5 and 6 count as activated.
TEST_F(Manager, PollsRoundRobinFromTheSecondChild) {
    // For hover polls, plain hover (2) wins over activated-hover (6): child 11 is answered twice
    // running although child 10 stands before it in the list.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> children;
        bool hover;
        std::vector<int> answers;
    } cases[] = {
        {"two activated in turn", {{10, 5}, {11, 1}, {12, 1}, {13, 6}}, false, {13, 10, 13, 10}},
        {"one activated", {{10, 1}, {11, 5}, {12, 1}}, false, {11, 11, 11}},
        {"first only, scan wraps", {{10, 6}, {11, 1}}, false, {10, 10}},
        {"none", {{10, 1}, {11, 2}, {12, 7}}, false, {-1, -1}},
        {"hover before activated-hover", {{10, 6}, {11, 2}}, true, {11, 11}},
        {"activated-hover when none hovers", {{10, 1}, {11, 6}}, true, {11, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUIManager m;
        for (auto [id, state] : c.children)
            m.AddChild(new Probe(id, state));
        std::vector<int> got;
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            got.push_back(c.hover ? m.GetHoverId() : m.GetActivatedId());
        EXPECT_EQ(got, c.answers);
        // Polling changes no state.
        for (std::size_t i = 0; i < c.children.size(); ++i)
            EXPECT_EQ(m.children[i]->state, c.children[i].second);
    }
}

TEST_F(Manager, EmptyManagerAnswersNoneAndRestartsAtZero) {
    CUIManager m;
    EXPECT_EQ(m.pollIndex, 1);
    EXPECT_EQ(m.GetActivatedId(), -1);
    EXPECT_EQ(m.pollIndex, 0);
    EXPECT_EQ(m.FindChild(3), nullptr);
}

// A poll that meets a manager among the children asks it in turn, so the answer is the inner
// element's id.
TEST_F(Manager, ChildManagerAnswersWithItsMembersIds) {
    CUIManager m;
    m.AddChild(new Probe(1));
    auto* group = new CUIManager;
    group->id = 50;
    group->AddChild(new Probe(51, UI_ACTIVATED));
    group->AddChild(new Probe(52));
    m.AddChild(group);
    EXPECT_EQ(m.GetActivatedId(), 51);
    EXPECT_EQ(m.FindChild(51), nullptr); // direct children only
    EXPECT_EQ(m.FindChild(50), group);
}

// AddChild keeps the next pointers in a closed circle: the last child points to the first, and a
// new child goes in between. ActivateNext sets the activated child to normal and its successor to
// activated.
TEST_F(Manager, AddChildLinksTheRingAndActivateNextFollowsIt) {
    CUIManager m;
    auto* a = new Probe(1);
    m.AddChild(a);
    EXPECT_EQ(a->next, a);
    a->state = UI_ACTIVATED;
    // The old child must be reset before its successor is set; in the other order a ring of one
    // would end up with nothing activated.
    m.ActivateNext(); // a ring of one activates the same child again
    EXPECT_EQ(a->state, UI_ACTIVATED);

    auto* b = new Probe(2);
    auto* c = new Probe(3);
    m.AddChild(b);
    m.AddChild(c);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, a);
    // A second entry would be deleted twice, as the manager deletes what is in its list.
    m.AddChild(c); // refused: already a child
    m.AddChild(nullptr);
    EXPECT_EQ(m.GetChildCount(), 3);

    a->state = UI_NORMAL;
    c->state = UI_ACTIVATED_HOVER;
    m.ActivateNext(); // the last wraps to the first
    EXPECT_EQ(c->state, UI_NORMAL);
    EXPECT_EQ(a->state, UI_ACTIVATED);
    m.ActivateNext();
    EXPECT_EQ(a->state, UI_NORMAL);
    EXPECT_EQ(b->state, UI_ACTIVATED);

    b->ActivateNext(); // the element's own step
    EXPECT_EQ(b->state, UI_NORMAL);
    EXPECT_EQ(c->state, UI_ACTIVATED);

    c->state = UI_NORMAL;
    m.ActivateNext(); // nothing activated: nothing changes
    EXPECT_EQ(a->state + b->state + c->state, 3 * UI_NORMAL);
}

// The help text shows while hoverCount is above 10 and below 200, which makes 199 - 11 + 1 = 189
// updates without a gap. All three hover states count.
TEST_F(Manager, HoverHelpShowsFromTheEleventhToTheHundredNinetyNinthUpdate) {
    for (int hoverState : {UI_HOVER, UI_ACTIVATED_HOVER, UI_DISABLED_HOVER}) {
        SCOPED_TRACE(hoverState);
        Probe p(1, hoverState);
        p.helpText = "Quits the game";
        std::vector<int> shownAt;
        for (int update = 1; update <= 210; ++update) {
            // Without this the text set at update 11 could still be there at 200 and beyond.
            HoverHelpText().clear(); // as the world does every tick
            p.Update(0, 0, false);
            if (!HoverHelpText().empty())
                shownAt.push_back(update);
        }
        ASSERT_FALSE(shownAt.empty());
        EXPECT_EQ(shownAt.front(), 11);
        EXPECT_EQ(shownAt.back(), 199);
        EXPECT_EQ(shownAt.size(), 189u);

        p.state = UI_NORMAL; // moving off restarts the count
        p.Update(0, 0, false);
        EXPECT_EQ(p.hoverCount, 0);
    }
    Probe silent(2, UI_HOVER); // no text: nothing shows
    for (int i = 0; i < 20; ++i)
        silent.Update(0, 0, false);
    EXPECT_TRUE(HoverHelpText().empty());
}

TEST_F(Manager, BlockedInputStopsUpdatesAndKeysButNotDrawingOrTicking) {
    CUIManager m;
    m.AddChild(new Probe(1));
    m.state = UI_HOVER; // the manager's own hover count still runs
    m.SetInputBlocked(true);
    m.Update(5, 6, true);
    m.HandleKey(65, 'a');
    m.Tick(16.0f);
    m.Draw(nullptr, 3, 4);
    EXPECT_EQ(g_log, (std::vector<std::string>{"tick 1 16", "draw 1 3,4"}));
    EXPECT_EQ(m.hoverCount, 1);

    g_log.clear();
    m.SetInputBlocked(false);
    m.Update(5, 6, true);
    m.HandleKey(65, 'a');
    EXPECT_EQ(g_log, (std::vector<std::string>{"update 1 down", "key 1 65 97"}));
    EXPECT_EQ(m.hoverCount, 2);
}

// SetStateIfId goes through the whole list, so both children with id 7 change, even the disabled
// one. Its result does not tell whether a child matched.
TEST_F(Manager, ForwardingReachesEveryChildWithinItsGates) {
    CUIManager m;
    for (auto [id, state] : {std::pair{7, UI_NORMAL}, {8, UI_HIDDEN}, {7, UI_DISABLED}, {9, UI_ACTIVATED}})
        m.AddChild(new Probe(id, state));
    EXPECT_EQ(m.SetStateIfId(7, UI_HOVER), -1); // returns the manager's own id
    EXPECT_EQ(m.children[0]->state, UI_HOVER);
    EXPECT_EQ(m.children[2]->state, UI_HOVER); // not only the first

    m.ResetStates(); // hidden and disabled stay
    // The forwarded hover state replaced this child's disabled state, so it is set again by hand
    // before the second reset.
    m.children[2]->state = UI_DISABLED;
    m.ResetStates();
    EXPECT_EQ(m.children[0]->state, UI_NORMAL);
    EXPECT_EQ(m.children[1]->state, UI_HIDDEN);
    EXPECT_EQ(m.children[2]->state, UI_DISABLED);
    EXPECT_EQ(m.children[3]->state, UI_NORMAL);

    m.SetEnabled(false); // the children's flags, not the manager's
    EXPECT_EQ(m.enabled, 1);
    for (CUIElement* child : m.children)
        EXPECT_EQ(child->enabled, 0);

    m.enabled = 0; // a disabled manager passes on neither states nor keys
    m.SetStateIfId(9, UI_ACTIVATED);
    // Probe logs keys whatever its own enabled flag says, so the empty log shows that the manager
    // itself held the key back.
    m.HandleKey(13, 0);
    EXPECT_EQ(m.children[3]->state, UI_NORMAL);
    EXPECT_TRUE(g_log.empty());
}

// DeleteChildren must also empty the list, or the destructor would delete the same children a
// second time. Children go in the order they were added.
TEST_F(Manager, DeletesItsChildrenWithItselfOrOnRequest) {
    CUIManager* m = ManagerOf({{1, 1}, {2, 1}});
    m->DeleteChildren();
    EXPECT_EQ(m->GetChildCount(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"delete 1", "delete 2"}));
    m->AddChild(new Probe(3));
    delete m;
    EXPECT_EQ(g_log.back(), "delete 3");
}

// A button that counts its draws.
class CountedButton : public CUIButton {
public:
    CountedButton(int id_, int state_) : CUIButton(id_, nullptr, 0, 0) { state = state_; }
    void Draw(SurfaceDesc*, int, int) override { g_log.push_back("button " + std::to_string(id)); }
};

// The first pass draws the children in list order. With the flag set, a second pass draws again
// the buttons whose state is not normal, here 2 and 4, so they cover neighbours drawn later.
TEST_F(Manager, RedrawsButtonsThatAreNotNormalOnTop) {
    CUIManager m;
    m.AddChild(new CountedButton(1, UI_NORMAL));
    m.AddChild(new CountedButton(2, UI_HOVER));
    m.AddChild(new Probe(3, UI_HOVER)); // not a button: drawn once
    m.AddChild(new CountedButton(4, UI_PRESSED));
    m.Draw(nullptr, 0, 0);
    EXPECT_EQ(g_log.size(), 4u);
    g_log.clear();
    m.redrawActiveButtonsOnTop = 1;
    m.Draw(nullptr, 0, 0);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"button 1", "button 2", "draw 3 0,0", "button 4", "button 2", "button 4"}));
}

// The service passes input, time and drawing on to the manager it holds. A descriptor without
// pixel memory never reaches the children, so the log has a single draw line.
TEST_F(Manager, TheLayerFeedsItsManagerThroughTheService) {
    CUIManagerService service;
    service.manager.AddChild(new Probe(1));
    service.Update(10, 20, true);
    service.HandleKey(0xDE, 0xE9); // a character above 127 keeps its byte
    service.Tick(33);

    std::vector<std::uint16_t> pixels(8 * 4, 0);
    PixelBufferDesc buffer;
    buffer.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
    buffer.width = 8;
    buffer.height = 4;
    buffer.pitch = 16;
    buffer.bytesPerPixel = 2;
    buffer.greenMask = 0x3E0;
    service.Draw(buffer, 15, 1, 2);
    PixelBufferDesc unlocked;
    service.Draw(unlocked, 16, 0, 0); // nothing to draw into
    EXPECT_EQ(g_log, (std::vector<std::string>{"update 1 down", "key 1 222 -23", "tick 1 33", "draw 1 1,2"}));
}

// A sprite library that records whether it is still there.
bool g_libraryAlive = false;
class TrackedLibrary : public CSpriteLibraryInterface {
public:
    TrackedLibrary() { g_libraryAlive = true; }
    ~TrackedLibrary() override { g_libraryAlive = false; }
    void Reload(int) override {}
};
// A derived destructor runs before its base, so this line is logged ahead of Probe's delete line
// and tells whether the library still existed at that moment.
class NeedsLibrary : public Probe {
public:
    NeedsLibrary() : Probe(1) {}
    ~NeedsLibrary() override { g_log.push_back(g_libraryAlive ? "library alive" : "library gone"); }
};

// The layer owns both the manager and the sprite library. Elements may point into the library's
// art, so the manager has to be deleted first.
TEST_F(Manager, TheLayerDeletesItsManagerBeforeItsArtSet) {
    EngineServices services;
    InstallUIManagerCreator(services);
    services.createSpriteLibrary = [] { return new TrackedLibrary; };
    SetEngineServices(services);
    auto* layer = new CUIActionLayer;
    // The creators are needed while the layer is constructed; resetting them here keeps them from
    // later tests, even if a check below fails.
    SetEngineServices({});
    CUIManager* m = GetLayerUIManager(layer);
    ASSERT_NE(m, nullptr);
    m->AddChild(new NeedsLibrary);
    delete layer;
    EXPECT_EQ(g_log, (std::vector<std::string>{"library alive", "delete 1"}));
    EXPECT_FALSE(g_libraryAlive);
    EXPECT_EQ(GetLayerUIManager(nullptr), nullptr);
}

// The frames are 4 x 2 pixels, so one draw colours 8 of them and a doubled one 8 x 4 = 32. Sprite
// position 5,3 plus the draw offset 1,1 puts the top left pixel at 6,4.
TEST_F(Manager, SpriteElementsDrawAndAnimateTheirSprite) {
    uitest::TestArtset set({{"Flag",
                             {uitest::FrameSpec{{0, 0, 3, 1}, 100.0f, 4, 2, 0x7C00},
                              uitest::FrameSpec{{0, 0, 3, 1}, 100.0f, 4, 2, 0x001F}}}});
    ASSERT_TRUE(set.loaded);
    ScreenPixelFormat() = platform::PixelFormat::Rgb555;
    std::vector<std::uint16_t> pixels(20 * 10, 0);
    SurfaceDesc target{reinterpret_cast<std::uint8_t*>(pixels.data()), 20, 10, 40, 15};
    auto count = [&](std::uint16_t colour) {
        int n = 0;
        for (std::uint16_t p : pixels)
            n += p == colour;
        return n;
    };

    CUISprite flag(4, set.Sprite("flag"), 5, 3);
    flag.helpText = "never shown";
    flag.state = UI_HOVER;
    for (int i = 0; i < 20; ++i)
        flag.Update(6, 4, false);
    EXPECT_TRUE(HoverHelpText().empty());

    flag.Draw(&target, 1, 1);
    EXPECT_EQ(count(0x7C00), 8);
    EXPECT_EQ(pixels[4 * 20 + 6], 0x7C00); // (x + 1, y + 1)
    EXPECT_EQ(pixels[4 * 20 + 5], 0);

    flag.Tick(100.0f); // exactly one frame's time does not advance
    EXPECT_EQ(flag.sprite->frame, 0);
    flag.Tick(1.0f);
    EXPECT_EQ(flag.sprite->frame, 1);

    std::fill(pixels.begin(), pixels.end(), 0);
    flag.doubleSize = 1;
    flag.Draw(&target, 0, 0);
    EXPECT_EQ(count(0x001F), 32);

    std::fill(pixels.begin(), pixels.end(), 0);
    flag.state = UI_HIDDEN;
    flag.Draw(&target, 0, 0);
    CUISprite empty(5, nullptr, 0, 0); // an entry that was not found
    empty.Draw(&target, 0, 0);
    empty.Tick(10.0f);
    EXPECT_EQ(count(0), 200);
}

} // namespace
