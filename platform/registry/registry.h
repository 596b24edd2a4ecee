#pragma once
// The few registry values the game reads and writes, kept in a text file under the user's
// configuration folder: $BREVOLT_CONFIG_DIR, else $XDG_CONFIG_HOME/brevolt, else
// ~/.config/brevolt. The file holds one "[key]" line per key and "name=value" lines below.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The configuration folder (created on demand by writers).
std::string ConfigFolder();

bool RegistrySetString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view value);
std::optional<std::string> RegistryGetString(RegistryRoot root, std::string_view key, std::string_view name);
bool RegistryDeleteValue(RegistryRoot root, std::string_view key, std::string_view name);

} // namespace platform
