#pragma once
// The two height-fog vertex programs (vs.1.0 token streams) and their vertex declarations.
// PrelitVC draws meshes with a colour per vertex, LMFog light-mapped meshes. Both read:
//   c0..c3   transposed world x view x projection, one row each
//   c4..c6   the first three rows of the transposed world matrix
//   c7       eye position (x, y, z, 0)
//   c8       fog constants (fogEndElevation, invBandHeight, invZeroVisibility, cameraOffset)
//   c9       (0, 0, 0, 1)
//   c10, c11 rows 0 and 1 of the transposed texture transform
// and write oFog = 1 - clamp(|W - eye| * c8.z * h, c8.w, 1) with the height factor
// h = clamp((c8.x - W.z) * c8.y, 0, 1) of the world position W.

#include <cstdint>
#include <span>

// v0 position, v1 normal, v2 colour, v3 texture coordinates: oD0 = v2, oT0 = transformed (u, v),
// oT1 = normal.
std::span<const std::uint32_t> PrelitVCProgram();
// Stream 0: FLOAT3 position, FLOAT3 normal, D3DCOLOR colour, FLOAT2 texture coordinates (36 bytes).
std::span<const std::uint32_t> PrelitVCDeclaration();

// v0 position, v1 normal, v2 texture coordinates, v3 light-map coordinates: oD0 = white,
// oT0 = transformed (u, v), oT1 = light-map coordinates, oT2 = normal.
std::span<const std::uint32_t> LMFogProgram();
// Stream 0: FLOAT3 position, FLOAT3 normal, FLOAT2 texture and FLOAT2 light-map coordinates (40 bytes).
std::span<const std::uint32_t> LMFogDeclaration();
