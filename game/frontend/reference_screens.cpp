#include "game/frontend/front_end.h"

CGameActionLayer* NewReferenceScreen() {
    return nullptr;
}
CGameActionLayer* NewCreditsScreen() {
    return nullptr;
}
CGameActionLayer* NewDocumentsScreen(const char*, std::int32_t) {
    return nullptr;
}
