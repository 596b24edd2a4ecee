#include "game/frontend/front_end.h"

CGameActionLayer* NewHistoricalScreen() {
    return nullptr;
}
