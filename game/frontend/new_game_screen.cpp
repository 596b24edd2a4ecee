#include "game/frontend/front_end.h"

CGameActionLayer* NewNewGameScreen() {
    return nullptr;
}
CGameActionLayer* NewGamePlaySettings(std::int32_t, std::int32_t) {
    return nullptr;
}
