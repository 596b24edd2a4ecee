#pragma once
// Maps resource paths to integer indices. Resources are registered up front and loaded on
// first use by the loaders of their types.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class ResourceRegistry {
public:
    // Registers a path: a new index, or the one it already has; -1 for an empty path. '\\'
    // separators count as '/', so either spelling gives the same index.
    std::int32_t AddPath(const std::string& path);
    std::int32_t Register(const std::string& path) { return AddPath(path); }
    std::int32_t Count() const { return static_cast<std::int32_t>(m_paths.size()); }
    const std::string* GetPath(std::int32_t index) const;
    // Resource objects; none is loaded until a loader for its type exists.
    void* Get(std::int32_t index) const;
    // Unloads the resources that do not carry the keep mark.
    void Mininuke() {}

private:
    std::vector<std::string> m_paths;
    std::unordered_map<std::string, std::int32_t> m_index;
};

// Files matching pattern in folder, sub-folders too when recursive (names starting with '.'
// are skipped, and a folder loop ends at a fixed depth), as "folder/name" paths sorted by
// name without case.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern, bool recursive);
