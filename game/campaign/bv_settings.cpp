#include "game/campaign/bv_settings.h"

#include <cstring>

void CBVSettings::SetPlayerNameDefault() {
    std::memset(playerName, 0, sizeof playerName);
    std::memcpy(playerName, "Joe", 3);
}
