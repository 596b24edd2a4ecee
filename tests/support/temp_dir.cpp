/*
 * Makes a uniquely named folder under the system's temporary directory, writes test files into it
 * as raw bytes, and deletes the whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path base =
        fs::temp_directory_path() / ("brevolt-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(base);
    m_path = base.string();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
    fs::path p = fs::path(m_path) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
}

} // namespace testsupport
