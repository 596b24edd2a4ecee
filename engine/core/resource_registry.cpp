#include "engine/core/resource_registry.h"

#include "platform/files/files.h"

std::int32_t ResourceRegistry::Register(const std::string& path) const {
    auto it = m_index.find(path);
    return it == m_index.end() ? -1 : it->second;
}

std::int32_t ResourceRegistry::AddPath(const std::string& path) {
    if (path.empty())
        return -1;
    auto [it, inserted] = m_index.emplace(path, static_cast<std::int32_t>(m_paths.size()));
    if (inserted)
        m_paths.push_back(path);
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

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern, bool recursive) {
    std::vector<std::string> out;
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    for (const auto& f : platform::FindFiles(base + pattern))
        if (!f.isDirectory)
            out.push_back(base + f.name);
    if (recursive)
        for (const auto& sub : platform::FindFiles(base + "*"))
            if (sub.isDirectory && !sub.name.empty() && sub.name[0] != '.')
                for (auto& path : FindFiles(base + sub.name, pattern, true))
                    out.push_back(std::move(path));
    return out;
}
