#include "engine/mesh/patch_instance.h"

void CPatchInstance::UpdateLOD(const CViewParameters&) {}
