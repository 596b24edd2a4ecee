#pragma once
// The level object: its own table of objects, its managers and its camera.

#include "engine/core/game_object.h"

#include <cstdint>
#include <map>
#include <vector>

class CGenericCam;

class CGameLevel : public CGameObject {
public:
    ~CGameLevel() override;
    const char* GetName() override { return "<Game Level>"; }

    // Loads the level description text.
    virtual bool Load(const char* levelText, std::int32_t arg);
    // Takes an object over: a networked one goes into the table under id (not activated here),
    // a local one into the object lists and is activated. False when the ID is taken: the
    // object is destroyed then.
    virtual bool AddObject(CGameObject* object, std::int32_t id);
    CGameObject* FindObject(std::int32_t id) const;
    // Removes and destroys an object; false when absent.
    bool DeleteObject(std::int32_t id);
    CGenericCam* GetActiveCamera() const { return nullptr; }
    std::size_t ObjectCount() const { return m_objects.size() + m_local.size(); }

private:
    std::map<std::int32_t, CGameObject*> m_objects;
    std::vector<CGameObject*> m_local;
};
