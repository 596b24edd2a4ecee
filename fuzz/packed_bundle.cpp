// libs: brevolt_core
// Packed bundles read entry by entry: every entry that is read must be the bytes its directory
// names inside the file, and every other one must be refused.
#include "engine/core/byte_io.h"
#include "engine/core/packed_file.h"
#include "fuzz/fuzz_seeds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

// The input goes to a file of this process's own, removed when the fuzzer ends.
struct InputFile {
    std::string path;
    InputFile() {
        std::random_device random;
        path = (std::filesystem::temp_directory_path() / ("brevolt-fuzz-bundle-" + std::to_string(random()) + ".mob"))
                   .string();
    }
    ~InputFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    // Opening with "wb" drops whatever a longer earlier input left. An empty input counts as
    // written, and the file is closed even after a short write, with a failed close reported as a
    // failure too.
    bool Write(const std::uint8_t* data, std::size_t size) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return false;
        bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }
};

// Works out from the raw input what the reader should return for this entry, then compares. Both
// reads happen first, so they are also checked when the directory is cut short.
void CheckEntry(const std::string& path, const std::uint8_t* data, std::size_t size, std::uint32_t entry) {
    PackedFileSource source;
    source.Set(path.c_str(), entry);
    FileBuffer read = source.ReadPackedEntry();
    std::uint32_t offsetRead = source.ReadPackedEntryOffset();

    std::uint64_t directory = PackedDirectorySize(entry);
    if (size < directory) {
        if (read || offsetRead != 0)
            std::abort();
        return;
    }
    ByteReader in(data, size);
    // The last eight bytes of the directory up to this entry are its offset and length.
    in.Seek(static_cast<std::size_t>(directory) - 8);
    std::uint32_t offset = in.U32();
    std::uint32_t length = in.U32();
    if (offsetRead != offset)
        std::abort();
    // A zero offset means the data follows the directory. The sum is 64-bit so it cannot wrap:
    // offset 0xFFFFFFFF with length 2 gives 0x100000001, not 1, and is rightly outside.
    std::uint64_t start = offset != 0 ? offset : directory;
    bool inside = start + length <= size;
    if (static_cast<bool>(read) != inside)
        std::abort();
    // The buffer must hold a zero just past its stated size. The comparison stays within the input
    // because the check above has tied a successful read to inside.
    if (read && (read.size() != length || read.data()[length] != 0 || std::memcmp(read.data(), data + start, length)))
        std::abort();
}

fuzzseeds::Seeds MakeSeeds() {
    std::vector<PackedBundleEntry> entries = {
        {"a_diffuse.tex", 0, {1, 2, 3, 4, 5}},
        {"b_light.tex", 1, {}},
        {"c_page.tex", 2, std::vector<std::uint8_t>(40, 7)},
    };
    std::vector<std::uint8_t> bundle = BuildPackedBundle(entries);
    std::vector<std::uint8_t> cut(bundle.begin(), bundle.begin() + 83);
    std::vector<std::uint8_t> wide = bundle;
    wide[8 + 72] = 0xFF; // entry 0 claims far more data than there is
    return {bundle, cut, wide, BuildPackedBundle({})};
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so all runs rewrite one path and the destructor removes it at exit.
    static InputFile file;
    if (!file.Write(data, size))
        return 0;
    // The seed bundle has three entries, so index 3 also asks for one past its end.
    for (std::uint32_t entry = 0; entry < 4; ++entry)
        CheckEntry(file.path, data, size, entry);
    PackedFileSource whole;
    whole.Set(file.path.c_str(), PackedFileSource::kWholeFile);
    FileBuffer all = whole.ReadPackedEntry();
    // Even an empty file must give a buffer, holding just the closing zero.
    if (!all || all.size() != size || all.data()[size] != 0 || (size && std::memcmp(all.data(), data, size)))
        std::abort();
    return 0;
}
