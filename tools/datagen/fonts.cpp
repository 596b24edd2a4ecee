// The demo fonts: freely licensed TrueType files copied from Debian's font packages, with
// their licences, into data/fonts (the only folder the game opens fonts from).
#include "tools/datagen/datagen.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace datagen {

namespace {

// One package's share of the copying: each name in files is joined to folder, while licence is a
// full path of its own.
struct FontSource {
    // Used only in the message about a missing file, to say what to install.
    const char* package;
    const char* folder;
    std::vector<const char*> files;
    const char* licence;     // the package's copyright file
    const char* licenceName; // its name under data/fonts
};

} // namespace

// Stops at the first missing or uncopied file and leaves those already copied in place.
// WriteFrontEndArt opens its CFontManager on this folder, so this step has to run before it.
bool WriteFonts(const fs::path& dataFolder) {
    const FontSource sources[] = {
        {"fonts-liberation2",
         "/usr/share/fonts/truetype/liberation2",
         {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
          "LiberationSans-BoldItalic.ttf", "LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
          "LiberationSerif-Italic.ttf", "LiberationSerif-BoldItalic.ttf"},
         "/usr/share/doc/fonts-liberation2/copyright",
         "LICENSE-Liberation.txt"},
        {"fonts-dejavu-core",
         "/usr/share/fonts/truetype/dejavu",
         {"DejaVuSans.ttf"},
         "/usr/share/doc/fonts-dejavu-core/copyright",
         "LICENSE-DejaVu.txt"},
    };
    const fs::path out = dataFolder / "fonts";
    std::error_code ec;
    // An existing folder is no error here, so the step can run again over earlier output.
    fs::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "datagen: fonts: cannot make %s: %s\n", out.c_str(), ec.message().c_str());
        return false;
    }
    for (const FontSource& source : sources) {
        std::vector<std::pair<fs::path, fs::path>> copies;
        for (const char* file : source.files)
            copies.emplace_back(fs::path(source.folder) / file, out / file);
        // The licence goes through the same check and copy as the fonts, so a missing one fails
        // the step too.
        copies.emplace_back(source.licence, out / source.licenceName);
        for (const auto& [from, to] : copies) {
            if (!fs::is_regular_file(from)) {
                std::fprintf(stderr,
                             "datagen: fonts: %s is missing; install the Debian package %s (scripts/install-deps)\n",
                             from.c_str(), source.package);
                return false;
            }
            // Without overwrite_existing a second run would fail on the files the first one left.
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                std::fprintf(stderr, "datagen: fonts: copying %s: %s\n", from.c_str(), ec.message().c_str());
                return false;
            }
        }
    }
    return true;
}

} // namespace datagen
