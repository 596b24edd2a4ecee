// The terrain of a level and what hangs on it: the terrain meshes and their stamp, the octree
// skeleton side file, lights, cross-referenced structures, doors and bodies, glow points,
// occluders, paths, splines, triggers, starts and pickups.
#include "engine/core/level_contents.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/generic_cam.h"
#include "engine/core/octree.h"
#include "engine/core/param_tokenizer.h"
#include "engine/core/path_graph.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/core/spline.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// All direct octree insertions here, of glow emitters, splines, paths and occluders, pass this
// same pair.
constexpr std::uint32_t kOctreeDepth = 7;
constexpr std::uint32_t kOctreeMinObjects = 3;
// The terrain's box minimum lies here in the level.
constexpr float kTerrainMinimum = 1000.0f;

LevelLoadScreenArt& LoadScreenArt() {
    // Built on first use, so a caller that runs during static initialization still finds it
    // constructed.
    static LevelLoadScreenArt art;
    return art;
}

void ExitForMissingTerrain(int code) {
    // Ends the process. A replacement set through SetMissingTerrainHandler may return, and
    // LoadTerrain then gives up on the remaining terrain.
    std::exit(code);
}
MissingTerrainHandler g_missingTerrain = ExitForMissingTerrain;
TextureSizeQuery g_textureSize = nullptr;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

ResourceRegistry* Registry() {
    CGameWorld* world = CGameWorld::GetInstance();
    // Null while there is no world, so callers that can run that early have to test it.
    return world ? world->GetResourceRegistry() : nullptr;
}

// Registers and loads a mesh resource; the index (or -1) and the object of the type asked for.
void* RegisterAndLoad(const std::string& path, std::int32_t* index) {
    *index = -1;
    ResourceRegistry* registry = Registry();
    // LevelDataPath answers a refused path with an empty string, so a refusal shows up here as an
    // ordinary failure to load.
    if (!registry || path.empty())
        return nullptr;
    *index = registry->Register(path);
    // The index stays set even if Get returns null, so the index and the pointer are two separate
    // answers.
    return *index < 0 ? nullptr : registry->Get(*index);
}

CMeshResource* LoadMeshResource(const std::string& path, std::int32_t* index) {
    void* object = RegisterAndLoad(path, index);
    // The registry hands out untyped pointers, so the type is checked before the cast. A resource
    // of another type gives null while its index remains set; callers test the pointer.
    if (!object || Registry()->GetType(*index) != kResourceMesh)
        return nullptr;
    return static_cast<CMeshResource*>(object);
}

// The path a mesh was loaded from: its name, else the registry's record of it.
std::string MeshPath(const CMeshResource* mesh) {
    // Just the stored name, which may be empty. LoadTerrain fills in missing names so that
    // references can be resolved against a terrain mesh's folder.
    return mesh ? mesh->name : std::string();
}

// Nine rotation entries row by row, then the position in slots 9 to 11, as AddStartPosition
// receives them.
void Flatten(const COrientation& o, float out[12]) {
    for (int r = 0; r < 3; ++r) {
        out[r * 3 + 0] = o.row[r].x;
        out[r * 3 + 1] = o.row[r].y;
        out[r * 3 + 2] = o.row[r].z;
    }
    out[9] = o.position.x;
    out[10] = o.position.y;
    out[11] = o.position.z;
}

bool InsideBox(const TBox& box, const TVector& p) {
    for (int i = 0; i < 3; ++i)
        if (p[i] < box.min[i] || p[i] > box.max[i])
            return false;
    return true;
}

// Each instance of the tree once, the root first.
void CollectInstances(CMeshInstance* root, std::vector<CMeshInstance*>& out) {
    if (!root || std::find(out.begin(), out.end(), root) != out.end())
        return;
    out.push_back(root);
    for (const std::unique_ptr<CMeshInstance>& child : root->children)
        CollectInstances(child.get(), out);
}

} // namespace

// ---- paths ----

std::string LevelDataPath(const char* value, const char* key) {
    // Returns the path unchanged when it stays below the program folder, and an empty string
    // otherwise or when there is no value. Leading separators, drive letters and parent components
    // are refused here, and the platform check has the last word.
    if (!value || !*value)
        return {};
    std::string_view path(value);
    bool bad = IsSeparator(path.front()) || (path.size() >= 2 && path[1] == ':');
    // Every component between separators of either kind.
    std::size_t start = 0;
    while (!bad && start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        // Compares whole components, so "maps/a..b" passes this test while "maps/../b" is refused.
        if (path.substr(start, end - start) == "..")
            bad = true;
        // Steps over the separator. After the last component this is size + 1, which ends the
        // loop.
        start = end + 1;
    }
    if (bad || !platform::IsContainedPath(path)) {
        DebugPrintf("Level: the path '%s' of %s leaves the program folder; it is not used.\n", value,
                    key ? key : "the level");
        return {};
    }
    return std::string(path);
}

std::string GetLevelPathParam(const char* text, const char* key) {
    if (!text)
        return {};
    const char* value = GetParamString(text, key);
    // A missing key and a refused path both come back empty, so callers have one failure to
    // handle.
    return value ? LevelDataPath(std::string(value).c_str(), key) : std::string();
}

std::int32_t TruncateToInt(float value) {
    // Converting a float that is not a number or is out of range to an integer is undefined, so
    // those cases are settled before the cast. Only a value that is not a number differs from
    // itself.
    if (!(value == value))
        return 0;
    if (value >= 2147483520.0f) // the largest float below 2^31
        return INT32_MAX;
    // -2^31 is exactly representable as a float, so this bound needs no rounding allowance.
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

int GetTerrainMeshCount(const char* text) {
    // A fraction is cut off, so 2.9 means two meshes; a missing text or a negative number means
    // none.
    const std::int32_t count = TruncateToInt(text ? GetParamFloat(text, "NumTerrainMeshes") : 0.0f);
    return count > 0 ? count : 0;
}

std::string SideFilePath(const std::string& folder, const char* fileName) {
    // Nothing is put between the two parts, so the folder has to end with its own separator:
    // "aux/" and "skeleton.bin" give "aux/skeleton.bin".
    return folder + (fileName ? fileName : "");
}

std::string LevelSideFilePath(const std::string& levelPath, const char* suffix) {
    // Takes the last four characters to be the extension, so "maps/one.lvl" with "_x.bin" gives
    // "maps/one_x.bin". A path of four characters or fewer has no stem left and gives an empty
    // string.
    if (levelPath.size() <= 4)
        return {};
    return levelPath.substr(0, levelPath.size() - 4) + (suffix ? suffix : "");
}

std::string CrossReferencePath(const std::string& meshPath, const std::string& referencedName) {
    // Keeps the mesh's folder and just the file name of the reference, so folders stored in the
    // reference do not matter: "meshes/hill.x" and "work/art/door.x" give "meshes/door.x".
    std::size_t slash = meshPath.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string("./") : meshPath.substr(0, slash + 1);
    std::size_t nameSlash = referencedName.find_last_of("/\\");
    return folder + (nameSlash == std::string::npos ? referencedName : referencedName.substr(nameSlash + 1));
}

void MoveMeshForLevel(CMeshResource* mesh, const TVector& offset) {
    if (!mesh)
        return;
    COrientation shift;
    // The mesh resource can outlive a level, so only the difference from the shift it already
    // carries is applied. A shift of 100 followed by an offset of 250 moves it by 150, and loading
    // the same level again moves it by 0.
    shift.position = offset - mesh->levelShift;
    mesh->ApplyTransform(shift);
    mesh->levelShift = offset;
}

bool WriteSideFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The joined path is checked again here, because its parts were put together after their own
    // checks. An empty path, a refused one and a failed write all end in the same report.
    if (path.empty() || LevelDataPath(path.c_str(), "a side file").empty() ||
        !platform::WriteFileAtomic(path, bytes.data(), bytes.size())) {
        ReportFileCreateError(path.c_str());
        return false;
    }
    return true;
}

// ---- attachment data ----

namespace {
// The NUL-terminated string at offset inside the block; false when it starts or ends outside.
bool StringInBlock(const std::uint8_t* data, std::uint32_t size, std::uint32_t offset, std::string* out) {
    // Also keeps size - offset above zero for the search below, which then stops at the block's
    // end.
    if (offset >= size)
        return false;
    const auto* begin = data + offset;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, size - offset));
    if (!nul)
        return false;
    out->assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
    return true;
}
} // namespace

// The block starts with the record size, the flags and the name's offset, followed by the text's
// offset in longer records; offsets count from the start of the block. The output may be partly
// filled on failure, so use it only after a true answer.
bool ReadCrossReference(const std::uint8_t* data, std::uint32_t size, CrossReferenceData* out) {
    if (!out)
        return false;
    *out = {};
    // A null pointer becomes a reader with no bytes, so the reads fail instead of touching it.
    ByteReader r(data, data ? size : 0);
    out->recordSize = r.U32();
    out->flags = r.U32();
    std::uint32_t nameOffset = r.U32();
    std::uint32_t textOffset = 0;
    // The fourth word exists only when the record has room for four 32-bit words; a 12-byte record
    // carries a name and no text.
    out->hasText = out->recordSize >= 16;
    if (out->hasText)
        textOffset = r.U32();
    // One check after the last read relies on the reader remembering that an earlier read failed.
    if (!r.Ok()) {
        DebugPrintf("Level: a cross reference of %u bytes is shorter than its record; it is skipped.\n", size);
        return false;
    }
    if (!StringInBlock(data, size, nameOffset, &out->fileName) ||
        (out->hasText && !StringInBlock(data, size, textOffset, &out->text))) {
        DebugPrintf("Level: a cross reference names text outside its %u bytes; it is skipped.\n", size);
        return false;
    }
    return true;
}

std::string CrossReferenceKind(const CrossReferenceData& ref) {
    // A record without text and a text without a type give the same answer. CreateDoors builds a
    // structure for every kind but a door.
    if (!ref.hasText)
        return "none";
    const char* type = GetParamString(ref.text.c_str(), "type");
    return type ? std::string(type) : std::string("none");
}

PickupMarker ReadPickupMarker(const std::uint8_t* data, std::uint32_t size) {
    PickupMarker m;
    // Each word is optional. When one does not fit, nothing is consumed, so the words after it do
    // not fit either and keep the marker's defaults.
    ByteReader r(data, data ? size : 0);
    if (r.Has(4))
        m.w0 = r.I32();
    if (r.Has(4))
        m.w1 = r.U32();
    if (r.Has(4))
        m.w2 = r.I32();
    if (r.Has(4))
        m.w3 = r.F32();
    if (r.Has(4))
        m.w4 = r.F32();
    return m;
}

bool ReadPlayerStartTeam(const std::uint8_t* data, std::uint32_t size, std::uint32_t* team) {
    *team = 0;
    // An empty attachment is valid and means team 0, whereas one to three bytes cannot hold the
    // word and are an error.
    if (!data || size == 0)
        return true;
    ByteReader r(data, size);
    *team = r.U32();
    if (!r.Ok()) {
        DebugPrintf("Level: a player start of %u bytes holds no team word; it is skipped.\n", size);
        return false;
    }
    return true;
}

bool ReadMeshIdentity(const std::uint8_t* data, std::uint32_t size, std::uint32_t out[4]) {
    ByteReader r(data, data ? size : 0);
    std::uint32_t words[4];
    for (std::uint32_t& w : words)
        w = r.U32();
    if (!r.Ok()) {
        DebugPrintf("Level: a mesh identity of %u bytes is short; it is not counted.\n", size);
        return false;
    }
    // Copied only after all four words were read, so a short block leaves the caller's words
    // untouched.
    std::copy(words, words + 4, out);
    return true;
}

// The sums do not depend on the order in which the meshes are added, and unsigned addition wraps
// instead of overflowing.
void AddNodeCounts(std::uint32_t a[4], const std::uint32_t b[4]) {
    for (int i = 0; i < 4; ++i)
        a[i] += b[i];
}

std::string AttachmentText(const std::uint8_t* data, std::uint32_t size) {
    if (!data || size == 0)
        return {};
    // Text without a terminator is taken up to the end of the block, whereas StringInBlock refuses
    // it.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    return std::string(reinterpret_cast<const char*>(data), nul ? static_cast<std::size_t>(nul - data) : size);
}

// Ignores case and matches at any position in the text, so "Glow=1" is found after other
// properties too.
bool HasGlowKey(const std::string& text) {
    static constexpr char kKey[] = "glow=";
    // Leaves out the terminating zero that sizeof counts.
    constexpr std::size_t n = sizeof kKey - 1;
    // Adding n on the left keeps a text shorter than the key from wrapping the unsigned size.
    for (std::size_t i = 0; i + n <= text.size(); ++i) {
        std::size_t k = 0;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        while (k < n && std::tolower(static_cast<unsigned char>(text[i + k])) == kKey[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// ---- side files ----

std::vector<TriggerBoxRecord> ReadTriggersFile(const std::uint8_t* data, std::size_t size) {
    std::vector<TriggerBoxRecord> records;
    ByteReader r(data, data ? size : 0);
    std::uint32_t count = r.U32();
    if (!r.Ok()) {
        DebugPrintf("Level: the triggers file is shorter than its count; no triggers.\n");
        return records;
    }
    // The size is at least 4 here, since the count was read. Leftover bytes that do not fill a
    // record are dropped.
    std::uint64_t whole = (size - 4) / kTriggerBoxRecordSize;
    if (count != whole)
        DebugPrintf("Level: the triggers file counts %u records but holds %llu; %llu are read.\n", count,
                    static_cast<unsigned long long>(whole),
                    static_cast<unsigned long long>(std::min<std::uint64_t>(count, whole)));
    const std::uint8_t* cursor = data + 4;
    const std::uint8_t* end = data + size;
    // The smaller number wins: a count of 10 with room for 7 records reads 7, and a count of 5
    // with room for 7 reads 5.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, whole); ++i) {
        TriggerBoxRecord record;
        // The loop does not move the cursor itself; it depends on ReadTriggerBoxRecord to advance
        // it.
        if (!ReadTriggerBoxRecord(cursor, end, &record))
            break;
        records.push_back(record);
    }
    return records;
}

// Decides whether a stored octree may stand in for a built one. The header holds the version, the
// four stamp words and, at byte 44, the node count; the bytes in between are not examined here.
// Each refusal prints its reason.
bool CheckOctreeSkeleton(const std::uint8_t* data, std::size_t size, const std::uint32_t stamp[4]) {
    ByteReader r(data, data ? size : 0);
    std::uint32_t version = r.U32();
    std::uint32_t words[4];
    for (std::uint32_t& w : words)
        w = r.U32();
    r.Seek(44);
    std::uint32_t nodes = r.U32();
    // A file can be long enough for the node count and still end before the header does, so both
    // conditions are tested.
    if (!r.Ok() || size < kOctreeSkeletonHeaderSize) {
        DebugPrintf("Level: the octree skeleton is short; the octree is built.\n");
        return false;
    }
    // The stamp is summed from the terrain meshes' identities, so a difference means the file
    // belongs to other terrain.
    if (version != kOctreeSkeletonVersion || !std::equal(words, words + 4, stamp)) {
        DebugPrintf("Level: the octree skeleton is of another version or terrain; the octree is built.\n");
        return false;
    }
    // The size must match exactly, so both a cut-off file and one with extra bytes are refused.
    // The product is taken in 64 bits, so a large node count cannot wrap round to a matching size.
    if (size != kOctreeSkeletonHeaderSize + kOctreeSkeletonNodeSize * static_cast<std::uint64_t>(nodes)) {
        DebugPrintf("Level: the octree skeleton holds %zu bytes for %u nodes; the octree is built.\n", size, nodes);
        return false;
    }
    return true;
}

// ---- hooks ----

void SetLevelLoadScreenArt(LevelLoadScreenArt art) {
    LoadScreenArt() = std::move(art);
}

const LevelLoadScreenArt& GetLevelLoadScreenArt() {
    return LoadScreenArt();
}

void SetMissingTerrainHandler(MissingTerrainHandler handler) {
    // Null brings back the default, so the handler is never null and LoadTerrain can call it
    // without a test.
    g_missingTerrain = handler ? handler : ExitForMissingTerrain;
}

bool& MeshFaceAlphaSortSwitch() {
    // Handed out by reference: callers read and change the one switch through it, and it starts
    // on.
    static bool on = true;
    return on;
}

void SetTextureSizeQuery(TextureSizeQuery query) {
    g_textureSize = query;
}

TextureSizeQuery GetTextureSizeQuery() {
    // Null until a query has been set, so callers have to test it.
    return g_textureSize;
}

// ---- terrain ----

void CGameLevel::LoadTerrain() {
    // Works in two rounds, because the shift into the level depends on the box around all the
    // meshes. The first round loads each mesh, adds up the stamp and grows the box; the second
    // moves the meshes and makes their instances.
    platform::DebugOutput("Init: Loading Terrain Mesh...\n");
    const char* text = m_levelText.c_str();
    const int count = GetTerrainMeshCount(text);
    std::vector<CMeshResource*> meshes;
    // Cleared first, since the meshes' words are added on and an earlier load may have left a sum.
    std::fill(m_terrainStamp, m_terrainStamp + 4, 0u);
    for (int i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "TerrainMesh%d", i);
        const char* value = GetParamString(text, key);
        // Kept as written in the level text, so the message can name the file even when its path
        // was refused and came back empty.
        const std::string shown = value ? value : "";
        const std::string path = GetLevelPathParam(text, key);
        std::int32_t index = -1;
        CMeshResource* mesh = LoadMeshResource(path, &index);
        if (!mesh) {
            char message[512];
            std::snprintf(message, sizeof message, "Environment not found - %s\n", shown.c_str());
            DebugPrintf("%s", message);
            platform::ShowMessageBox(message, "Error");
            // A handler that returns leaves the level without this mesh's instance; Load sees
            // that and fails.
            g_missingTerrain(kMissingTerrainExitCode);
            return;
        }
        // CreateDoors and CreateObjectFromMarker take the folder for cross references from this
        // name.
        if (mesh->name.empty())
            mesh->name = path;
        std::int32_t identity = mesh->FindAttachment(kAttachMeshIdentity);
        std::uint32_t words[4];
        // A mesh without a readable identity adds nothing to the stamp, and loading goes on.
        if (identity >= 0 &&
            ReadMeshIdentity(mesh->attachments[identity].Data(), mesh->attachments[identity].dataSize, words))
            AddNodeCounts(m_terrainStamp, words);
        TBox box;
        mesh->ComputeBoundingBox(&box);
        // In the mesh's own coordinates, also when an earlier load moved it.
        box.Translate(mesh->levelShift);
        // The first mesh replaces the box, so bounds from an earlier load do not widen it.
        if (meshes.empty())
            m_terrainBox = box;
        else
            m_terrainBox.SetUnion(m_terrainBox, box);
        meshes.push_back(mesh);
    }

    // Puts the box minimum at 1000 on each axis. A minimum of -200 gives an offset of -1200, and
    // translating the box by +1200 brings it to 1000.
    m_terrainOffset = TVector(m_terrainBox.min.x - kTerrainMinimum, m_terrainBox.min.y - kTerrainMinimum,
                              m_terrainBox.min.z - kTerrainMinimum);
    m_terrainBox.Translate(TVector(-m_terrainOffset.x, -m_terrainOffset.y, -m_terrainOffset.z));
    // The octree takes the box after its translation, so it covers the terrain where the meshes
    // will lie.
    RebuildOctree(*m_octree, m_terrainBox);
    for (CMeshResource* mesh : meshes)
        MoveMeshForLevel(mesh, m_terrainOffset);

    const bool useSkeleton = GetParamBool(text, "UseOctreeSkeleton");
    // Loaded after the rebuild, which would discard it, and before the instances are added. The
    // file is not touched when the parameter is off.
    m_skeletonLoaded = useSkeleton && LoadOctreeSkeleton(m_terrainStamp);
    for (CMeshResource* mesh : meshes)
        AddTerrainMeshInstance(mesh, nullptr, 0, 1);
    // Doors come before pruning, because CreateDoors puts glow emitters into the octree and their
    // nodes should no longer count as empty.
    CreateDoors();

    // A loaded skeleton skips this, since the save below runs after pruning and the file therefore
    // holds a tree already pruned.
    if (!m_skeletonLoaded) {
        // Pruning in single precision: the arithmetic here has no precision control to set.
        std::uint32_t counts[4];
        counts[0] = CountOctreeNodes(*m_octree);
        // counts[0] is the number of nodes before pruning and counts[1] to counts[3] the number
        // after each pass.
        for (int pass = 1; pass <= 3; ++pass) {
            PruneEmptyOctreeNodes(*m_octree, 15);
            counts[pass] = CountOctreeNodes(*m_octree);
        }
        DebugPrintf("%i, %i, %i, %i Nodes.\n", static_cast<int>(counts[0]), static_cast<int>(counts[1]),
                    static_cast<int>(counts[2]), static_cast<int>(counts[3]));
    }
    // Also runs after a successful load, so the file is written again on each load that has the
    // parameter on.
    if (useSkeleton)
        SaveOctreeSkeleton(m_terrainStamp);
}

bool CGameLevel::LoadOctreeSkeleton(const std::uint32_t stamp[4]) {
    const std::string path = SideFilePath(GetLevelPathParam(m_levelText.c_str(), "AuxillaryFolder"), "skeleton.bin");
    auto data = platform::ReadWholeFile(path);
    // A missing file is reported but is not fatal; LoadTerrain goes on with the octree it rebuilt.
    if (!data) {
        ReportFileOpenError(path.c_str());
        return false;
    }
    if (!CheckOctreeSkeleton(data->data(), data->size(), stamp))
        return false;
    // The leading colons pick the free function; without them the name would find this member.
    return ::LoadOctreeSkeleton(*m_octree, data->data(), data->size());
}

void CGameLevel::SaveOctreeSkeleton(const std::uint32_t stamp[4]) {
    std::vector<std::uint8_t> image = ::SaveOctreeSkeleton(*m_octree, stamp);
    // An empty image writes nothing, so a file already there is kept.
    if (image.empty())
        return;
    const std::string path = SideFilePath(GetLevelPathParam(m_levelText.c_str(), "AuxillaryFolder"), "skeleton.bin");
    WriteSideFile(path, image);
}

void CGameLevel::AddLights() {
    platform::DebugOutput("Init: Adding Lights...\n");
    if (!m_lights)
        return;
    for (CMeshInstance* instance : m_terrainInstances)
        instance->CreateLightsFromAttachments(m_lights.get(), true);
    // The default lights are added only when the set is still empty after all terrain instances
    // have been asked.
    if (m_lights->LightCount() == 0) {
        platform::DebugOutput("Init: Adding Default Lights...\n");
        m_lights->AddLevelLights();
    }
}

void CGameLevel::LoadStaticVertexLights() {
    platform::DebugOutput("Loading Static Vertex Lights.\n");
    const std::string path = SideFilePath(GetLevelPathParam(m_levelText.c_str(), "AuxillaryFolder"), "vlights.bin");
    for (CMeshInstance* instance : m_terrainInstances) {
        // All instances use the one file, and each tries to find its own lights there first.
        if (instance->LoadStaticLights(m_octree.get(), path.c_str()))
            continue;
        // Saves from the light set that AddLights fills, then loads back, so a fresh instance gets
        // its lights by the same route as a stored one.
        instance->SaveStaticLights(m_octree.get(), m_lights.get(), path.c_str());
        instance->LoadStaticLights(m_octree.get(), path.c_str());
    }
}

// ---- structures, doors, glow ----

namespace {
// Makes one emitter for each property text with a glow key on this instance, and leaves its
// children to the caller.
void CreateGlowOf(COctree* octree, CMeshInstance* instance) {
    if (!instance || !instance->mesh)
        return;
    const std::vector<MeshAttachment>& attachments = instance->mesh->attachments;
    for (std::uint32_t i = 0; i < attachments.size(); ++i) {
        if (attachments[i].type != kAttachPropertyText)
            continue;
        const std::string text = AttachmentText(attachments[i].Data(), attachments[i].dataSize);
        if (!HasGlowKey(text))
            continue;
        CGlowEmitter* glow = NewGlowEmitter();
        if (!glow)
            continue;
        if (!glow->Init(0, instance, i, text.c_str())) {
            // The octree has not been given it yet, so it is freed here.
            delete glow;
            continue;
        }
        // The octree holds it; the level's teardown frees it with the other members.
        if (octree)
            octree->InsertObject(glow, kOctreeDepth, kOctreeMinObjects);
        else
            delete glow;
    }
}
} // namespace

// Walks the children as well, for the instance trees of newly made structures, which the walk in
// CreateDoors does not reach.
void CGameLevel::CreateGlowEmitters(CMeshInstance* instance) {
    if (!instance)
        return;
    CreateGlowOf(m_octree.get(), instance);
    for (const std::unique_ptr<CMeshInstance>& child : instance->children)
        CreateGlowEmitters(child.get());
}

// Makes the glow emitters of the terrain and turns its cross references to meshes into doors and
// structures. A reference that cannot be read, loaded or initialized is skipped and the walk goes
// on.
void CGameLevel::CreateDoors() {
    CGameWorld* world = CGameWorld::GetInstance();
    const LevelLoadSwitches& switches = GetLevelLoadSwitches();
    // A copy, so the loop is not disturbed if the member list changes while objects are being
    // made.
    const std::vector<CMeshInstance*> terrain = m_terrainInstances;
    for (CMeshInstance* root : terrain) {
        // All instances below a root resolve their references against the root mesh's folder, not
        // against their own mesh's.
        const std::string rootPath = MeshPath(root->mesh);
        std::vector<CMeshInstance*> walk;
        CollectInstances(root, walk);
        for (CMeshInstance* instance : walk) {
            // The walk already lists the children, so calling CreateGlowEmitters here would give
            // them their emitters twice.
            CreateGlowOf(m_octree.get(), instance);
            // Tested after the glow emitters, so switching cross references off does not remove
            // those.
            if (!instance->mesh || !switches.loadXRefs)
                continue;
            const std::vector<MeshAttachment>& attachments = instance->mesh->attachments;
            for (std::uint32_t i = 0; i < attachments.size(); ++i) {
                const MeshAttachment& a = attachments[i];
                if (a.type != kAttachCrossReference || a.dataSize == 0)
                    continue;
                CrossReferenceData ref;
                if (!ReadCrossReference(a.Data(), a.dataSize, &ref))
                    continue;
                std::int32_t index = -1;
                const std::string path = CrossReferencePath(rootPath, ref.fileName);
                // A reference to anything but a mesh ends here; rigid bodies are picked up later
                // by CreateObjectFromMarker.
                if (!LoadMeshResource(path, &index))
                    continue;
                const std::string kind = CrossReferenceKind(ref);
                // Both the global switch and the reference's own flag must allow the shadow.
                const bool cast = switches.xrefCastShadows && (ref.flags & CrossReferenceData::kCastShadows);
                const bool receive = switches.xrefReceiveShadows && (ref.flags & CrossReferenceData::kReceiveShadows);
                COrientation transform;
                instance->GetAttachmentWorldTransform(i, &transform);
                if (EqualsNoCase(kind.c_str(), "door")) {
                    const bool hasId = HasParam(ref.text.c_str(), "id");
                    // A door without an id gets -1; one with an id has its fraction cut off.
                    const std::int32_t number = hasId ? TruncateToInt(GetParamFloat(ref.text.c_str(), "id")) : -1;
                    CDoor* door = NewDoor(number);
                    if (!door)
                        continue;
                    if (!door->Init(transform, index, cast, receive, 0)) {
                        // Until AddObject is called the door belongs to this function, so a failed
                        // Init frees it here.
                        delete door;
                        continue;
                    }
                    if (world)
                        world->AddObject(door, NEXT_OBJECT_ID);
                    else
                        delete door;
                    continue;
                }
                CStructureBody* structure = NewStructureBody();
                if (!structure)
                    continue;
                // Tells Init whether the structure's origin lies within the octree's root box; the
                // edges count as inside.
                const bool inside = InsideBox(m_octree->rootBox, transform.position);
                if (!structure->InitFromResource(transform, index, true, inside, cast, receive, 0)) {
                    delete structure;
                    continue;
                }
                // Fetched before the structure is handed over, so the structure itself is not
                // touched after AddObject, which may destroy it.
                CMeshInstance* structureInstance = structure->GetMeshInstance();
                if (!world) {
                    delete structure;
                    continue;
                }
                // A refused object has been destroyed by the world.
                if (world->AddObject(structure, NEXT_OBJECT_ID) != INVALID_OBJECT_ID)
                    CreateGlowEmitters(structureInstance);
            }
        }
    }
}

// ---- occluders, paths and other terrain attachments ----

void CGameLevel::LoadOccludersAndPaths() {
    // Triggers for terrain and sky are made in a first round, before the weather zones, occluders
    // and paths. The list is a copy, so adding the sky does not make it a terrain instance.
    std::vector<CMeshInstance*> instances = m_terrainInstances;
    if (m_skyInstance)
        instances.push_back(m_skyInstance);
    for (CMeshInstance* instance : instances) {
        if (!instance->mesh)
            continue;
        for (std::uint32_t i = 0; i < instance->mesh->attachments.size(); ++i)
            if (instance->mesh->attachments[i].type == kAttachTriggerProperties)
                m_triggers.CreateAttachTriggers(instance, i, 0);
    }
    for (CMeshInstance* instance : m_terrainInstances) {
        // Weather zones are read from terrain instances alone; the sky below gets the other
        // attachments but no zones.
        LoadWeatherZones(m_weather.get(), instance);
        if (!instance->mesh)
            continue;
        const std::vector<MeshAttachment>& attachments = instance->mesh->attachments;
        for (std::uint32_t i = 0; i < attachments.size(); ++i)
            AddOccludersAndPaths(instance, i, attachments[i]);
    }
    if (m_skyInstance && m_skyInstance->mesh)
        for (std::uint32_t i = 0; i < m_skyInstance->mesh->attachments.size(); ++i)
            AddOccludersAndPaths(m_skyInstance, i, m_skyInstance->mesh->attachments[i]);
}

void CGameLevel::AddOccludersAndPaths(CMeshInstance* instance, std::uint32_t index, const MeshAttachment& a) {
    COctree* octree = m_octree.get();
    CGameWorld* world = CGameWorld::GetInstance();
    // Without an instance the transform keeps its default value.
    COrientation transform;
    if (instance)
        instance->GetAttachmentWorldTransform(index, &transform);
    switch (a.type) {
        case kAttachSpline: {
            auto spline = std::make_unique<CBezierSpline>();
            // The smart pointer frees the spline on this early return; release passes it to the
            // octree once it is ready.
            if (!spline->Load(a.Data(), a.dataSize)) {
                DebugPrintf("Level: spline attachment %u does not load; it is skipped.\n", index);
                return;
            }
            // Moved to its place in the level before the insertion, so the octree sorts it by its
            // final position.
            spline->Transform(transform);
            octree->InsertObject(spline.release(), kOctreeDepth, kOctreeMinObjects);
            return;
        }
        case kAttachEffects: {
            CStaticTerrainAttachment* effects = NewStaticTerrainAttachment();
            if (!effects)
                return;
            // An attachment that yields no effects needs no object, and without a world nobody
            // would own one.
            if (effects->AddAttachEffects(instance, index) == 0 || !world) {
                delete effects;
                return;
            }
            effects->ComputeBounds();
            world->AddObject(effects, NEXT_OBJECT_ID);
            return;
        }
        case kAttachPath: {
            auto path = std::make_unique<C3DPath>();
            if (!path->LoadFromBuffer(a.Data(), a.dataSize)) {
                DebugPrintf("Level: path attachment %u does not load; it is skipped.\n", index);
                return;
            }
            // A path takes the attachment's position and not its rotation, unlike a spline, which
            // takes the whole transform.
            path->Translate(transform.position);
            octree->InsertObject(path.release(), kOctreeDepth, kOctreeMinObjects);
            return;
        }
        case kAttachScriptCamera: {
            CGenericCam* camera = NewScriptCam(a.Data(), a.dataSize);
            if (!camera)
                return;
            *camera->GetOrientation() = transform;
            AddCamera(camera);
            return;
        }
        case kAttachOccluderHull: {
            auto hull = std::make_unique<CPolyhedron>();
            // The smart pointer frees the hull when it is degenerate and also when no occluder can
            // be made below.
            if (!BuildHullFromAttachment(hull.get(), instance, index)) {
                platform::DebugOutput("Warning! Degenerate Occluder!\n");
                return;
            }
            COccluder* occluder = NewOccluder();
            if (!occluder)
                return;
            // Ownership of the hull moves to the occluder, which then goes to the octree.
            occluder->SetHull(std::move(hull));
            octree->InsertObject(occluder, kOctreeDepth, kOctreeMinObjects);
            return;
        }
        default:
            return;
    }
}

// ---- level objects ----

void CGameLevel::LoadLevelObjects() {
    CGameWorld* world = CGameWorld::GetInstance();
    // A network client makes none of these objects from the markers.
    if (world && world->GetNetworkMode() == NET_CLIENT)
        return;
    const std::vector<CMeshInstance*> terrain = m_terrainInstances;
    for (CMeshInstance* instance : terrain) {
        if (!instance->mesh)
            continue;
        const std::vector<MeshAttachment>& attachments = instance->mesh->attachments;
        for (std::uint32_t i = 0; i < attachments.size(); ++i)
            CreateObjectFromMarker(instance, i, attachments[i]);
    }
}

// Turns one attachment into a player start, a pickup or a rigid body. Other types are ignored
// here; cross references to meshes were already handled by CreateDoors.
void CGameLevel::CreateObjectFromMarker(CMeshInstance* instance, std::uint32_t index, const MeshAttachment& a) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    COrientation transform;
    if (instance)
        instance->GetAttachmentWorldTransform(index, &transform);
    switch (a.type) {
        case kAttachPlayerStart: {
            std::uint32_t teamIndex = 0;
            if (!ReadPlayerStartTeam(a.Data(), a.dataSize, &teamIndex))
                return;
            CSessionManagerBase* session = world->GetSessionManager();
            // The index is checked against the session's teams before it is used, so a start for a
            // team that does not exist is dropped.
            CTeamBase* team = session && teamIndex < session->teamIds.size() ? session->GetTeam(teamIndex) : nullptr;
            if (!team)
                return;
            float flat[12];
            Flatten(transform, flat);
            team->AddStartPosition(flat, 0);
            // The cameras start over the first start of team 1.
            if (teamIndex == 1 && team->startPositions.size() == 1)
                for (CGenericCam* camera : m_cameras)
                    camera->GetOrientation()->position = transform.position;
            return;
        }
        case kAttachPickup: {
            const PickupMarker m = ReadPickupMarker(a.Data(), a.dataSize);
            const std::uint32_t types = GetItemTypeCount();
            CPickupItem* pickup = NewPickupItem();
            if (!pickup)
                return;
            // The remainder keeps the item type in range: 12 with 5 types gives 2. With no types
            // at all it passes 0 instead of dividing by zero. Note that the words are not passed
            // in the order they are stored.
            pickup->Init(a, m.w4, m.w0, types ? m.w1 % types : 0, m.w3, m.w2);
            world->AddObject(pickup, NEXT_OBJECT_ID);
            return;
        }
        case kAttachCrossReference: {
            if (!GetLevelLoadSwitches().loadXRefs || a.dataSize == 0 || !instance)
                return;
            CrossReferenceData ref;
            if (!ReadCrossReference(a.Data(), a.dataSize, &ref))
                return;
            // The folder of the terrain mesh this instance belongs to.
            CMeshInstance* root = instance;
            // Climbs to the top because the root mesh's name supplies the folder, the same rule
            // CreateDoors follows.
            while (root->parent)
                root = root->parent;
            std::int32_t resource = -1;
            RegisterAndLoad(CrossReferencePath(MeshPath(root->mesh), ref.fileName), &resource);
            ResourceRegistry* registry = Registry();
            // Decided by the index and the resource type, since the returned pointer is not used.
            // A mesh is turned away here, which keeps it from being created a second time.
            if (resource < 0 || !registry || registry->GetType(resource) != kResourceRigidBody)
                return;
            const LevelLoadSwitches& switches = GetLevelLoadSwitches();
            const bool cast = switches.xrefCastShadows && (ref.flags & CrossReferenceData::kCastShadows);
            const bool receive = switches.xrefReceiveShadows && (ref.flags & CrossReferenceData::kReceiveShadows);
            // An attachment's transform can carry scale or skew, while a rigid body needs a pure
            // rotation.
            OrthonormalizeOrientation(transform);
            CBody* body = NewBody();
            if (!body)
                return;
            if (!body->InitFromDesc(resource, transform)) {
                delete body;
                return;
            }
            // Set before the world receives the body, so it enters with its shadow settings in
            // place.
            body->SetCategoryFlags(true, true, true, cast, receive);
            world->AddObject(body, NEXT_OBJECT_ID);
            return;
        }
        default:
            return;
    }
}
