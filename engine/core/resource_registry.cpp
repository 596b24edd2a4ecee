#include "engine/core/resource_registry.h"

#include "platform/files/files.h"

#include <algorithm>

std::int32_t ResourceRegistry::AddPath(const std::string& path) {
    if (path.empty())
        return -1;
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    auto [it, inserted] = m_index.emplace(key, static_cast<std::int32_t>(m_paths.size()));
    if (inserted)
        m_paths.push_back(key);
    return it->second;
}

const std::string* ResourceRegistry::GetPath(std::int32_t index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return &m_paths[static_cast<std::size_t>(index)];
}

void* ResourceRegistry::Get(std::int32_t) const {
    return nullptr;
}

namespace {
constexpr int kMaxFolderDepth = 32;

void FindFilesInto(const std::string& folder, const std::string& pattern, bool recursive, int depth,
                   std::vector<std::string>& out) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    for (const auto& f : platform::FindFiles(base + pattern))
        if (!f.isDirectory)
            out.push_back(base + f.name);
    if (recursive && depth < kMaxFolderDepth)
        for (const auto& sub : platform::FindFiles(base + "*"))
            if (sub.isDirectory && !sub.name.empty() && sub.name[0] != '.')
                FindFilesInto(base + sub.name, pattern, true, depth + 1, out);
}
} // namespace

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern, bool recursive) {
    std::vector<std::string> out;
    FindFilesInto(folder, pattern, recursive, 0, out);
    return out;
}
