#pragma once
// The game's settings: the engine's settings with the game's key actions and the player name.

#include "engine/core/settings.h"

class CBVSettings : public CSettings {
public:
    static constexpr std::size_t kFileSize = kHeadSize + 68 * 24 + 32;

    void SetPlayerNameDefault() override;
    std::uint32_t GetActionCount() override { return 68; }
    void SetDefaults() override;
    std::uint32_t GetVersion() override { return 28 + 4000; }
    bool Deserialize(ByteReader& in) override;
    void Serialize(ByteWriter& out) override;
    std::size_t SerializedSize() override { return CSettings::SerializedSize() + sizeof playerName; }

    char playerName[32] = {};
};
static_assert(CBVSettings::kFileSize == 1760);
