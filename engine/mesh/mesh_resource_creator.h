#pragma once
// Makes the real mesh resource the program's mesh: the level services' mesh creator and the
// resource registry's ".mesh" loader both give a ShadedMesh read from its file, and the level's
// mesh instances are shaded mesh instances.

#include <cstdint>

// Installs both (false removes them again, leaving the other creators as they are).
void InstallMeshResourceCreator(bool on = true);

// The registry's loader and destroyer of ".mesh" records.
void* LoadMeshResource(const char* path, std::uint16_t& type);
void DestroyMeshResource(void* object, std::uint16_t type);
