#pragma once
// What a level reads beside its description: the paths the description names, the side files
// (octree skeleton, triggers), the data blocks of the terrain's attachments, and the hooks the
// higher layers install for the load screen. Every reader checks its data against its size and
// refuses short or inconsistent input with a debug line; the level then goes on without it.

#include "engine/core/level_services.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CUIActionLayer;
class CTexture;

// ---------------------------------------------------------------------------------------------
// Paths

// A path taken from level data: relative, under the program folder (no drive letter, no leading
// separator, no ".." component, with either separator). Anything else is refused with a debug
// line naming the key, and the value counts as absent ("" comes back).
std::string LevelDataPath(const char* value, const char* key);
// The description's string value of the key as a data path; "" when absent or refused.
std::string GetLevelPathParam(const char* text, const char* key);
// A float of the description as a whole number: truncated, 0 for NaN, held to the i32 range.
std::int32_t TruncateToInt(float value);
// "NumTerrainMeshes", truncated; 0 when absent or not above 0.
int GetTerrainMeshCount(const char* text);
// The side-file folder + a file name, joined as they stand (the folder ends with its separator).
std::string SideFilePath(const std::string& folder, const char* fileName);
// The description path with its last four characters replaced by the suffix; "" for a path of
// four characters or less.
std::string LevelSideFilePath(const std::string& levelPath, const char* suffix);
// A cross-referenced mesh: the folder of the referring mesh's path (up to and including its
// last '\' or '/', "./" when it has none) and the file name part of the referenced name.
std::string CrossReferencePath(const std::string& meshPath, const std::string& referencedName);
// Moves a terrain or sky mesh so that the level's offset is baked in, by what the mesh still
// lacks of it (nothing when an earlier load of the same mesh moved it already).
void MoveMeshForLevel(CMeshResource* mesh, const TVector& offset);
// Writes a side file through a temporary file and a rename, only under the program folder; on
// failure the old file stays and "Error Creating File: ..." is printed.
bool WriteSideFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// ---------------------------------------------------------------------------------------------
// Attachment data

// Type 1020: u32 record size, u32 flags (bit 0 cast, bit 1 receive shadows), u32 offset of the
// file name, and a u32 offset of a property text when the record size is at least 16. Both
// strings must start inside the block and end with a NUL inside it.
struct CrossReferenceData {
    static constexpr std::uint32_t kCastShadows = 0x1;
    static constexpr std::uint32_t kReceiveShadows = 0x2;
    std::uint32_t recordSize = 0;
    std::uint32_t flags = 0;
    std::string fileName;
    bool hasText = false;
    std::string text;
};
bool ReadCrossReference(const std::uint8_t* data, std::uint32_t size, CrossReferenceData* out);
// The property text's "type" value, "none" without a text or key.
std::string CrossReferenceKind(const CrossReferenceData& ref);

// Type 1002: five words w0..w4 (w0, w1, w2 integers, w3, w4 floats); each word the data does
// not hold whole keeps its default (0, 0, -1, 0.5, 20.0).
struct PickupMarker {
    std::int32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::int32_t w2 = -1;
    float w3 = 0.5f;
    float w4 = 20.0f;
};
PickupMarker ReadPickupMarker(const std::uint8_t* data, std::uint32_t size);

// Type 1001: the team index in the first word, 0 without data; false for a block too short
// to hold the word.
bool ReadPlayerStartTeam(const std::uint8_t* data, std::uint32_t size, std::uint32_t* team);

// Type 50002: the four identity words; false unless the block holds all 16 bytes.
bool ReadMeshIdentity(const std::uint8_t* data, std::uint32_t size, std::uint32_t out[4]);
// Adds b into a, word by word.
void AddNodeCounts(std::uint32_t a[4], const std::uint32_t b[4]);

// Type 50000: the property text, up to the first NUL or the end of the block.
std::string AttachmentText(const std::uint8_t* data, std::uint32_t size);
// Whether the text holds "glow=" anywhere, ignoring case.
bool HasGlowKey(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Side files

// The triggers file: u32 count, then 64-byte records. At most as many records as the file
// holds whole are read; a count that disagrees with the size gets a debug line.
std::vector<TriggerBoxRecord> ReadTriggersFile(const std::uint8_t* data, std::size_t size);
// The head of an octree skeleton file: version 1, the terrain stamp, and a size of exactly
// 52 + 8 x the node count at byte 44. False (with a debug line) otherwise.
bool CheckOctreeSkeleton(const std::uint8_t* data, std::size_t size, const std::uint32_t stamp[4]);

// ---------------------------------------------------------------------------------------------
// Hooks

// The load screen's art, installed by the UI library. show maps the art set into the layer's
// sprite library and shows a random sprite of it at frame 0 as child 1 of the layer's widgets,
// at x, y; false when the file can't be mapped or has no sprite. setFrame sets the frame of
// child 1's sprite; false when the layer has no such child.
struct LevelLoadScreenArt {
    std::function<bool(CUIActionLayer* layer, const char* artSetPath, std::int32_t x, std::int32_t y)> show;
    std::function<bool(CUIActionLayer* layer, std::int32_t frame)> setFrame;
};
void SetLevelLoadScreenArt(LevelLoadScreenArt art);
const LevelLoadScreenArt& GetLevelLoadScreenArt();

// What a level does when a terrain mesh does not load. The default ends the program with
// kMissingTerrainExitCode; a handler that returns lets the load fail instead (tests, fuzzing).
constexpr int kMissingTerrainExitCode = 3;
using MissingTerrainHandler = void (*)(int exitCode);
void SetMissingTerrainHandler(MissingTerrainHandler handler);

// The rasterizer's mesh-face alpha sorting switch (on at start); the description can turn it
// off for a level.
bool& MeshFaceAlphaSortSwitch();

// The size of a texture, for the light-map texture sets; installed by the render library.
// Without it a light-map page gets no texture set.
using TextureSizeQuery = bool (*)(CTexture* texture, std::uint32_t* width, std::uint32_t* height);
void SetTextureSizeQuery(TextureSizeQuery query);
TextureSizeQuery GetTextureSizeQuery();
