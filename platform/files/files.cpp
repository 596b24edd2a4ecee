#include "platform/files/files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<std::string> SplitComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

std::string Normalise(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Finds the entry of `folder` whose name equals `name` ignoring case.
std::optional<std::string> MatchInFolder(const std::string& folder, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    if (ec)
        return std::nullopt;
    std::optional<std::string> best;
    for (const auto& entry : it) {
        std::string candidate = entry.path().filename().string();
        if (EqualNoCase(candidate, name) && (!best || candidate < *best))
            best = candidate;
    }
    return best;
}

} // namespace

std::string ResolvePath(std::string_view gamePath) {
    std::string direct = Normalise(gamePath);
    std::error_code ec;
    if (direct.empty() || fs::exists(direct, ec))
        return direct;

    bool absolute = direct.front() == '/';
    std::vector<std::string> parts = SplitComponents(direct);
    std::string result = absolute ? "/" : "";
    bool matching = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string next = part;
        if (matching && part != "." && part != "..") {
            std::string candidate = result + part;
            if (!fs::exists(candidate, ec)) {
                if (auto found = MatchInFolder(result, part))
                    next = *found;
                else
                    matching = false;
            }
        }
        result += next;
        if (i + 1 < parts.size() || (!direct.empty() && direct.back() == '/'))
            result += '/';
    }
    return result;
}

bool FileExists(std::string_view gamePath) {
    std::error_code ec;
    return fs::is_regular_file(ResolvePath(gamePath), ec);
}

bool DirectoryExists(std::string_view gamePath) {
    std::error_code ec;
    return fs::is_directory(ResolvePath(gamePath), ec);
}

std::optional<std::uint64_t> FileSize(std::string_view gamePath) {
    std::error_code ec;
    auto size = fs::file_size(ResolvePath(gamePath), ec);
    if (ec)
        return std::nullopt;
    return size;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(std::string_view gamePath) {
    std::string path = ResolvePath(gamePath);
    // Only regular files: a folder or a pipe opens, but has no size to read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::uint64_t size = fs::file_size(path, ec);
    if (ec || size > kMaxWholeFileBytes)
        return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    bool ok = data.empty() || std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!ok)
        return std::nullopt;
    return data;
}

bool WriteFileAtomic(std::string_view gamePath, const void* data, std::size_t size) {
    std::string path = ResolvePath(gamePath);
    std::string temp = path + ".tmp~";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = (std::fflush(f) == 0) && ok;
    // On disk before the rename, so a crash leaves either the old file or the new one.
    ok = ok && fsync(fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) {
        fs::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok)
        fs::remove(temp, ec);
    return ok;
}

bool CreateDirectories(std::string_view gamePath) {
    std::error_code ec;
    std::string path = ResolvePath(gamePath);
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool RemoveFile(std::string_view gamePath) {
    std::error_code ec;
    return fs::remove(ResolvePath(gamePath), ec);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Iterative match with one backtrack point for the last '*'.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<FoundFile> FindFiles(std::string_view pattern) {
    std::string normal = Normalise(pattern);
    std::size_t slash = normal.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : normal.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? normal : normal.substr(slash + 1);
    std::vector<FoundFile> found;
    std::string diskFolder = folder.empty() ? std::string(".") : ResolvePath(folder);
    std::error_code ec;
    if (!fs::is_directory(diskFolder, ec))
        return found;
    for (const char* dot : {".", ".."})
        if (WildcardMatch(namePattern, dot))
            found.push_back({dot, true});
    for (fs::directory_iterator it(diskFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (WildcardMatch(namePattern, name))
            found.push_back({name, it->is_directory(ec)});
    }
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
        if (EqualNoCase(a.name, b.name))
            return a.name < b.name;
        return LessNoCase(a.name, b.name);
    });
    return found;
}

bool IsContainedPath(std::string_view gamePath) {
    if (gamePath.empty())
        return false;
    if (gamePath.front() == '/' || gamePath.front() == '\\')
        return false;
    if (gamePath.size() >= 2 && gamePath[1] == ':')
        return false;
    for (const std::string& part : SplitComponents(gamePath))
        if (part == "..")
            return false;
    return true;
}

std::optional<std::string> SafeJoin(std::string_view folder, std::string_view outsideName) {
    if (!IsContainedPath(outsideName))
        return std::nullopt;
    std::vector<std::string> parts = SplitComponents(outsideName);
    if (parts.empty())
        return std::nullopt;
    std::string result = Normalise(folder);
    for (const std::string& part : parts) {
        if (part == ".")
            continue;
        if (!result.empty() && result.back() != '/')
            result += '/';
        result += part;
    }
    return result;
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return WorkingDirectory();
    return exe.parent_path().string();
}

bool SetWorkingDirectory(std::string_view path) {
    std::error_code ec;
    fs::current_path(fs::path(std::string(path)), ec);
    return !ec;
}

std::string WorkingDirectory() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

} // namespace platform
