#include "engine/core/game_level.h"

#include "engine/core/debug.h"

#include <utility>

CGameLevel::~CGameLevel() {
    // Objects destroyed here may still look others up; let them find nothing.
    std::map<std::int32_t, CGameObject*> objects = std::exchange(m_objects, {});
    std::vector<CGameObject*> local = std::exchange(m_local, {});
    for (auto& [id, object] : objects)
        delete object;
    for (CGameObject* object : local)
        delete object;
}

bool CGameLevel::Load(const char*, std::int32_t) {
    DebugPrintf("CGameLevel: level loading is not available in this build.\n");
    return false;
}

bool CGameLevel::AddObject(CGameObject* object, std::int32_t id) {
    if (!object)
        return false;
    if (!(object->flags & OBJ_NETWORKED)) {
        m_local.push_back(object);
        object->Activate(true);
        return true;
    }
    object->id = id;
    if (!m_objects.emplace(id, object).second) {
        DebugPrintf("CGameLevel: object ID %d is already in the level; the new object is dropped.\n", id);
        delete object;
        return false;
    }
    return true;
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
