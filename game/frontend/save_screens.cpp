#include "game/frontend/front_end.h"

CGameActionLayer* NewLoadGameScreen() {
    return nullptr;
}
CGameActionLayer* NewSaveGameScreen() {
    return nullptr;
}
CGameActionLayer* NewEscapeMenuScreen() {
    return nullptr;
}
