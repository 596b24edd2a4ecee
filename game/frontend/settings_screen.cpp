#include "game/frontend/front_end.h"

CGameActionLayer* NewSettingsScreen() {
    return nullptr;
}
