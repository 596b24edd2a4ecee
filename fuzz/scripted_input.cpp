// libs: brevolt_core
// A scripted run's script from arbitrary text: a script that parses is played into a headless
// window for a bounded number of loop passes (no world), and every event it pushes must be one a
// window could deliver.
#include "engine/core/scripted_input.h"
#include "platform/window/window.h"

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    return fuzzseeds::FromTexts({
        "# to the main menu\nscreen <Splash Screen>\nwait 500\nkey Escape\nscreen <Main Menu>\nclick 320 422\n",
        "timeout 100\nnoscreen CMapScreen\nmove -5 4096\nrclick 1 2\ntype h\xc3\xa9llo w\xf0\x9f\x99\x82rld\nexit\n",
        "limit 200\nkey f12\nkey 65\nkey q\nlog half way\ntype \xe2\x82\nwait 2147483647\n",
        "wait\nclick 1\nkey Nope\n",
        "key Escape\nexit\nclick 5 5\nexit\n",
    });
}

bool Deliverable(const platform::WindowEvent& e) {
    using platform::WindowEventType;
    switch (e.type) {
        case WindowEventType::PointerMove:
        case WindowEventType::ButtonDown:
        case WindowEventType::ButtonUp:
            return e.x >= -4096 && e.x <= 4096 && e.y >= -4096 && e.y <= 4096;
        case WindowEventType::KeyDown:
        case WindowEventType::KeyUp:
            return e.key != 0 && e.key != 255;
        case WindowEventType::Text:
            // One UTF-8 character at most, terminated.
            return std::memchr(e.text, 0, sizeof(e.text)) != nullptr && std::strlen(e.text) <= 4 && e.text[0] != 0;
        case WindowEventType::Close:
            return true;
        default:
            return false;
    }
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    CScriptedInput script;
    if (!script.Parse(std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    auto window = platform::CreateMainWindow({}, platform::WindowBackend::Headless);
    int closes = 0;
    // Past the close too: a script closes the window once at most.
    for (int pass = 0; pass < 400; ++pass) {
        script.Step(*window, nullptr, pass % 3 == 2 ? -1 : 33);
        platform::WindowEvent e;
        while (window->PollEvent(e)) {
            if (!Deliverable(e))
                std::abort();
            closes += e.type == platform::WindowEventType::Close;
        }
    }
    if (closes > 1)
        std::abort();
    return 0;
}
