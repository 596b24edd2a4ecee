// The settings screen over an art set of its own: what it shows for the stored settings, the
// wrapping arrows, Auto-configure, the settings and volumes kept in step, and Accept.

#include "engine/ui/ui_text_field.h"
#include "game/frontend/front_end.h"
#include "game/frontend/settings_screen.h"
#include "tests/game/frontend/written_art_fixture.h"

#include <map>

namespace {

using frontendtest::Button;
using frontendtest::Picture;

// The position at which a button is placed in the written art.
struct Point {
    int x, y;
};

// Each setting has its left arrow followed by its right one, so index i belongs to setting i / 2
// and an odd i is a right arrow. SetUp computes the positions from this order.
const char* const kArrowNames[] = {
    "Button_Shadow_Left",  "Button_Shadow_Right",  "Button_Resolution_Left", "Button_Resolution_Right",
    "Button_Scenery_Left", "Button_Scenery_Right", "Button_Texture_Left",    "Button_Texture_Right",
    "Button_Color_Left",   "Button_Color_Right",   "Button_Lighting_Left",   "Button_Lighting_Right",
    "Button_Sound_Left",   "Button_Sound_Right",   "Button_Music_Left",      "Button_Music_Right",
};

std::string Shown(const CUITextField* field) {
    // A missing field gives a text no setting shows, so a comparison fails with a readable message
    // instead of reading through null.
    return field ? field->GetLineText(0) : "<no field>";
}

class SettingsScreen : public frontendtest::WrittenArtTest {
protected:
    void SetUp() override {
        WrittenArtTest::SetUp();
        std::vector<frontendtest::EntrySpec> entries{Picture("Background", 64, 48)};
        for (int i = 0; i < 16; ++i) {
            // Pairs are 78 pixels apart, and the right arrow is 30 pixels from its left one. Index
            // 0 is at x 10, index 1 at 40, index 2 at 88 and index 15 at 586, all in one row.
            const Point p{10 + (i / 2) * 78 + (i % 2) * 30, 400};
            at[kArrowNames[i]] = p;
            entries.push_back(Button(kArrowNames[i], p.x, p.y));
        }
        at["Button_Accept"] = {500, 440};
        at["Button_AutoConfigure"] = {560, 440};
        entries.push_back(Button("Button_Accept", 500, 440));
        entries.push_back(Button("Button_AutoConfigure", 560, 440));
        // The layout has to be written before a test opens the screen, which loads it from this
        // path.
        WriteArt(CSettingsScreen::kLayoutPath, entries);
    }
    CSettingsScreen* Open() { return Push(new CSettingsScreen); }
    void Press(const char* element) {
        // The map's at() throws for an unknown name, so a misspelt element fails the test instead
        // of clicking at 0, 0. Ten pixels in from the corner lands inside the button.
        const Point p = at.at(element);
        Click(p.x + 10, p.y + 10);
    }
    // What the eight fields show, in screen order.
    static std::vector<std::string> Fields(const CSettingsScreen* s) {
        return {Shown(s->shadowField), Shown(s->resolutionField), Shown(s->sceneryField), Shown(s->textureField),
                Shown(s->colourField), Shown(s->lightingField),   Shown(s->soundField),   Shown(s->musicField)};
    }

    std::map<std::string, Point> at;
};

TEST_F(SettingsScreen, ShowsTheStoredSettingsByTheMappingTables) {
    // One stored state and the eight texts expected for it, in the order Fields returns them.
    struct Case {
        float shadow, scenery, texture;
        std::int32_t width, bits;
        std::uint32_t flags;
        float sound, music;
        std::vector<std::string> shown;
    };
    // The values sit close to the borders between levels, and the borders differ by setting: 0.33
    // is already medium for shadow, while 0.49 is still low for scenery. Volumes need not be
    // multiples of 20%: 0.1 shows as Off, 0.34 as 40% and 0.5 as 60%, and values outside 0 to 1 go
    // to the nearest end. Of the flags only the lowest bit counts, so 7 means light maps and 6
    // does not.
    const Case cases[] = {
        {0.0f,
         0.0f,
         0.0f,
         640,
         16,
         1u,
         1.0f,
         0.5f,
         {"Low Memory", "640x480", "Low / Fast", "Low Memory", "16bpp", "Light Maps", "100%", "60%"}},
        {0.5f,
         0.5f,
         0.75f,
         800,
         32,
         0u,
         0.1f,
         0.0f,
         {"Medium Memory", "800x600", "Medium", "Medium Memory", "32bpp", "Vertex Lighting", "Off", "Off"}},
        {0.66f,
         1.0f,
         1.0f,
         1024,
         24,
         6u,
         0.34f,
         0.8f,
         {"High Memory", "1024x768", "High / Slow", "High Memory", "32bpp", "Vertex Lighting", "40%", "80%"}},
        // A width the screen does not offer: 1600 is the 800 mode, anything else the 640 one.
        {0.32f,
         0.49f,
         2.5f,
         1600,
         16,
         7u,
         0.0f,
         2.0f,
         {"Low Memory", "800x600", "Low / Fast", "High Memory", "16bpp", "Light Maps", "Off", "100%"}},
        {0.33f,
         -1.0f,
         0.0f,
         1280,
         16,
         0u,
         -0.5f,
         0.99f,
         {"Medium Memory", "640x480", "Low / Fast", "Low Memory", "16bpp", "Vertex Lighting", "Off", "100%"}},
    };
    for (const Case& c : cases) {
        settings.display.shadowDetail = c.shadow;
        settings.display.sceneryDetail = c.scenery;
        settings.display.textureDetail = c.texture;
        settings.display.width = c.width;
        settings.display.bitsPerPixel = c.bits;
        settings.display.flags = c.flags;
        settings.options.soundVolume = c.sound;
        settings.options.musicVolume = c.music;
        // A new screen is opened for each case because the levels are taken from the settings when
        // it opens.
        CSettingsScreen* screen = Open();
        EXPECT_EQ(Fields(screen), c.shown) << c.width << " " << c.sound;
        screen->Close();
        Step();
    }
}

TEST_F(SettingsScreen, AWidthItDoesNotOfferIsWrittenBackAsTheModeItShows) {
    // Each row holds the stored width, then the width and height expected after opening.
    const std::int32_t widths[][3] = {{1600, 800, 600}, {1280, 640, 480}, {1024, 1024, 768}};
    for (const auto& w : widths) {
        settings.display.width = w[0];
        // A height of 1 fits no mode, so it must be corrected even for 1024, whose width is
        // already right. Opening the screen is enough; nothing is clicked.
        settings.display.height = 1;
        CSettingsScreen* screen = Open();
        EXPECT_EQ(settings.display.width, w[1]);
        EXPECT_EQ(settings.display.height, w[2]);
        screen->Close();
        Step();
    }
}

TEST_F(SettingsScreen, ArrowsStepTheirLevelsWrappingAroundAndTheSettingsFollowAtOnce) {
    // The starting values put several settings at an end of their range, so that a single click
    // already has to wrap.
    settings.display.width = 1024;
    settings.display.bitsPerPixel = 16;
    settings.display.flags = 1u;
    settings.display.sceneryDetail = 0.0f;
    settings.display.shadowDetail = 1.0f;
    settings.options.soundVolume = 0.0f;
    settings.options.musicVolume = 0.2f;
    CSettingsScreen* screen = Open();

    // 1024 is the last of three modes, so the right arrow wraps to 640 and the left arrow wraps
    // back. The height has to change along with the width.
    Press("Button_Resolution_Right");
    EXPECT_EQ(Shown(screen->resolutionField), "640x480");
    EXPECT_EQ(settings.display.width, 640);
    EXPECT_EQ(settings.display.height, 480);
    Press("Button_Resolution_Left");
    EXPECT_EQ(Shown(screen->resolutionField), "1024x768");

    // Off is level 0, so the left arrow goes round to level 5, which is 100%, and the right arrow
    // returns to Off.
    Press("Button_Sound_Left");
    EXPECT_EQ(Shown(screen->soundField), "100%");
    EXPECT_FLOAT_EQ(settings.options.soundVolume, 1.0f);
    Press("Button_Sound_Right");
    EXPECT_EQ(Shown(screen->soundField), "Off");

    // Either arrow of a two-valued setting toggles it.
    Press("Button_Color_Left");
    EXPECT_EQ(Shown(screen->colourField), "32bpp");
    EXPECT_EQ(settings.display.bitsPerPixel, 32);
    Press("Button_Color_Left");
    EXPECT_EQ(settings.display.bitsPerPixel, 16);
    Press("Button_Lighting_Right");
    EXPECT_EQ(Shown(screen->lightingField), "Vertex Lighting");
    // Lighting is one bit of the flags, so the check masks it out instead of comparing the whole
    // value.
    EXPECT_EQ(settings.display.flags & 1u, 0u);

    // Scenery up to the top and shadow down to the bottom land in their own settings.
    Press("Button_Scenery_Left");
    Press("Button_Shadow_Right");
    EXPECT_EQ(Shown(screen->sceneryField), "High / Slow");
    EXPECT_EQ(Shown(screen->shadowField), "Low Memory");
    EXPECT_FLOAT_EQ(settings.display.sceneryDetail, 1.0f);
    EXPECT_FLOAT_EQ(settings.display.shadowDetail, 0.0f);

    // The music is heard at its new volume before anything is accepted.
    Press("Button_Music_Right");
    Press("Button_Music_Right");
    EXPECT_EQ(Shown(screen->musicField), "60%");
    EXPECT_FLOAT_EQ(settings.options.musicVolume, 0.6f);
    ASSERT_NE(sound, nullptr);
    EXPECT_FLOAT_EQ(sound->GetCategoryVolume(SOUND_CATEGORY_MUSIC), 0.6f);

    // A clicked arrow is ready for the next click at once.
    CUIManager* ui = GetLayerUIManager(screen);
    EXPECT_EQ(ui->FindChild(CSettingsScreen::kMusicRight)->state, UI_NORMAL);
    EXPECT_FALSE(screen->IsMarkedForDeletion());
}

TEST_F(SettingsScreen, AutoConfigureSetsTheDisplayFromTheTestAndKeepsTheVolumes) {
    settings.display.width = 640;
    settings.display.bitsPerPixel = 16;
    settings.options.soundVolume = 0.4f;
    settings.options.musicVolume = 0.2f;
    CSettingsScreen* screen = Open();
    // The volume is moved from 40% to 60% before the automatic setup, so the checks below can tell
    // whether the current level is kept or the one from when the screen opened.
    Press("Button_Sound_Right");
    EXPECT_EQ(Shown(screen->soundField), "60%");

    Press("Button_AutoConfigure");
    // The hardware test starts from 800 x 600 in 32 bits.
    EXPECT_EQ(Shown(screen->resolutionField), "800x600");
    EXPECT_EQ(Shown(screen->colourField), "32bpp");
    EXPECT_EQ(settings.display.width, 800);
    EXPECT_EQ(Shown(screen->soundField), "60%");
    EXPECT_EQ(Shown(screen->musicField), "20%");
    EXPECT_FLOAT_EQ(settings.options.soundVolume, 0.6f);
    EXPECT_EQ(GetLayerUIManager(screen)->FindChild(CSettingsScreen::kButtonAutoConfigure)->state, UI_NORMAL);
    EXPECT_FALSE(screen->IsMarkedForDeletion());
}

TEST_F(SettingsScreen, AcceptSavesTheSettingsFileAndLeavesForTheMainMenuAtTheBottom) {
    settings.display.width = 640;
    settings.options.musicVolume = 0.2f;
    // The file is first written with the old values, 640 and 0.2. Finding 800 and 0.4 in it later
    // proves that Accept wrote it again.
    ASSERT_TRUE(settings.Save());
    // Something already on the stack stays above the menu (the message overlay in the game).
    auto* above = Push(new CUIActionLayer);
    above->hidden = true;
    CSettingsScreen* screen = Open();
    Press("Button_Resolution_Right");
    Press("Button_Music_Right");
    Press("Button_Accept");

    // A second settings object loads from the same folder, so the values come from the file and
    // not from the memory the screen has been changing.
    CSettings stored;
    stored.SetFolder(dir.Path());
    stored.Load();
    EXPECT_EQ(stored.display.width, 800);
    EXPECT_EQ(stored.display.height, 600);
    EXPECT_FLOAT_EQ(stored.options.musicVolume, 0.4f);

    // This menu is never pushed. It exists only to give the name to compare with, so the
    // unique_ptr has to free it.
    std::unique_ptr<CGameActionLayer> menu(NewMainMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(screen->IsMarkedForDeletion());
    ASSERT_FALSE(world->Layers().empty());
    // The front of the list is the bottom of the stack, so the new menu must lie below the layer
    // that was pushed before the settings screen.
    EXPECT_STREQ(world->Layers().front()->GetName(), menu->GetName());
    EXPECT_FALSE(world->Layers().front()->IsMarkedForDeletion());
    Step();
    // After the step the screen may be gone, so its pointer is only compared as an address and
    // never followed.
    for (CGameActionLayer* layer : world->Layers())
        EXPECT_NE(layer, screen);
}

TEST_F(SettingsScreen, WithoutItsArtSetItSaysSoOnceAndTheHotKeyStillAccepts) {
    // SetUp has already written the layout, so it is removed before the screen is opened.
    std::filesystem::remove(dir.File(CSettingsScreen::kLayoutPath));
    settings.options.soundVolume = 0.5f;
    capture.Clear();
    CSettingsScreen* screen = Open();
    // The file is named once by the screen (the loader has its own line); no element is named.
    EXPECT_EQ(frontendtest::Count(capture.Text(), "not loaded"), 1u) << capture.Text();
    EXPECT_EQ(frontendtest::Count(capture.Text(), "no sprite"), 0u) << capture.Text();
    EXPECT_EQ(Shown(screen->soundField), "60%");
    // The setting is changed behind the screen's back. It opened at 0.5, which is level 3, so
    // Accept must store that level's 0.6 and not the 1.0 put here.
    settings.options.soundVolume = 1.0f;
    Key('A', 'a');
    // Accepted: the levels went into the settings file.
    CSettings stored;
    stored.SetFolder(dir.Path());
    stored.Load();
    EXPECT_FLOAT_EQ(stored.options.soundVolume, 0.6f);
    EXPECT_TRUE(screen->IsMarkedForDeletion()); // left for the main menu
}

TEST(SettingsLevels, VolumesRoundTripThroughTheirLevels) {
    // The product with 0.2f may be slightly off the exact decimal value, so the conversion must
    // not drop a level when a volume lies just below its step.
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(VolumeLevelOf(static_cast<float>(level) * 0.2f), level);
    // These are the levels just outside the tables, one past the highest volume and one below the
    // lowest resolution. They must be answered without reading past the names.
    EXPECT_STREQ(VolumeLevelName(6), "");
    EXPECT_STREQ(ResolutionLevelName(-1), "");
}

} // namespace

namespace {

// The screen on the generated demo art: every element there, text in the screen's font, and
// every arrow clicked where the art puts it.
class GeneratedSettingsScreen : public frontendtest::GeneratedArtTest {};

TEST_F(GeneratedSettingsScreen, EveryArrowOfTheArtStepsItsSetting) {
    settings.display.width = 640;
    settings.options.soundVolume = 0.0f;
    capture.Clear();
    auto* screen = Push(new CSettingsScreen);
    EXPECT_FALSE(capture.Contains("no sprite")) << capture.Text();
    EXPECT_FALSE(capture.Contains("not loaded")) << capture.Text();
    ASSERT_NE(screen->shadowField, nullptr);
    EXPECT_NE(screen->shadowField->font, nullptr);

    // The pointers lead into the open screen, so they show each change at once. Their order must
    // match both the counts below and the order of the arrow ids.
    const std::int32_t* levels[] = {&screen->shadowLevel,  &screen->resolutionLevel, &screen->sceneryLevel,
                                    &screen->textureLevel, &screen->colourLevel,     &screen->lightingLevel,
                                    &screen->soundLevel,   &screen->musicLevel};
    // The number of levels of each setting: three for the first four, two for colour and lighting,
    // and six for the volumes, from Off to 100% in steps of 20%.
    const std::int32_t counts[] = {3, 3, 3, 3, 2, 2, 6, 6};
    for (int i = 0; i < 8; ++i) {
        // The ids of neighbouring settings are three apart, with the right arrow one after the
        // left. Sound is setting 6, so its arrows are kShadowLeft + 18 and kShadowLeft + 19.
        const int left = CSettingsScreen::kShadowLeft + 3 * i;
        const std::int32_t before = *levels[i];
        ASSERT_TRUE(ClickButton(screen, left + 1)) << "right arrow " << left + 1;
        // The expected level wraps at the setting's own count: from level 1 of two the right arrow
        // gives (1 + 1) % 2, which is 0. The left arrow must then lead back to the start, wrapping
        // the other way.
        EXPECT_EQ(*levels[i], (before + 1) % counts[i]) << "right arrow " << left + 1;
        ASSERT_TRUE(ClickButton(screen, left)) << "left arrow " << left;
        EXPECT_EQ(*levels[i], before) << "left arrow " << left;
    }
    ASSERT_TRUE(ClickButton(screen, CSettingsScreen::kButtonAccept));
    EXPECT_TRUE(screen->IsMarkedForDeletion()); // left for the main menu
}

} // namespace
