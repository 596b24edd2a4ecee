// libs: brevolt_render
// Loading a 1024x1024 texture with its mip levels through the resource registry (file read,
// header checks, decoding into the bitmap) against decoding the same streams with the bare
// codec calls into a buffer made once. One program for the LZO and the JPEG file; the two sides
// run in turn inside each iteration.
#include "bench/interleaved.h"
#include "engine/core/byte_io.h"
#include "engine/core/file_buffer.h"
#include "engine/core/resource_registry.h"
#include "engine/render/texture.h"
#include "engine/render/texture_resources.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <jpeglib.h>
#include <lzo/lzo1x.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSize = 1024;

// An opaque picture with the detail of a terrain texture, so that neither codec has it easy.
std::vector<std::uint8_t> Paint() {
    std::vector<std::uint8_t> argb(kSize * kSize * 4);
    std::uint32_t seed = 99;
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
            // The fixed seed gives the same picture on each run, and the unsigned product simply
            // wraps. Only the top bits are used below: shifts by 28, 29 and 30 leave noise of 0 to
            // 15, 0 to 7 and 0 to 3.
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* p = &argb[(y * kSize + x) * 4];
            // Diagonal bands of 16-pixel blocks, from 0 to 120 in steps of 20. The largest sums
            // are 60+120+15=195, 90+60+7=157 and 120+40+3=163, so no channel overflows its byte.
            const int base = int((x / 16 + y / 16) % 7) * 20;
            p[0] = std::uint8_t(60 + base + (seed >> 28));
            p[1] = std::uint8_t(90 + base / 2 + (seed >> 29));
            p[2] = std::uint8_t(120 + base / 3 + (seed >> 30));
            // Full alpha everywhere matters beyond looks: ReadStreams expects a JPEG file without
            // an alpha layer.
            p[3] = 255;
        }
    return argb;
}

struct Level {
    std::uint32_t offset, size; // of the stream inside the file
    // Bytes the bare decoder writes for this level, and so also how far it moves on in the output
    // buffer.
    std::uint32_t decodedSize;
};

// The streams of a file our writer made: the bitmap record follows the 98-byte header.
struct Streams {
    std::vector<std::uint8_t> file;
    std::vector<Level> levels;
    std::uint32_t dataSize = 0;
};

Streams ReadStreams(const std::string& path, bool jpeg) {
    Streams s;
    FileBuffer file = ReadFileToScratch(path.c_str());
    // The bytes are copied because the result outlives the local file buffer, and the offsets in
    // the levels refer to this copy.
    s.file.assign(file.data(), file.data() + file.size());
    ByteReader record(s.file.data() + 98, s.file.size() - 98);
    record.Skip(16);
    const std::uint32_t width = record.U32();
    record.Skip(36);
    const std::uint32_t mips = record.U32();
    const std::uint32_t level0 = record.U32();
    s.dataSize = record.U32();
    (void)width;
    // The record's fields add up to 16 + 4 + 36 + 3 * 4 = 68 bytes, so the level table starts at
    // byte 166 of the file.
    const std::size_t data = 98 + 68;
    if (!jpeg) {
        // The table holds where each stream ends, counted from the first stream, so a size is the
        // difference of two neighbours. Ends of 100 and 130 mean a first stream of 100 bytes and a
        // second of 30 that starts at 100.
        ByteReader ends(s.file.data() + data, mips * 4);
        std::uint32_t previous = 0;
        const std::uint32_t streams = std::uint32_t(data + mips * 4);
        for (std::uint32_t i = 0; i < mips; ++i) {
            const std::uint32_t end = ends.U32();
            // Each level halves both sides and so has a quarter of the bytes: 4194304 for
            // 1024x1024 at four bytes a pixel, then 1048576, then 262144.
            s.levels.push_back({streams + previous, end - previous, level0 >> (2 * i)});
            previous = end;
        }
    } else {
        // Level offsets, then (opaque: no alpha layer) the stream offsets, then the streams.
        const std::size_t table = data + mips * 4;
        ByteReader offsets(s.file.data() + table, mips * 4);
        const std::uint32_t streams = std::uint32_t(table + mips * 4);
        std::vector<std::uint32_t> starts;
        for (std::uint32_t i = 0; i < mips; ++i)
            starts.push_back(offsets.U32());
        for (std::uint32_t i = 0; i < mips; ++i) {
            // This table holds starts, not ends, so a stream runs to the next one's start. The
            // last has no successor and runs to the end of the file, which must therefore hold
            // nothing after it.
            const std::uint32_t end = i + 1 < mips ? starts[i + 1] : std::uint32_t(s.file.size()) - streams;
            // The decoder writes three bytes a pixel where the bitmap counts four: level 1 goes
            // from 1048576 bytes to 786432.
            s.levels.push_back({streams + starts[i], end - starts[i], (level0 >> (2 * i)) / 4 * 3});
        }
    }
    return s;
}

// The manager must stay the first member: libjpeg hands back only a pointer to it, and JpegExit
// casts that pointer to the whole struct to find the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// libjpeg requires that this handler does not return to it, and its default one ends the process.
// The jump goes back to the setjmp in DecodeJpeg instead, which then reports failure.
void JpegExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1);
}

// Only trivially destructible locals: libjpeg's error exit jumps back here.
bool DecodeJpeg(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegExit;
    // Must come before the first libjpeg call that can fail. It returns 0 when set, and a second
    // time with 1 when JpegExit jumps, so this branch is the clean-up for an error in any call
    // below.
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size and component count are only valid once jpeg_start_decompress has run.
    const std::uint32_t stride = info.output_width * info.output_components;
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline by the rows it delivered, so the row address is worked
        // out anew on each pass, and the loop needs no counter.
        JSAMPROW row = out + std::size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct Fixture {
    fs::path folder;
    fs::path previous;
    ResourceRegistry registry;

    Fixture() {
        previous = fs::current_path();
        // The clock's tick count in the name keeps runs from sharing a folder.
        folder =
            fs::temp_directory_path() /
            ("brevolt_texture_load_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder);
        // The files are saved, registered and read by bare name, so the process has to stay in
        // this folder for the fixture's whole life.
        fs::current_path(folder);
        InstallTextureResourceLoaders();
        const std::vector<std::uint8_t> pixels = Paint();
        CTexture texture;
        texture.CreateFromPixels(pixels.data(), 4, kSize, kSize, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
                                 loadopt::kRegistryTarga, "bench");
        texture.SaveToFile("lzo.tex", TextureWriteMode::Lzo);
        texture.SaveToFile("jpeg.tex", TextureWriteMode::Jpeg);
    }
    ~Fixture() {
        // The registry lets go of its textures first. The working directory is then put back
        // before the folder is removed, as some systems refuse to delete the current one.
        registry.Clear();
        FreeFileScratch();
        fs::current_path(previous);
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void Run(benchmark::State& state, const char* file, bool jpeg) {
    // Has to come first: it writes both files and enters their folder, and the lines below open
    // them by relative name.
    Fixture fixture;
    const std::int32_t index = fixture.registry.AddPath(file);
    const Streams streams = ReadStreams(file, jpeg);
    std::vector<std::uint8_t> out(streams.dataSize + 3);
    if (index < 0 || streams.levels.empty() || !fixture.registry.Get(index)) {
        state.SkipWithError("the texture did not load");
        return;
    }
    bench::Interleave(
        state, "registry",
        [&] {
            // Unloaded on each turn so that the Get after it has to load the file again.
            fixture.registry.Unload(index);
            benchmark::DoNotOptimize(fixture.registry.Get(index));
        },
        "bare",
        [&] {
            std::size_t at = 0;
            for (const Level& level : streams.levels) {
                if (jpeg) {
                    DecodeJpeg(streams.file.data() + level.offset, level.size, out.data() + at);
                } else {
                    // Capacity on the way in, bytes produced on the way out, so it is set afresh
                    // for each level. The decompressor checks its writes against it.
                    lzo_uint length = level.decodedSize;
                    lzo1x_decompress_safe(streams.file.data() + level.offset, level.size, out.data() + at, &length,
                                          nullptr);
                }
                at += level.decodedSize;
            }
            benchmark::DoNotOptimize(out.data());
        });
}

void BM_LoadLzoTextureAgainstBareLzo(benchmark::State& state) {
    Run(state, "lzo.tex", false);
}
void BM_LoadJpegTextureAgainstBareJpeg(benchmark::State& state) {
    Run(state, "jpeg.tex", true);
}
BENCHMARK(BM_LoadLzoTextureAgainstBareLzo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LoadJpegTextureAgainstBareJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

} // namespace

BENCHMARK_MAIN();
