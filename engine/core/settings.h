#pragma once
// The settings object: display block, game options and key bindings, kept in "settings.dat"
// in the program folder. One settings object exists; everybody reaches it through
// GetSettings().

#include "engine/core/byte_io.h"

#include <cstdint>
#include <string>
#include <vector>

class CInputMan;

// The block the rasterizer is initialised from (stored in the file as it is).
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

// Input devices, the columns of the binding table.
enum : std::int32_t {
    INPUT_DEVICE_KEYBOARD_CHARS = 1,
    INPUT_DEVICE_KEYBOARD_KEYS = 2,
    INPUT_DEVICE_MOUSE = 3,
    INPUT_DEVICE_JOYSTICK1 = 4,
    INPUT_DEVICE_JOYSTICK2 = 5,
    INPUT_DEVICE_COLUMNS = 6,
};

class CSettings {
public:
    static constexpr const char* kFileName = "settings.dat";
    // Bytes before the binding table: version, display block, options, row count.
    static constexpr std::size_t kHeadSize = 4 + sizeof(DisplaySettings) + sizeof(GameOptions) + 4;

    CSettings() = default;
    virtual ~CSettings() = default;
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    virtual void SetPlayerNameDefault() {}
    virtual void ApplyInputBindings(CInputMan* input);
    // The code bound to (device, action); 0 when unbound or out of range.
    virtual std::uint32_t GetBinding(std::int32_t device, std::int32_t action);
    // With swapDuplicate, an action that had this code in the column takes the old code of
    // the action being set, so no code is bound twice in one column.
    virtual void SetBinding(std::int32_t device, std::int32_t action, std::uint32_t code, bool swapDuplicate);
    virtual std::uint32_t GetActionCount() { return 50; }
    // There is no Direct3D here: reports false and leaves the display block as it is.
    virtual bool ProbeDirect3D8();
    // Detail defaults from a short timing test and the machine's memory.
    virtual void RunPerformanceTest();
    // Reads the settings file; defaults (saved at once) when it is missing or unusable. The
    // first unusable file is kept beside it as "settings.dat.bak".
    virtual void LoadFile();
    // Registry values of the install; empty when there are none.
    virtual std::string GetTargetDir();
    virtual std::string GetSourceDir();
    virtual bool DeleteRegistrySettings();
    // Builds the default binding table.
    virtual void SetDefaults();
    // Writes the settings file; false (and the old file intact) when that fails. A file that
    // already holds these settings is left as it is.
    virtual bool Save();
    virtual std::uint32_t GetVersion() { return 28; }
    virtual void Load() { LoadFile(); }
    // Reads the fields from the cursor; false when the data does not hold a complete set of
    // this version. The version is always taken; nothing else changes unless all of it fits.
    virtual bool Deserialize(ByteReader& in);
    virtual void Serialize(ByteWriter& out);
    // The size of the file this class writes (and the only size it reads).
    virtual std::size_t SerializedSize() { return kHeadSize + static_cast<std::size_t>(GetActionCount()) * 24; }

    void ResetDefaults();
    // The folder "settings.dat" lives in; empty for the working directory (the program
    // folder).
    void SetFolder(std::string folder) { m_folder = std::move(folder); }
    std::string FilePath() const;
    std::string BackupPath() const;

    DisplaySettings& Display() { return display; }
    std::uint32_t RowCount() const { return rowCount; }

    std::uint32_t version = 0;
    DisplaySettings display;
    GameOptions options;

protected:
    // One run of the timing loop, in milliseconds.
    virtual std::uint32_t TimeLoop();
    virtual std::uint64_t PhysicalMemory();
    void Bind(std::int32_t action, std::int32_t device, std::uint32_t code);

    std::uint32_t rowCount = 0;
    std::vector<std::uint32_t> table; // rowCount rows of six codes; empty until built

private:
    void KeepUnusableFile();

    std::string m_folder;
};

CSettings* GetSettings();
void SetSettingsInstance(CSettings* settings);
// The current settings' texture detail; 1.0 without settings. A value other than exactly 1.0
// makes textures drop their largest mip level as they are decoded (and keeps the cache from
// 32-bit textures).
float CurrentTextureDetail();
bool TextureDetailReduces();
