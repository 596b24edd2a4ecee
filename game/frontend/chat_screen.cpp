#include "game/frontend/front_end.h"

CGameActionLayer* NewChatScreen() {
    return nullptr;
}
