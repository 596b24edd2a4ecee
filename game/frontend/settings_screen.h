#pragma once
// The settings screen: video detail, resolution, colour depth, lighting and the sound volumes,
// each stepped by a pair of wrapping arrows or chosen by the hardware test. The screen's levels
// are a working copy that goes into the settings object (and the volumes into the sound
// manager) every step; Accept writes the settings file and returns to the main menu.

#include "engine/core/game_object.h"

#include <cstdint>

class CSettings;
class CUITextField;

class CSettingsScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/settingsscreen/settingsscreen.bin";

    enum : int {
        kButtonAccept = 1,
        kButtonAutoConfigure = 2,
        kFieldShadow = 3,
        kShadowLeft = 4,
        kShadowRight = 5,
        kFieldResolution = 6,
        kResolutionLeft = 7,
        kResolutionRight = 8,
        kFieldScenery = 9,
        kSceneryLeft = 10,
        kSceneryRight = 11,
        kFieldTexture = 12,
        kTextureLeft = 13,
        kTextureRight = 14,
        kFieldColour = 15,
        kColourLeft = 16,
        kColourRight = 17,
        kFieldLighting = 18,
        kLightingLeft = 19,
        kLightingRight = 20,
        kFieldSound = 21,
        kSoundLeft = 22,
        kSoundRight = 23,
        kFieldMusic = 24,
        kMusicLeft = 25,
        kMusicRight = 26,
    };
    static constexpr int kHotKeyAccept = 65; // A

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Settings Screen>"; }

    // Writes the levels into the settings object, then the volumes into the sound manager.
    void ApplySettings();

    // Read from the settings: the display levels, and the volumes (also the third one).
    void ReadDisplayLevels(const CSettings& settings);
    void ReadVolumeLevels(const CSettings& settings);
    // Every field shows its level's name.
    void ShowLevels();

    CUITextField* shadowField = nullptr; // the fields are owned by the UI manager
    CUITextField* resolutionField = nullptr;
    CUITextField* sceneryField = nullptr;
    CUITextField* textureField = nullptr;
    CUITextField* colourField = nullptr;
    CUITextField* lightingField = nullptr;
    CUITextField* soundField = nullptr;
    CUITextField* musicField = nullptr;

    std::int32_t shadowLevel = 0;     // 0..2
    std::int32_t resolutionLevel = 0; // 0..2
    std::int32_t sceneryLevel = 0;    // 0..2
    std::int32_t textureLevel = 0;    // 0..2
    std::int32_t colourLevel = 0;     // 0..1
    std::int32_t lightingLevel = 0;   // 0..1
    std::int32_t soundLevel = 0;      // 0..5
    std::int32_t volume3Level = 0;    // 0..5, no control of its own
    std::int32_t musicLevel = 0;      // 0..5
};

// The level a stored value shows as, and the value a level stores (the screen's mapping tables).
std::int32_t ShadowLevelOf(float shadowDetail);
std::int32_t ResolutionLevelOf(std::int32_t width);
std::int32_t DetailLevelOf(float detail);
std::int32_t VolumeLevelOf(float volume);
// The names the fields show; "" for a level out of range.
const char* ShadowLevelName(std::int32_t level);
const char* ResolutionLevelName(std::int32_t level);
const char* SceneryLevelName(std::int32_t level);
const char* ColourLevelName(std::int32_t level);
const char* LightingLevelName(std::int32_t level);
const char* VolumeLevelName(std::int32_t level);
