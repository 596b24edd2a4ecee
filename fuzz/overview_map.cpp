// libs: brevolt_game
// Campaign map files: the bytes as data/ini/overviewmap0.ini through the profile reader and the
// map loader, then every search and the starting states on whatever map came out of it.
#include "game/campaign/overview_map.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"

#include "fuzz/fuzz_seeds.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    return fuzzseeds::FromTexts({
        "[0]\nunique_name=A\nx=10\ny=20\ntype=fort\nstate=Iowa\nstation=1\nadjacencies=B,C\n"
        "intersects_stations=B\n[1]\nunique_name=B\ntype=CITY\nstate=ohio\nstation=1\nadjacencies=A,C\n"
        "[2]\nunique_name=C\ntype=open\nstate=Florida\nadjacencies=A,B,Nowhere\n",
        "; comment\r\n[0]\r\nUNIQUE_NAME = \"Quoted\" \r\nadjacencies=Quoted,Quoted,,\r\nx=0x7fffffff\r\ny=-5\r\n",
        "[0]\nunique_name=poop\n[1]\nunique_name=Later\n",
        "[0]\nunique_name=A\nbitmap=../../etc/passwd\n[1]\nunique_name=B\nbitmap=/dev/zero\nadjacencies=A\n",
        "[0]\nunique_name=A;B\nstate=North Carolina\nadjacencies=A;B, A;B\n[0]\nunique_name=Second\n",
    });
}

// A program folder of its own: the map is read from below the working directory, which is
// entered only while loading (libFuzzer's own paths are relative to the folder it started in).
const std::string& Folder() {
    static const std::string folder = [] {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("fuzz_overview_map_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir / "data" / "ini");
        return dir.string();
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return true;
    }();
    (void)removedAtExit;
    return folder;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// A path runs target first to start last along links of the map.
void CheckPath(const OverviewMap& map, int from, int to) {
    const auto& path = map.GetPath();
    Check(!path.empty() && path.back() == from && (to < 0 || path.front() == to));
    Check(map.GetPathLength() == int(path.size()) - 1);
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const Location* a = map.GetLocation(path[i + 1]);
        Check(a != nullptr);
        bool linked = false;
        for (int next : a->adjacent)
            linked = linked || next == path[i];
        Check(linked);
    }
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = Folder() + "/data/ini/overviewmap0.ini";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // The file changes faster than its modification time.
    platform::FlushProfileCache();
    OverviewMap map;
    const std::string started = platform::WorkingDirectory();
    platform::SetWorkingDirectory(Folder());
    map.Load(0);
    platform::SetWorkingDirectory(started);
    const int n = map.GetLocationCount();
    Check(n <= kMaxLocations);
    for (const Location& loc : map.locations) {
        Check(loc.map == &map && loc.uniqueName[63] == '\0' && loc.displayName[63] == '\0' &&
              loc.scenarioFile[259] == '\0');
        Check(loc.state >= -1 && loc.state < kStateCount && loc.type >= -1 && loc.type <= 2);
        for (int a : loc.adjacent)
            Check(a >= 0 && a < n);
        for (int a : loc.intersectedStations)
            Check(a >= 0 && a < n);
        Check(!loc.region.HitTest(float(loc.mapX), float(loc.mapY)) || loc.region.image);
    }
    map.AssignStartingStates(static_cast<int>(size % 2));
    for (int s = -1; s <= kStateCount; ++s)
        Check(map.GetStateOwner(s) >= -1 && map.GetStateOwner(s) <= 1);
    const int limit = n < 12 ? n : 12;
    for (int from = -1; from <= limit; ++from) {
        for (int to = -1; to <= limit; ++to)
            for (bool foreign : {false, true})
                if (map.FindLocationPath(from, to, foreign))
                    CheckPath(map, from, to);
        for (std::uint32_t flags : {0u, 1u, 8u, 0x30u, 0x1FFu})
            if (map.FindPathToNearest(from, flags))
                CheckPath(map, from, -1);
    }
    return 0;
}
