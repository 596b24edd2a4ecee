// libs: brevolt_ui
// AppendText of 20 KB of prose into a 300-pixel list box (one append, wrapped into lines),
// beside a greedy word wrap written by hand over the same font's measure, each timed in turn.
#include "engine/ui/font.h"
#include "engine/ui/ui_list_box.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"

#include <string>
#include <vector>

namespace {

// Times the list box and GreedyWrap on the same generated prose, with the same font and width. The
// text is built once before timing, and bench::Interleave then runs the two wraps in turn, each
// clearing its previous lines first. The line counts of both are reported so that the results can
// be compared.
std::string Prose(std::size_t bytes) {
    static const char* const kWords[] = {"the",    "brigade", "held",     "its",   "ground", "along", "ridge",
                                         "while",  "cavalry", "crossed",  "river", "at",     "dawn",  "and",
                                         "supply", "wagons",  "followed", "roads", "north",  "of",    "town"};
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        // There are 21 words, so i * 7 alone would repeat just three of them; i / 5 shifts the
        // choice by one every five words. For example, i = 5 gives 36 % 21 = 15, "wagons".
        text += kWords[(i * 7 + i / 5) % (sizeof kWords / sizeof kWords[0])];
        text += i % 13 == 12 ? ". " : " ";
    }
    // The last word may overshoot, so the text is cut to the exact size, possibly inside a word.
    text.resize(bytes);
    return text;
}

// Words go on the line while the line with them still fits; measured through the font.
std::size_t GreedyWrap(CFont& font, const std::string& text, int width, std::vector<std::string>& lines) {
    lines.clear();
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        // A word keeps its trailing space, which therefore counts in the measured width.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string word = text.substr(at, end - at);
        std::string candidate = line + word;
        // A word too wide by itself still goes on an empty line, unsplit; without the first test
        // an empty line would be stored before it.
        if (!line.empty() && font.GetTextWidth(candidate.c_str()) > width) {
            lines.push_back(std::move(line));
            line = word;
        } else {
            line = std::move(candidate);
        }
        at = end;
    }
    // The line in progress is stored after the loop, so empty text yields one empty line.
    lines.push_back(std::move(line));
    return lines.size();
}

void BM_AppendTextAgainstHandWrittenWrap(benchmark::State& state) {
    CFontManager fonts((platform::ExecutableFolder() + "/data/fonts").c_str());
    CFont* font = fonts.GetFont("Arial", 14, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    if (!font || font->GetTextWidth("wrap") <= 0) {
        state.SkipWithError("the demo fonts are missing (build demo_data)");
        return;
    }
    const std::string text = Prose(20 * 1024);
    CUIListBox list(1, font, nullptr, 0, 0, 299, 479, 0, 0, 0);
    std::vector<std::string> handLines;
    bench::Interleave(
        state, "append_text",
        [&] {
            // Clearing is part of the timed work; without it the box would grow with every
            // iteration.
            list.Clear();
            list.AppendText(text.c_str());
            benchmark::DoNotOptimize(list.lines.data());
        },
        "hand_written", [&] { benchmark::DoNotOptimize(GreedyWrap(*font, text, 300, handLines)); });
    state.counters["lines"] = list.GetLineCount();
    state.counters["hand_lines"] = static_cast<double>(handLines.size());
}
// Interleave sets each iteration's time itself, which needs manual timing.
BENCHMARK(BM_AppendTextAgainstHandWrittenWrap)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
