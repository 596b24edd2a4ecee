// libs: brevolt_core
// Key lookups in large property texts: one long token (the worst case of the tokenizer) and a
// realistic text of many key = value lines. Cost per byte should not grow with the size.
#include "engine/core/param_tokenizer.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string LongToken(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        text += char('a' + i % 26);
    return text;
}

std::string ManyKeys(std::size_t size) {
    std::string text;
    text.reserve(size + 128);
    char line[128];
    for (int i = 0; text.size() < size; ++i) {
        int n = 0;
        switch (i % 4) {
            case 0:
                n = std::snprintf(line, sizeof line, "Speed%d = %d.5 // units per second\n", i, i);
                break;
            case 1:
                n = std::snprintf(line, sizeof line, "Dir%d = (1, 0.5, %d)\n", i, i);
                break;
            case 2:
                n = std::snprintf(line, sizeof line, "Name%d = \"effect %d\"\n", i, i);
                break;
            default:
                n = std::snprintf(line, sizeof line, "Block%d = { Density = 0.%d }\n", i, i);
                break;
        }
        text.append(line, std::size_t(n));
    }
    return text;
}

// A missing key: the whole text is tokenized.
void BM_GetParamFloatLongToken(benchmark::State& state) {
    std::string text = LongToken(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(GetParamFloat(text.c_str(), "speed"));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// Every getter once over a 1 MB token.
void BM_AllGettersLongToken(benchmark::State& state) {
    std::string text = LongToken(1 << 20);
    const char* t = text.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(HasParam(t, "k"));
        benchmark::DoNotOptimize(GetParamFloat(t, "k"));
        benchmark::DoNotOptimize(GetParamBool(t, "k"));
        benchmark::DoNotOptimize(GetParamString(t, "k"));
        TVector v;
        GetParamVector(&v, t, "k");
        float v4[4];
        GetParamVector4(v4, t, "k");
        TColor c;
        GetParamColor(&c, t, "k");
        std::string s;
        benchmark::DoNotOptimize(GetParamQuotedString(t, "k", &s));
        benchmark::DoNotOptimize(GetParamBlock(t, "k", &s, 0));
        benchmark::DoNotOptimize(DupParamBlock(t, "k"));
        benchmark::DoNotOptimize(FindParamOccurrences(t, "k", nullptr));
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(v4);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 11 * (1 << 20));
}

// A loader reading 32 keys from a text of key = value lines; half of them are missing or near
// the end, so each lookup scans most of the text.
void BM_LoaderManyKeys(benchmark::State& state) {
    std::string text = ManyKeys(std::size_t(state.range(0)));
    const char* t = text.c_str();
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        keys.push_back("Speed" + std::to_string(i * 4));
        keys.push_back("Missing" + std::to_string(i));
        keys.push_back("Dir" + std::to_string(i * 4 + 1));
        keys.push_back("Block" + std::to_string(i * 4 + 3));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < keys.size(); i += 4) {
            benchmark::DoNotOptimize(GetParamFloat(t, keys[i].c_str()));
            benchmark::DoNotOptimize(HasParam(t, keys[i + 1].c_str()));
            TVector v;
            GetParamVector(&v, t, keys[i + 2].c_str());
            benchmark::DoNotOptimize(v);
            std::string s;
            benchmark::DoNotOptimize(GetParamBlock(t, keys[i + 3].c_str(), &s, 0));
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(keys.size()) * state.range(0));
}

} // namespace

BENCHMARK(BM_GetParamFloatLongToken)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllGettersLongToken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderManyKeys)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
