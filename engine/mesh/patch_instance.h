#pragma once
// CPatchInstance: an instance's tessellation of its mesh's curved patches, refined per camera.

class CViewParameters;

class CPatchInstance {
public:
    // Retessellates the patches for the camera when it has moved far enough.
    void UpdateLOD(const CViewParameters& camera);
};
