#pragma once
// The settings object: display block, game options and key bindings.

#include <cstdint>
#include <vector>

class CInputMan;

struct DisplaySettings {
    float sceneryDetail = 1.0f;
    float detail1 = 1.0f;
    float shadowDetail = 1.0f;
    float detail3 = 1.0f;
    float detail4 = 1.0f;
    float textureDetail = 1.0f;
    float gamma = 1.0f;
    std::uint32_t flags = 0; // bit 0 light maps; bits 1-2 fast machine
    std::uint8_t forceHardAlpha = 0;
    std::uint8_t fullScreen = 0;
    std::uint8_t unused[2] = {};
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::int32_t bitsPerPixel = 16;
    std::int32_t adapter = 0;
    std::int32_t textureMode = 0;
};
static_assert(sizeof(DisplaySettings) == 56);

struct GameOptions {
    float soundVolume = 1.0f;
    float musicVolume = 0.6f;
    float volume3 = 1.0f;
    std::uint8_t sound3DFlag = 1;
    std::uint8_t option13 = 1;
    std::uint8_t negateVerticalMouse = 1;
    std::uint8_t pad15 = 0;
    float mouseSensitivity = 1.0f;
    std::uint32_t networkRate = 100000;
    std::uint8_t option24 = 0;
    std::uint8_t pad25[3] = {};
    float option28 = 1.0f;
};
static_assert(sizeof(GameOptions) == 32);

class CSettings {
public:
    CSettings() = default;
    virtual ~CSettings() = default;
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    virtual void SetPlayerNameDefault() {}
    virtual void ApplyInputBindings(CInputMan* input);
    virtual std::uint32_t GetActionCount() { return 50; }
    virtual bool Save();
    virtual std::uint32_t GetVersion() { return 28; }
    virtual void Load();

    DisplaySettings& Display() { return display; }

    std::uint32_t version = 0;
    DisplaySettings display;
    GameOptions options;
};

CSettings* GetSettings();
void SetSettingsInstance(CSettings* settings);
