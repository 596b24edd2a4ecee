#include "game/frontend/front_end.h"

CGameActionLayer* NewMakerSplash() {
    return nullptr;
}
CGameActionLayer* NewMainMenu() {
    return nullptr;
}
