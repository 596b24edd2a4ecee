#pragma once
// Skin operations over the render base SkinData: reading both stored layouts, writing the
// current one, bind matrices, bone lookup and blending of skinned positions and normals. Free
// functions, so the device side keeps reading SkinData without knowing about skeleton nodes.

#include "engine/render/render_mesh.h"

#include <cstddef>
#include <cstdint>

class ByteWriter;
class CSkeletonNodeInstance;

// Reads a skin block of either layout from the size bytes at in, then computes the bind
// matrices. Every count and size is checked against the bytes left first; on failure the skin is
// left as it was and a debug line names the file, the block and the offset (blockOffset is
// where the block starts in the file). A first word of 100 is always the current layout: an
// earlier skin of exactly 100 bones reads as such, with a warning when that is what it looks like.
bool ReadSkinData(SkinData& skin, const std::uint8_t* in, std::size_t size, const char* fileName = "",
                  std::size_t blockOffset = 0);
// Writes the current layout and sets the version to it; false (nothing written) when a weight
// start does not fit its 16-bit field.
bool WriteSkinData(SkinData& skin, ByteWriter& out);
// The size of the skin in the layout of the version it holds (so, after a read, of what was read).
std::size_t GetSkinSerializedSize(const SkinData& skin);

// Rebuilds the inverse bind frames from the bones' parent-relative bind frames; a near-singular
// bind frame is kept as it is, with a debug line.
void ComputeBindMatrices(SkinData& skin);

// The first bone whose 64-byte name buffer ends in the same four bytes and whose name is the
// same (case-sensitive); -1 when none.
std::int32_t FindBone(const SkinData& skin, const char name[64]);

// nodes is the instance's skeleton, one node per bone in bone order. A vertex without weights
// keeps its rest position / its table normal.
void BlendPosition(const SkinData& skin, std::uint32_t vertex, CSkeletonNodeInstance* nodes,
                   const TVector* restPositions, TVector* out);
void BlendNormal(const SkinData& skin, std::uint32_t vertex, CSkeletonNodeInstance* nodes,
                 const std::uint16_t* normalIndices, TVector* out);
