/*
 * Turns stored settings into small whole-number levels, lets arrow buttons step them, and turns
 * them back into stored values. Activate builds the widgets and reads the levels; Update changes
 * levels on clicks and ends by writing them all back, whether or not one changed. Because of that,
 * a stored value between two levels is replaced by its level's value soon after the screen opens.
 * Parallel tables tie each arrow pair to its text field, level and level count, so their rows must
 * stay in the same order.
 */
#include "game/frontend/settings_screen.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/settings.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/dialog_layout.h"
#include "game/frontend/front_end.h"
#include "game/frontend/screen_flow.h"

#include <algorithm>
#include <cmath>

namespace {

// Texture detail shows these names too.
constexpr const char* kShadowNames[] = {"Low Memory", "Medium Memory", "High Memory"};
constexpr const char* kResolutionNames[] = {"640x480", "800x600", "1024x768"};
constexpr const char* kSceneryNames[] = {"Low / Fast", "Medium", "High / Slow"};
constexpr const char* kColourNames[] = {"16bpp", "32bpp"};
constexpr const char* kLightingNames[] = {"Light Maps", "Vertex Lighting"};
constexpr const char* kVolumeNames[] = {"Off", "20%", "40%", "60%", "80%", "100%"};

// Indexed by the same resolution level as kHeights, so the two tables must change together: level
// 1 gives 800 by 600.
constexpr std::int32_t kWidths[] = {640, 800, 1024};
constexpr std::int32_t kHeights[] = {480, 600, 768};
constexpr float kDetails[] = {0.0f, 0.5f, 1.0f};

template <std::size_t N>
const char* NameOf(const char* const (&names)[N], std::int32_t level) {
    // The sign is tested before the cast, since a negative level would turn into a huge unsigned
    // index.
    return level >= 0 && static_cast<std::size_t>(level) < N ? names[level] : "";
}

// A level the screen holds is always in range; this keeps a stray one from indexing outside.
std::int32_t Clamp(std::int32_t level, std::int32_t count) {
    // With a count of 3, -1 becomes 0 and 7 becomes 2. The count must be at least 1, or the upper
    // bound would fall below the lower one.
    return std::clamp(level, 0, count - 1);
}

// Prefers the world's settings and falls back to the global ones; the result can still be null, so
// callers test it.
CSettings* Settings() {
    CGameWorld* world = CGameWorld::GetInstance();
    CSettings* settings = world ? world->GetSettings() : nullptr;
    return settings ? settings : GetSettings();
}

struct ArrowPair {
    int field, left, right;
    const char* leftName;
    const char* rightName;
};

// The row order is shared with kFieldAreas, the fields array in Activate, and levels and kCounts
// in Update. A new row needs an entry at the same place in all of them.
constexpr ArrowPair kArrows[] = {
    {CSettingsScreen::kFieldShadow, CSettingsScreen::kShadowLeft, CSettingsScreen::kShadowRight, "Button_Shadow_Left",
     "Button_Shadow_Right"},
    {CSettingsScreen::kFieldResolution, CSettingsScreen::kResolutionLeft, CSettingsScreen::kResolutionRight,
     "Button_Resolution_Left", "Button_Resolution_Right"},
    {CSettingsScreen::kFieldScenery, CSettingsScreen::kSceneryLeft, CSettingsScreen::kSceneryRight,
     "Button_Scenery_Left", "Button_Scenery_Right"},
    {CSettingsScreen::kFieldTexture, CSettingsScreen::kTextureLeft, CSettingsScreen::kTextureRight,
     "Button_Texture_Left", "Button_Texture_Right"},
    {CSettingsScreen::kFieldColour, CSettingsScreen::kColourLeft, CSettingsScreen::kColourRight, "Button_Color_Left",
     "Button_Color_Right"},
    {CSettingsScreen::kFieldLighting, CSettingsScreen::kLightingLeft, CSettingsScreen::kLightingRight,
     "Button_Lighting_Left", "Button_Lighting_Right"},
    {CSettingsScreen::kFieldSound, CSettingsScreen::kSoundLeft, CSettingsScreen::kSoundRight, "Button_Sound_Left",
     "Button_Sound_Right"},
    {CSettingsScreen::kFieldMusic, CSettingsScreen::kMusicLeft, CSettingsScreen::kMusicRight, "Button_Music_Left",
     "Button_Music_Right"},
};

// The fields' areas, in the order of kArrows (edges inclusive).
constexpr ImageRect kFieldAreas[] = {
    {53, 124, 207, 144},  {53, 221, 207, 241},  {151, 325, 305, 345}, {245, 124, 399, 144},
    {243, 221, 397, 241}, {339, 325, 493, 345}, {433, 124, 587, 144}, {431, 221, 585, 241},
};

// Clears before appending, so a new name replaces the old one. A null field is skipped, which lets
// ShowLevels run when Activate found no manager and made no fields.
void ShowText(CUITextField* field, const char* text) {
    if (!field)
        return;
    field->ClearLines();
    field->AppendText(text);
}

} // namespace

std::int32_t ShadowLevelOf(float shadowDetail) {
    if (shadowDetail < 0.33f)
        return 0;
    return shadowDetail < 0.66f ? 1 : 2;
}

// A width of 1600 counts as level 1 and unknown widths as level 0, so ApplySettings then stores
// 800 or 640 in their place.
std::int32_t ResolutionLevelOf(std::int32_t width) {
    switch (width) {
        case 800:
        case 1600:
            return 1;
        case 1024:
            return 2;
        default:
            return 0;
    }
}

std::int32_t DetailLevelOf(float detail) {
    // Also keeps a value that is not a number (or negative) at the lowest level.
    const float twice = detail * 2.0f;
    return twice >= 1.0f ? (twice >= 2.0f ? 2 : 1) : 0;
}

// The thresholds lie at sixths while ApplySettings stores fifths, which leaves room for rounding:
// level 3 is stored as 0.6, and 0.6 times 6 is about 3.6, which cuts back to 3. A stored 0.5 also
// gives level 3 and so becomes 0.6.
std::int32_t VolumeLevelOf(float volume) {
    const float six = volume * 6.0f;
    // Written as a negated test so that a value that is not a number also gives level 0 and never
    // reaches the cast.
    if (!(six >= 1.0f))
        return 0;
    // The top is capped before the cast, so a very large volume cannot overflow the integer.
    return six >= 5.0f ? 5 : static_cast<std::int32_t>(six);
}

const char* ShadowLevelName(std::int32_t level) {
    return NameOf(kShadowNames, level);
}
const char* ResolutionLevelName(std::int32_t level) {
    return NameOf(kResolutionNames, level);
}
const char* SceneryLevelName(std::int32_t level) {
    return NameOf(kSceneryNames, level);
}
const char* ColourLevelName(std::int32_t level) {
    return NameOf(kColourNames, level);
}
const char* LightingLevelName(std::int32_t level) {
    return NameOf(kLightingNames, level);
}
const char* VolumeLevelName(std::int32_t level) {
    return NameOf(kVolumeNames, level);
}

void CSettingsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, "Settings Screen", kLayoutPath);
    auto sprite = [&layout](const char* name) { return layout.Sprite(name); };

    clearBeforeDraw = true;
    ui->redrawActiveButtonsOnTop = 1;
    ui->AddChild(new CUISprite(-1, sprite("Background"), 0, 0));

    const int click = GlobalDialogSound(UI_SOUND_SHELL_CLICK);
    const int rollover = GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER);
    const int arrowRollover = GlobalDialogSound(UI_SOUND_SHELL_ARROW_ROLLOVER);
    ui->AddChild(new CUIButton(kButtonAccept, sprite("Button_Accept"), 0, 0, kHotKeyAccept, click, rollover));
    ui->AddChild(new CUIButton(kButtonAutoConfigure, sprite("Button_AutoConfigure"), 0, 0, -1, click, rollover));

    CGameWorld* world = CGameWorld::GetInstance();
    // The font stays null without a world or when its font manager is of another type; the fields
    // are made all the same.
    auto* fonts = world ? dynamic_cast<CFontManager*>(world->GetFontManager()) : nullptr;
    CFont* font = fonts ? fonts->GetFont("Arial", 14, 0xff00, true, false, false, 0, 0, 0, 0) : nullptr;

    // Addresses of the members, in kArrows order, so the loop can store each new field in its own
    // pointer.
    CUITextField** fields[] = {&shadowField, &resolutionField, &sceneryField, &textureField,
                               &colourField, &lightingField,   &soundField,   &musicField};
    for (std::size_t i = 0; i < std::size(kArrows); ++i) {
        const ArrowPair& a = kArrows[i];
        auto* field = new CUITextField(a.field, font, nullptr, kFieldAreas[i]);
        field->alignment = 1;
        field->editable = 0;
        field->noWrap = 0;
        field->Clear(2);
        ui->AddChild(field);
        *fields[i] = field;
        ui->AddChild(new CUIButton(a.left, sprite(a.leftName), 0, 0, -1, click, arrowRollover));
        ui->AddChild(new CUIButton(a.right, sprite(a.rightName), 0, 0, -1, click, arrowRollover));
    }

    // Without settings the levels keep what they held, which is zero on a new screen.
    if (CSettings* settings = Settings()) {
        ReadDisplayLevels(*settings);
        ReadVolumeLevels(*settings);
    } else {
        DebugPrintf("Settings Screen: no settings; showing the lowest levels.\n");
    }
    ShowLevels();
}

void CSettingsScreen::ReadDisplayLevels(const CSettings& settings) {
    const DisplaySettings& d = settings.display;
    shadowLevel = ShadowLevelOf(d.shadowDetail);
    resolutionLevel = ResolutionLevelOf(d.width);
    sceneryLevel = DetailLevelOf(d.sceneryDetail);
    textureLevel = DetailLevelOf(d.textureDetail);
    // Depths other than 16 show as 32bpp, and ApplySettings then stores 32 for them.
    colourLevel = d.bitsPerPixel == 16 ? 0 : 1;
    // A set lowest bit means light maps, which is level 0, so the level runs opposite to the bit.
    lightingLevel = (d.flags & 1u) ? 0 : 1;
}

void CSettingsScreen::ReadVolumeLevels(const CSettings& settings) {
    soundLevel = VolumeLevelOf(settings.options.soundVolume);
    musicLevel = VolumeLevelOf(settings.options.musicVolume);
    // No arrows change this level, but ApplySettings writes it back, so it must be read here or
    // the stored volume would be set to zero.
    volume3Level = VolumeLevelOf(settings.options.volume3);
}

void CSettingsScreen::ShowLevels() {
    ShowText(shadowField, ShadowLevelName(shadowLevel));
    ShowText(resolutionField, ResolutionLevelName(resolutionLevel));
    ShowText(sceneryField, SceneryLevelName(sceneryLevel));
    ShowText(textureField, ShadowLevelName(textureLevel));
    ShowText(colourField, ColourLevelName(colourLevel));
    ShowText(lightingField, LightingLevelName(lightingLevel));
    ShowText(soundField, VolumeLevelName(soundLevel));
    ShowText(musicField, VolumeLevelName(musicLevel));
}

// Safeguards each table index with Clamp and does nothing without settings. Only memory and the
// sound manager change here; writing the file is left to Accept.
void CSettingsScreen::ApplySettings() {
    CSettings* settings = Settings();
    if (!settings)
        return;
    DisplaySettings& d = settings->display;
    const std::int32_t resolution = Clamp(resolutionLevel, 3);
    d.width = kWidths[resolution];
    d.height = kHeights[resolution];
    d.sceneryDetail = kDetails[Clamp(sceneryLevel, 3)];
    d.textureDetail = kDetails[Clamp(textureLevel, 3)];
    d.bitsPerPixel = Clamp(colourLevel, 2) == 0 ? 16 : 32;
    // Only the lowest bit is touched; the other display flags keep their values.
    if (Clamp(lightingLevel, 2) == 0)
        d.flags |= 1u;
    else
        d.flags &= ~1u;
    d.shadowDetail = kDetails[Clamp(shadowLevel, 3)];
    settings->options.soundVolume = static_cast<float>(Clamp(soundLevel, 6)) * 0.2f;
    settings->options.musicVolume = static_cast<float>(Clamp(musicLevel, 6)) * 0.2f;
    settings->options.volume3 = static_cast<float>(Clamp(volume3Level, 6)) * 0.2f;
    // Comes after the three volumes are stored, because the sound manager is handed the settings
    // object itself.
    CGameWorld* world = CGameWorld::GetInstance();
    if (CSoundManagerInterface* sound = world ? world->GetSoundManager() : nullptr)
        sound->ApplyVolumeSettings(*settings);
}

void CSettingsScreen::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    if (IsMarkedForDeletion())
        return;
    // Not tested for null: without a manager UpdateAndTakeClick gives -1, which matches no button
    // id below, so the pointer is not used.
    CUIManager* ui = GetLayerUIManager(this);

    std::int32_t* levels[] = {&shadowLevel, &resolutionLevel, &sceneryLevel, &textureLevel,
                              &colourLevel, &lightingLevel,   &soundLevel,   &musicLevel};
    // Number of levels for each kArrows row; these must agree with the name tables and with the
    // limits in ApplySettings.
    constexpr std::int32_t kCounts[] = {3, 3, 3, 3, 2, 2, 6, 6};
    for (std::size_t i = 0; i < std::size(kArrows); ++i) {
        const ArrowPair& a = kArrows[i];
        if (id != a.left && id != a.right)
            continue;
        ui->SetStateIfId(id, UI_NORMAL);
        const std::int32_t n = kCounts[i];
        std::int32_t& level = *levels[i];
        // Left adds n - 1 instead of subtracting 1, so the remainder is never negative. With three
        // levels, left from 0 gives 2 % 3 = 2, and right from 2 gives 3 % 3 = 0.
        level = (Clamp(level, n) + (id == a.left ? n - 1 : 1)) % n;
        ShowLevels();
    }

    if (id == kButtonAutoConfigure) {
        ui->SetStateIfId(id, UI_NORMAL);
        if (CSettings* settings = Settings()) {
            settings->RunPerformanceTest();
            // The levels must be read again after the test, or the ApplySettings at the end of
            // this step would overwrite its results with the old ones. The volumes are not reread.
            ReadDisplayLevels(*settings);
        }
        ShowLevels();
    }

    if (id == kButtonAccept) {
        ui->SetStateIfId(id, UI_NORMAL);
        // Runs before Save so that the file receives the levels as they stand in this step.
        ApplySettings();
        // A failed save keeps the settings in memory; the settings report it themselves.
        if (CSettings* settings = Settings())
            settings->Save();
        // Without a menu to go to the screen stays, so the player is never left without one.
        CGameWorld* world = CGameWorld::GetInstance();
        // The menu is made before this screen closes, so a failure can still leave the player
        // here.
        CGameActionLayer* menu = world ? NewMainMenu() : nullptr;
        if (menu) {
            Close();
            world->InsertLayerAtBottom(menu);
        } else {
            DebugPrintf("%s: the next screen is not available; staying.\n", GetName());
        }
    }

    // Runs on each step that gets this far, so a volume arrow reaches the sound manager at once,
    // and leaving without Accept would not undo it. After Accept it runs once more on the closed
    // screen, which the world has yet to remove.
    ApplySettings();
}

// The new screen has no widgets until Activate runs; the caller takes ownership.
CGameActionLayer* NewSettingsScreen() {
    return new CSettingsScreen;
}
