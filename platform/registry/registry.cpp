/*
 * Stores named string values in one text file and goes through the whole file on each call. Load
 * turns the text into nested ordered maps keyed by lowercased section and value name, the public
 * functions look up or change an entry there, and Save writes all of it back. Nothing is cached
 * between calls, so a value edited on disk is seen by the next read. One mutex covers load, change
 * and save together, so two threads cannot overwrite each other's update.
 */
#include "platform/registry/registry.h"

#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {
namespace {

// Taken by the public registry functions and not by Load or Save: std::mutex is not recursive, so
// locking again inside them would deadlock.
std::mutex g_mutex;

std::string Lower(std::string_view s) {
    std::string out(s);
    // tolower is defined for unsigned char values and EOF, so a negative char must be cast first.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string StorePath() {
    return ConfigFolder() + "/registry.txt";
}

// Trailing separators are dropped so that both spellings reach one section: CurrentUser with
// "Software\Game\" or "Software\Game" gives "HKCU\Software\Game".
std::string SectionName(RegistryRoot root, std::string_view key) {
    std::string k(key);
    while (!k.empty() && (k.back() == '\\' || k.back() == '/'))
        k.pop_back();
    return (root == RegistryRoot::CurrentUser ? "HKCU\\" : "HKLM\\") + k;
}

// Keys and value names compare without case; the store keeps the case first written.
using Values = std::map<std::string, std::pair<std::string, std::string>>; // lower name -> (name, value)
using Store = std::map<std::string, std::pair<std::string, Values>>;       // lower key -> (key, values)

Store Load() {
    Store store;
    auto data = ReadWholeFile(StorePath());
    if (!data)
        return store;
    std::string text(data->begin(), data->end());
    std::string section;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // For a last line without a newline this moves past the end of the text, which ends the
        // loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // A repeated heading reopens the same section: its values are merged and the last
            // spelling of the heading is kept.
            store[Lower(section)].first = section;
        } else if (auto eq = line.find('='); eq != std::string::npos && !section.empty()) {
            // The first '=' splits the line, so "a=b=c" is the name "a" with the value "b=c".
            // Lines before the first heading are dropped.
            std::string name = line.substr(0, eq);
            store[Lower(section)].second[Lower(name)] = {name, line.substr(eq + 1)};
        }
    }
    return store;
}

bool Save(const Store& store) {
    std::string text;
    for (const auto& [lower, entry] : store) {
        // A key without values gets no heading, so deleting its last value removes the key from
        // the file.
        if (entry.second.empty())
            continue;
        text += "[" + entry.first + "]\n";
        for (const auto& [lowerName, value] : entry.second)
            text += value.first + "=" + value.second + "\n";
    }
    // Private: the single-instance guard refuses a folder that others could write into.
    if (!CreatePrivateDirectories(ConfigFolder())) {
        DebugOutput("Could not create the configuration folder '" + ConfigFolder() + "'\n");
        return false;
    }
    FileFailure failure;
    if (!WriteFileAtomic(StorePath(), text.data(), text.size(), &failure)) {
        DebugOutput("writing '" + StorePath() + "' failed at the " + FileStepName(failure.step) + " step (" +
                    std::strerror(failure.error) + ")\n");
        return false;
    }
    return true;
}

bool ValidText(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

std::string ConfigFolder() {
    std::string folder = UserConfigFolder();
    // The fallback is relative to the working directory.
    return folder.empty() ? ".brevolt" : folder;
}

bool RegistrySetString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view value) {
    // Line breaks would split a value into records of their own.
    if (!ValidText(key) || !ValidText(name) || !ValidText(value) || name.find('=') != std::string_view::npos)
        return false;
    std::lock_guard lock(g_mutex);
    Store store = Load();
    std::string section = SectionName(root, key);
    auto& entry = store[Lower(section)];
    if (entry.first.empty())
        entry.first = section;
    auto& stored = entry.second[Lower(name)];
    // The program sets some values at every start: the same value leaves the file alone.
    if (stored.first == name && stored.second == value)
        return true;
    // The name takes the new spelling along with the value, while an existing section keeps its
    // own.
    stored = {std::string(name), std::string(value)};
    return Save(store);
}

std::optional<std::string> RegistryGetString(RegistryRoot root, std::string_view key, std::string_view name) {
    std::lock_guard lock(g_mutex);
    Store store = Load();
    auto it = store.find(Lower(SectionName(root, key)));
    if (it == store.end())
        return std::nullopt;
    auto value = it->second.second.find(Lower(name));
    if (value == it->second.second.end())
        return std::nullopt;
    return value->second.second;
}

bool RegistryDeleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
    std::lock_guard lock(g_mutex);
    Store store = Load();
    auto it = store.find(Lower(SectionName(root, key)));
    // A missing key or value returns false before Save, leaving the file untouched.
    if (it == store.end() || it->second.second.erase(Lower(name)) == 0)
        return false;
    return Save(store);
}

} // namespace platform
