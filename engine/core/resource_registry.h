#pragma once
// Maps resource paths to integer indices. Resources are registered up front and loaded on
// first use by the loaders of their types, which the libraries that know the objects install;
// the registry owns what they load until it is unloaded, flushed or cleared.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Resource types, from the path's extension (no match gives 0, which never loads).
enum : std::uint16_t {
    kResourceMesh = 1,
    kResourceTexture = 2,
    kResourceTarga = 3,
    kResourceRigidBody = 4, // a mesh that loaded as a rigid-body description
    kResourceVehicle = 5,   // a mesh that loaded as a vehicle description
    kResourceWave = 6,
    kResourceParticles = 7,
    kResourceOgg = 8,
};

// A loader gets the path and the type the path registered with; it may change the type (a mesh
// becoming a rigid body or vehicle), and the object is later destroyed with that type.
using ResourceLoadFn = void* (*)(const char* path, std::uint16_t& type);
using ResourceDestroyFn = void (*)(void* object, std::uint16_t type);
// Installs (or, with a null load, removes) the loader of a type for the whole program.
void SetResourceLoader(std::uint16_t type, ResourceLoadFn load, ResourceDestroyFn destroy);

// The type of a path from the text after its last '.', compared without case.
std::uint16_t ResourceTypeFromPath(std::string_view path);

struct ResourceGroup {
    struct Member {
        void* object = nullptr; // null when it failed to load
        std::uint16_t type = 0;
        ResourceDestroyFn destroy = nullptr;
    };
    std::vector<Member> members;
    std::vector<void*> objects; // the members' objects, in group order
};

struct ResourceRecord {
    static constexpr std::uint32_t kTypeMask = 0xFFFF;
    static constexpr std::uint32_t kGroup = 0x10000;
    static constexpr std::uint32_t kKeep = 0x20000;

    std::uint32_t word = 0;
    std::int32_t index = -1;
    const std::string* name = nullptr;
    std::uint16_t registeredType = 0;
    void* object = nullptr; // a single file's object
    ResourceDestroyFn destroy = nullptr;
    std::unique_ptr<ResourceGroup> group;
    bool reportedNoLoader = false;
    bool loading = false;

    std::uint16_t Type() const { return static_cast<std::uint16_t>(word & kTypeMask); }
    bool IsGroup() const { return (word & kGroup) != 0; }
    bool IsLoaded() const { return object != nullptr || group != nullptr; }
};

class ResourceRegistry {
public:
    ResourceRegistry();
    ~ResourceRegistry();
    ResourceRegistry(const ResourceRegistry&) = delete;
    ResourceRegistry& operator=(const ResourceRegistry&) = delete;

    // Registers a path: a new index, or the one it already has. '\\' separators count as '/',
    // names are otherwise compared byte for byte. -1 for an empty path, one that leaves the
    // program folder, or one that names no file (a path with '*' names a numbered group).
    std::int32_t AddPath(std::string_view path);
    std::int32_t Register(std::string_view path) { return AddPath(path); }
    std::int32_t Count() const { return static_cast<std::int32_t>(m_table.size()); }
    const std::string* GetPath(std::int32_t index) const;

    // The record's object, loaded first when it is not; a group's first member. Null when it
    // does not load (tried again on the next call) or the index is bad.
    void* Get(std::int32_t index);
    void* RegisterAndGet(std::string_view path) { return Get(Register(path)); }
    // Load first like Get. 0 when nothing is loaded, 1 for a single file, else the group's size.
    std::int32_t GetGroupCount(std::int32_t index);
    // A group's objects in order, or a single file's object as a one-element array.
    void* const* GetGroupItems(std::int32_t index);

    const char* GetName(std::int32_t index) const;
    std::int32_t GetType(std::int32_t index) const;
    bool IsLoaded(std::int32_t index) const;
    void SetKeep(std::int32_t index, bool keep);
    bool IsKept(std::int32_t index) const;

    // Destroys the record's objects; it stays registered with its index, type and keep mark.
    void Unload(std::int32_t index);
    // Unloads every record that does not carry the keep mark.
    void Mininuke();
    // Unloads and forgets every record; indices handed out before are no longer valid.
    void Clear();

private:
    ResourceRecord* Find(std::int32_t index) const;
    ResourceRecord* LoadIfNeeded(std::int32_t index);
    void Load(ResourceRecord& record);
    void LoadGroup(ResourceRecord& record);
    void UnloadRecord(ResourceRecord& record);

    std::unordered_map<std::string, ResourceRecord> m_records;
    std::vector<ResourceRecord*> m_table;
};

// Appends the entries (files and folders, "." and ".." left out) matching pattern in folder as
// "folder/name", sub-folders too when recursive (names starting with '.' are skipped, and a
// folder loop ends at a fixed depth). The appended paths are sorted by name without case.
void ScanFolder(const std::string& folder, const std::string& pattern, std::vector<std::string>& out, bool recursive);
// Files matching pattern in folder, sub-folders too when recursive (names starting with '.'
// are skipped, and a folder loop ends at a fixed depth), as "folder/name" paths sorted by
// name without case.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern, bool recursive);
