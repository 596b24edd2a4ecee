/*
 * Maps paths to integer indices, loads what they name on first use through a program-wide table of
 * loaders, and owns the loaded objects until they are unloaded. AddPath creates a record in
 * m_records and appends its pointer to m_table, where its position is the index. Get,
 * GetGroupCount and GetGroupItems share LoadIfNeeded, which leads to Load for a single file and on
 * to LoadGroup for a numbered set. A loader must be installed before the first Get of its type;
 * otherwise that Get gives null and a later one tries again. The folder scans at the end use none
 * of this state.
 */
#include "engine/core/resource_registry.h"

#include "engine/core/debug.h"
#include "engine/core/file_buffer.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace {
struct LoaderEntry {
    ResourceLoadFn load = nullptr;
    ResourceDestroyFn destroy = nullptr;
};

// Built on the first call, so a library can install loaders from a static initializer without
// depending on the order in which those run. All registries share the one table.
std::unordered_map<std::uint16_t, LoaderEntry>& Loaders() {
    static std::unordered_map<std::uint16_t, LoaderEntry> loaders;
    return loaders;
}

// A copy, so that a loader may install loaders while it runs.
LoaderEntry FindLoader(std::uint16_t type) {
    auto it = Loaders().find(type);
    return it != Loaders().end() ? it->second : LoaderEntry{};
}

// Rows 4 and 5 repeat "MESH": a mesh path always registers as 1 and becomes 4 or 5 on loading.
constexpr const char* kExtensions[] = {"MESH", "TEX", "TGA", "MESH", "MESH", "WAV", "PSYS", "OGG"};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// When one text begins the other, the shorter comes first. Names that differ only in case compare
// as equal, which leaves their order to the stable sorts that use this.
bool LessNoCase(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

bool HasWildcard(std::string_view path) {
    return path.find_first_of("*?") != std::string_view::npos;
}

// The find-first-file test: something on disk answers to the path (wildcards allowed).
bool PathFindsSomething(const std::string& path) {
    if (!HasWildcard(path))
        return platform::FileExists(path) || platform::DirectoryExists(path);
    return !platform::FindFiles(path).empty();
}

struct GroupMember {
    std::uint64_t number = 0;
    std::string path;
};

// The files of a numbered group: the part of each found name that the '*' matched must be
// decimal digits, and the members come in the order of the numbers they spell.
std::vector<GroupMember> ListGroupMembers(const std::string& pattern) {
    std::size_t slash = pattern.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    std::string_view name = std::string_view(pattern).substr(folder.size());
    // head and tail count the characters around the '*'. For "fx/fire*.tga" the folder is "fx/"
    // and both are 4, so "fire12.tga" leaves "12" as its digits.
    std::size_t star = name.find('*');
    std::size_t head = star == std::string_view::npos ? name.size() : star;
    std::size_t tail = star == std::string_view::npos ? 0 : name.size() - star - 1;

    std::vector<GroupMember> members;
    for (const platform::FoundFile& found : platform::FindFiles(pattern)) {
        const std::string& n = found.name;
        // Drops names with nothing in place of the '*', such as "fire.tga". all_of accepts an
        // empty range, so such a name would otherwise join the group as number 0.
        if (n.size() <= head + tail)
            continue;
        std::string_view digits = std::string_view(n).substr(head, n.size() - head - tail);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t number = 0;
        for (char c : digits) {
            std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // A number too large for 64 bits stops at the maximum instead of wrapping to a small
            // one. The test comes before the multiplication, and a number at the maximum stays
            // there.
            number = number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                         ? std::numeric_limits<std::uint64_t>::max()
                         : number * 10 + digit;
        }
        members.push_back({number, folder + n});
    }
    // Puts "fire2" before "fire10". Spellings of the same number, such as "1" and "01", keep the
    // order in which they were found.
    std::stable_sort(members.begin(), members.end(),
                     [](const GroupMember& a, const GroupMember& b) { return a.number < b.number; });
    return members;
}

constexpr int kMaxFolderDepth = 32;

void ScanFolderInto(const std::string& folder, const std::string& pattern, bool filesOnly, bool recursive, int depth,
                    std::vector<std::string>& out) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    for (const auto& f : platform::FindFiles(base + pattern)) {
        if (f.name == "." || f.name == ".." || (filesOnly && f.isDirectory))
            continue;
        out.push_back(base + f.name);
    }
    // Sub-folders are listed with "*" because their names need not match pattern: a search for
    // "*.tga" must still enter "textures".
    if (recursive && depth < kMaxFolderDepth)
        for (const auto& sub : platform::FindFiles(base + "*"))
            if (sub.isDirectory && !sub.name.empty() && sub.name[0] != '.')
                ScanFolderInto(base + sub.name, pattern, filesOnly, true, depth + 1, out);
}
} // namespace

// Objects already loaded are not affected by a change here, since each is stored with the destroy
// function that came with its own loader.
void SetResourceLoader(std::uint16_t type, ResourceLoadFn load, ResourceDestroyFn destroy) {
    if (load)
        Loaders()[type] = {load, destroy};
    else
        Loaders().erase(type);
}

std::uint16_t ResourceTypeFromPath(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return 0;
    std::string_view extension = path.substr(dot + 1);
    // The first match wins and the type is the row plus one: "a.tga" matches row 2 and gives 3,
    // "a.mesh" stops at row 0 and gives 1.
    for (std::size_t row = 0; row < std::size(kExtensions); ++row)
        if (EqualNoCase(extension, kExtensions[row]))
            return static_cast<std::uint16_t>(row + 1);
    return 0;
}

ResourceRegistry::ResourceRegistry() : m_records(100) {}

ResourceRegistry::~ResourceRegistry() {
    Clear();
    FreeFileScratch();
}

std::int32_t ResourceRegistry::AddPath(std::string_view path) {
    if (path.empty())
        return -1;
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    // A known path returns before the disk is asked, so it keeps its index even if its file has
    // since gone.
    if (auto it = m_records.find(name); it != m_records.end())
        return it->second.index;
    if (!platform::IsContainedPath(name)) {
        DebugPrintf("ResourceRegistry: Path Outside The Program Folder Refused: %s\n", name.c_str());
        return -1;
    }
    if (!PathFindsSomething(name))
        return -1;
    if (m_table.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;

    auto [it, inserted] = m_records.emplace(std::move(name), ResourceRecord{});
    ResourceRecord& record = it->second;
    // The record points to its own key, and m_table points to the record. Both stay valid because
    // an unordered_map does not move its elements when it grows; a container that does would leave
    // them dangling.
    record.name = &it->first;
    record.registeredType = ResourceTypeFromPath(it->first);
    // The low 16 bits hold the current type, which loading may change, and the flags sit above
    // them. registeredType stays as the extension gave it.
    record.word = record.registeredType;
    if (it->first.find('*') != std::string::npos)
        record.word |= ResourceRecord::kGroup;
    record.index = static_cast<std::int32_t>(m_table.size());
    m_table.push_back(&record);
    return record.index;
}

ResourceRecord* ResourceRegistry::Find(std::int32_t index) const {
    // A negative index becomes a huge unsigned one, -1 turning into 4294967295, and fails the same
    // test as an index past the end. AddPath's -1 can therefore be passed on to Get, which gives
    // null.
    if (static_cast<std::uint32_t>(index) >= m_table.size())
        return nullptr;
    return m_table[static_cast<std::size_t>(index)];
}

const std::string* ResourceRegistry::GetPath(std::int32_t index) const {
    const ResourceRecord* record = Find(index);
    return record ? record->name : nullptr;
}

const char* ResourceRegistry::GetName(std::int32_t index) const {
    const ResourceRecord* record = Find(index);
    return record ? record->name->c_str() : nullptr;
}

std::int32_t ResourceRegistry::GetType(std::int32_t index) const {
    const ResourceRecord* record = Find(index);
    return record ? record->Type() : 0;
}

// A group counts as loaded once its list exists, even if its members failed; Get would still try
// to load it again.
bool ResourceRegistry::IsLoaded(std::int32_t index) const {
    const ResourceRecord* record = Find(index);
    return record && record->IsLoaded();
}

// Of the methods that unload, only Mininuke honours the mark: Unload and Clear destroy a kept
// record's objects too.
void ResourceRegistry::SetKeep(std::int32_t index, bool keep) {
    if (ResourceRecord* record = Find(index)) {
        if (keep)
            record->word |= ResourceRecord::kKeep;
        else
            record->word &= ~ResourceRecord::kKeep;
    }
}

bool ResourceRegistry::IsKept(std::int32_t index) const {
    const ResourceRecord* record = Find(index);
    return record && (record->word & ResourceRecord::kKeep) != 0;
}

// Returns the record even when loading failed, so callers still have to look at group and object.
// In a group only the first member decides: if just the third failed, its slot stays null until
// the group is unloaded and loaded again.
ResourceRecord* ResourceRegistry::LoadIfNeeded(std::int32_t index) {
    ResourceRecord* record = Find(index);
    if (!record)
        return nullptr;
    // A group whose first member failed is listed and loaded again, like a single file.
    bool needed = record->IsGroup() ? !record->group || record->group->objects.empty() || !record->group->objects[0]
                                    : !record->object;
    // A loader that asks for the record it is loading gets nothing rather than a loop.
    if (needed && !record->loading) {
        record->loading = true;
        Load(*record);
        record->loading = false;
    }
    return record;
}

void ResourceRegistry::Load(ResourceRecord& record) {
    // Chosen by the registered type, not the current one: a mesh that became a 4 must go back to
    // loader 1 when it is loaded again after an unload.
    LoaderEntry loader = FindLoader(record.registeredType);
    if (!loader.load) {
        // Each later Get comes here again, so the message is held to one per record. The load
        // itself is still retried, in case a loader has been installed meanwhile.
        if (!record.reportedNoLoader)
            DebugPrintf("ResourceRegistry: No Loader For Type %d: %s\n", record.registeredType, record.name->c_str());
        record.reportedNoLoader = true;
        return;
    }
    if (record.IsGroup()) {
        LoadGroup(record);
        return;
    }
    std::uint16_t type = record.registeredType;
    void* object = loader.load(record.name->c_str(), type);
    if (!object)
        return;
    record.object = object;
    record.destroy = loader.destroy;
    // Replaces the type bits alone, so the keep mark survives a load.
    record.word = (record.word & ~ResourceRecord::kTypeMask) | type;
}

void ResourceRegistry::LoadGroup(ResourceRecord& record) {
    std::vector<GroupMember> files = ListGroupMembers(*record.name);
    if (files.empty())
        return;
    // A group whose first member failed may still hold later members that loaded. They are raw
    // pointers, so they must be destroyed before the new group replaces the old one.
    UnloadRecord(record);
    auto group = std::make_unique<ResourceGroup>();
    group->members.reserve(files.size());
    group->objects.reserve(files.size());
    for (const GroupMember& file : files) {
        // Every member loads as what its own file turns out to be, and is destroyed as that.
        LoaderEntry loader = FindLoader(record.registeredType);
        std::uint16_t type = record.registeredType;
        void* object = loader.load ? loader.load(file.path.c_str(), type) : nullptr;
        // A failed member still takes a slot, so both lists match the sorted files position by
        // position.
        group->members.push_back({object, type, object ? loader.destroy : nullptr});
        group->objects.push_back(object);
        // The last member that changed its type sets the record's: members loading as 1, 4 and 1
        // give a record of type 4.
        if (object && type != record.registeredType)
            record.word = (record.word & ~ResourceRecord::kTypeMask) | type;
    }
    record.group = std::move(group);
}

void* ResourceRegistry::Get(std::int32_t index) {
    ResourceRecord* record = LoadIfNeeded(index);
    if (!record)
        return nullptr;
    if (record->group)
        return record->group->objects.empty() ? nullptr : record->group->objects[0];
    return record->object;
}

// Failed members are counted too, so for a group this is the length of the GetGroupItems array,
// not the number of usable objects.
std::int32_t ResourceRegistry::GetGroupCount(std::int32_t index) {
    ResourceRecord* record = LoadIfNeeded(index);
    if (!record)
        return 0;
    if (record->group)
        return static_cast<std::int32_t>(record->group->objects.size());
    return record->object ? 1 : 0;
}

// The array belongs to the record and can contain nulls. A group's array is freed when the group
// is unloaded or loaded again, so a pointer to it must not be kept across either.
void* const* ResourceRegistry::GetGroupItems(std::int32_t index) {
    ResourceRecord* record = LoadIfNeeded(index);
    if (!record)
        return nullptr;
    if (record->group)
        return record->group->objects.data();
    return record->object ? &record->object : nullptr;
}

void ResourceRegistry::UnloadRecord(ResourceRecord& record) {
    if (record.object && record.destroy)
        record.destroy(record.object, record.Type());
    record.object = nullptr;
    record.destroy = nullptr;
    // Moved out first, so the record no longer has its group while the destroy functions run.
    if (std::unique_ptr<ResourceGroup> group = std::move(record.group))
        for (const ResourceGroup::Member& member : group->members)
            if (member.object && member.destroy)
                member.destroy(member.object, member.type);
}

void ResourceRegistry::Unload(std::int32_t index) {
    if (ResourceRecord* record = Find(index))
        UnloadRecord(*record);
}

void ResourceRegistry::Mininuke() {
    for (ResourceRecord* record : m_table) {
        if (record->word & ResourceRecord::kKeep)
            DebugPrintf("Mininuke: Skip Object: %s\n", record->name->c_str());
        else
            UnloadRecord(*record);
    }
}

void ResourceRegistry::Clear() {
    // The table must be walked before it is emptied, and it is emptied before m_records because
    // its pointers lead into that map.
    for (ResourceRecord* record : m_table)
        UnloadRecord(*record);
    m_table.clear();
    m_records.clear();
}

void ScanFolder(const std::string& folder, const std::string& pattern, std::vector<std::string>& out, bool recursive) {
    // Sorted without case, as FindFiles, so every machine and every run sees the same order
    // whatever the disk returns.
    const std::size_t first = out.size();
    // Paths already in out stay in front and keep their order: with three there, sorting begins at
    // the fourth.
    ScanFolderInto(folder, pattern, false, recursive, 0, out);
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), LessNoCase);
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern, bool recursive) {
    std::vector<std::string> out;
    ScanFolderInto(folder, pattern, true, recursive, 0, out);
    std::stable_sort(out.begin(), out.end(), LessNoCase);
    return out;
}
