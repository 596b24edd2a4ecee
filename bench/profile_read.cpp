// libs: brevolt_platform_profile inih
// A 1 MiB .ini file parsed from disk and N keys looked up in it, through the profile reader and
// through libinih with a handler that keeps the values in a hash table by lower-case section and
// key (first value wins), which is the same work: read, parse, find without case.
#include "platform/profile/profile.h"

#include <benchmark/benchmark.h>
#include <ini.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct Query {
    std::string section;
    std::string key;
};

// Written once, removed when the program ends.
struct Fixture {
    std::string path;
    std::vector<Query> queries; // spread over the file, spelled in another case than the file
    std::size_t bytes = 0;

    Fixture() {
        path = (std::filesystem::temp_directory_path() /
                ("brevolt-bench-profile-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".ini"))
                   .string();
        std::string text;
        std::vector<Query> all;
        for (int s = 0; text.size() < (1u << 20); ++s) {
            std::string section = "UnitType_" + std::to_string(s);
            text += "[" + section + "]\r\n; statistics of one unit type\r\n";
            for (int k = 0; k < 24 && text.size() < (1u << 20); ++k) {
                std::string key = "Statistic" + std::to_string(k);
                text += key + " = " + std::to_string(s * 37 + k) + ".25 text of value " + std::to_string(k) + "\r\n";
                all.push_back({section, key});
            }
        }
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
        bytes = text.size();
        // Every 7th key, upper-cased, in file order.
        for (std::size_t i = 0; i < all.size(); i += 7) {
            Query q = all[i];
            for (char& c : q.section)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            for (char& c : q.key)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            queries.push_back(q);
        }
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const Fixture& TheFile() {
    static Fixture fixture;
    return fixture;
}

std::string Lower(const char* s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

using InihStore = std::unordered_map<std::string, std::string>;

int InihHandler(void* user, const char* section, const char* name, const char* value) {
    auto& store = *static_cast<InihStore*>(user);
    std::string k = Lower(section);
    k += '\0';
    k += Lower(name);
    store.emplace(std::move(k), value ? value : "");
    return 1;
}

void BM_ProfileParseAndLookUp(benchmark::State& state) {
    const Fixture& f = TheFile();
    std::size_t n = std::size_t(state.range(0));
    char buffer[256];
    for (auto _ : state) {
        platform::FlushProfileCache();
        std::size_t hits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Query& q = f.queries[i % f.queries.size()];
            platform::GetProfileString(q.section.c_str(), q.key.c_str(), "ERROR", buffer, sizeof buffer, f.path);
            hits += buffer[0] != 'E';
        }
        if (hits != n)
            state.SkipWithError("a key was not found");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.bytes));
}

void BM_InihParseAndLookUp(benchmark::State& state) {
    const Fixture& f = TheFile();
    std::size_t n = std::size_t(state.range(0));
    // The profile rules have no inline comments and no continuation lines.
    ini_allow_inline_comments = false;
    ini_allow_multiline = false;
    char buffer[256];
    for (auto _ : state) {
        InihStore store;
        if (ini_parse(f.path.c_str(), InihHandler, &store) < 0)
            state.SkipWithError("inih could not open the file");
        std::size_t hits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Query& q = f.queries[i % f.queries.size()];
            std::string k = Lower(q.section.c_str());
            k += '\0';
            k += Lower(q.key.c_str());
            auto it = store.find(k);
            std::string_view v = it != store.end() ? std::string_view(it->second) : std::string_view("ERROR");
            std::size_t len = std::min(v.size(), sizeof buffer - 1);
            std::copy_n(v.data(), len, buffer);
            buffer[len] = '\0';
            hits += buffer[0] != 'E';
        }
        if (hits != n)
            state.SkipWithError("a key was not found");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.bytes));
}

// One key from a file already parsed: what a loader pays per key.
void BM_ProfileCachedLookUp(benchmark::State& state) {
    const Fixture& f = TheFile();
    char buffer[256];
    std::size_t i = 0;
    for (auto _ : state) {
        const Query& q = f.queries[i++ % f.queries.size()];
        benchmark::DoNotOptimize(
            platform::GetProfileString(q.section.c_str(), q.key.c_str(), "ERROR", buffer, sizeof buffer, f.path));
    }
}

// The same through one snapshot: the disk is looked at once for all the keys a loader reads.
void BM_ProfileSnapshotLookUp(benchmark::State& state) {
    const Fixture& f = TheFile();
    platform::ProfileSnapshot snapshot(f.path);
    char buffer[256];
    std::size_t i = 0;
    for (auto _ : state) {
        const Query& q = f.queries[i++ % f.queries.size()];
        benchmark::DoNotOptimize(snapshot.GetString(q.section.c_str(), q.key.c_str(), "ERROR", buffer, sizeof buffer));
    }
}

} // namespace

BENCHMARK(BM_ProfileParseAndLookUp)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InihParseAndLookUp)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileCachedLookUp);
BENCHMARK(BM_ProfileSnapshotLookUp);

BENCHMARK_MAIN();
