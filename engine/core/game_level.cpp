#include "engine/core/game_level.h"

#include "engine/core/debug.h"

CGameLevel::~CGameLevel() {
    for (auto& [id, object] : m_objects)
        delete object;
    for (CGameObject* object : m_local)
        delete object;
}

bool CGameLevel::Load(const char*, std::int32_t) {
    DebugPrintf("CGameLevel: level loading is not available in this build.\n");
    return false;
}

void CGameLevel::AddObject(CGameObject* object, std::int32_t id) {
    if (!object)
        return;
    if (id == -1) {
        m_local.push_back(object);
        object->Activate(true);
        return;
    }
    auto [it, inserted] = m_objects.emplace(id, object);
    if (!inserted) {
        DebugPrintf("CGameLevel: object ID %d is already in the level; the new object is dropped.\n", id);
        delete object;
        return;
    }
    object->Activate(true);
}

CGameObject* CGameLevel::FindObject(std::int32_t id) const {
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
}

bool CGameLevel::DeleteObject(std::int32_t id) {
    auto it = m_objects.find(id);
    if (it == m_objects.end())
        return false;
    CGameObject* object = it->second;
    m_objects.erase(it);
    delete object;
    return true;
}
