/*
 * Lays the game's own input bindings and a 32-byte player name over the engine's settings. The
 * name is read and written right after the engine's part, so both directions must keep that order.
 */
#include "game/campaign/bv_settings.h"

#include "platform/input/keys.h"

#include <cstring>

void CBVSettings::SetPlayerNameDefault() {
    std::memset(playerName, 0, sizeof playerName);
    std::memcpy(playerName, "Joe", 3);
}

void CBVSettings::SetDefaults() {
    // The base goes first so that the bindings below have the last word.
    CSettings::SetDefaults();
    namespace vk = platform::vk;
    constexpr std::int32_t K = INPUT_DEVICE_KEYBOARD_CHARS, M = INPUT_DEVICE_MOUSE;
    Bind(50, M, 1);
    Bind(51, M, 2);
    Bind(52, M, 1);
    Bind(54, M, 27);
    Bind(59, K, vk::Add);
    Bind(60, K, vk::Subtract);
    Bind(63, K, vk::OemPeriod);
    Bind(64, K, vk::OemComma);
    Bind(65, K, 'C');
    Bind(67, K, vk::Return);
}

bool CBVSettings::Deserialize(ByteReader& in) {
    // All or nothing: data too short for the name changes nothing but the version.
    if (in.Remaining() < kFileSize) {
        ByteReader head = in;
        version = head.U32();
        in.Skip(in.Remaining());
        return false;
    }
    if (!CSettings::Deserialize(in))
        return false;
    in.Bytes(playerName, sizeof playerName);
    // The stored bytes may fill all 32 places, so the last is forced to NUL and the name holds at
    // most 31 characters.
    playerName[sizeof playerName - 1] = 0;
    return true;
}

void CBVSettings::Serialize(ByteWriter& out) {
    CSettings::Serialize(out);
    out.Bytes(playerName, sizeof playerName);
}
