#include "engine/core/settings.h"

#include "engine/core/debug.h"

namespace {
CSettings* g_settings = nullptr;
}

CSettings* GetSettings() {
    return g_settings;
}
void SetSettingsInstance(CSettings* settings) {
    g_settings = settings;
}

void CSettings::ApplyInputBindings(CInputMan*) {}

void CSettings::Load() {
    // Until the settings file exists the defaults stay in memory.
    version = GetVersion();
    SetPlayerNameDefault();
}

bool CSettings::Save() {
    DebugPrintf("CSettings: the settings file is not written yet; settings stay in memory.\n");
    return false;
}
