#pragma once
// The mesh's section table as stored in the mesh file, its checks, and installing one. Free
// functions over the render base's record, so the mesh resource, the generator and the tests
// share them. Finding the section of a face and the bone palettes of the sections are the
// render base's (CRenderMesh), which the mesh resource keeps.

#include "engine/core/byte_io.h"
#include "engine/render/render_mesh.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Mesh flag: the mesh file carries a section table.
constexpr std::uint32_t kMeshFlagSectionTable = 0x40000;

// The index list holds 16-bit positions, so a mesh's vertex list stays below this.
constexpr std::uint32_t kSectionVertexLimit = 65536;

// Whether the table fits a mesh of faceCount faces: as many vertex starts as face starts (at
// least one), both rising from 0, no more faces than the mesh has, three indices per face, a
// vertex list of the final vertex start's length below kSectionVertexLimit whose corners lie in
// the sectioned faces, and every index inside its own section's vertex run. Otherwise false,
// with what is wrong in why and, in badOffset, where in the stored form it sits.
bool CheckSectionTable(const MeshSectionTable& table, std::uint32_t faceCount, std::string* why = nullptr,
                       std::size_t* badOffset = nullptr);

// 16 + 4 x (face starts + vertex starts + vertex list) + 2 x indices.
std::uint32_t GetSectionTableSerializedSize(const MeshSectionTable& table);
// Writes the stored form; false (nothing written) when the reader would refuse the table.
bool WriteSectionTable(const MeshSectionTable& table, ByteWriter& out, std::uint32_t faceCount);
// Replaces the table by the stored one at the reader's position. Every count is checked against
// the bytes left before anything is read, then the content with CheckSectionTable; on failure
// the table is empty and a debug line names the file, the block and the offset in the reader.
bool ReadSectionTable(MeshSectionTable& table, ByteReader& in, const char* fileName, std::uint32_t faceCount);

// Installs a copy of the table (or, for null, none) and sets flags' section bit accordingly.
void SetSectionTable(MeshSectionTable& current, std::uint32_t& flags, const MeshSectionTable* table);
