#include "game/frontend/front_end.h"

CGameActionLayer* NewFinalMovie(const MessageHeader*) {
    return nullptr;
}
