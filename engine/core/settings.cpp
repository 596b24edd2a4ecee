/*
 * Keeps the display settings, game options and key bindings as one fixed-size record and moves it
 * between memory and disk. LoadFile reads the file and Deserialize checks and takes it; anything
 * unusable ends in ResetDefaults, which times the machine, builds the default bindings and saves
 * at once. Save serializes to memory and compares the result with the disk before it writes.
 * Bindings lie in one flat table, a row per action and a column per device, which
 * ApplyInputBindings turns into a list for the input manager. rowCount and table describe each
 * other and must change together.
 */
#include "engine/core/settings.h"

#include "engine/core/debug.h"
#include "engine/core/input_man.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/registry/registry.h"
#include "platform/system/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Not owned. CSettings neither sets nor clears this pointer itself, so whoever destroys the object
// must first point it elsewhere or set it to null.
CSettings* g_settings = nullptr;

constexpr const char* kInstallKey = "Software\\Quennick\\Demo";

// The order and width of these reads are the file format: 56 bytes that must mirror WriteDisplay.
// Nothing is checked here; Deserialize tests the reader once both blocks are read.
void ReadDisplay(ByteReader& in, DisplaySettings& d) {
    d.sceneryDetail = in.F32();
    d.detail1 = in.F32();
    d.shadowDetail = in.F32();
    d.detail3 = in.F32();
    d.detail4 = in.F32();
    d.textureDetail = in.F32();
    d.gamma = in.F32();
    d.flags = in.U32();
    d.forceHardAlpha = in.U8();
    d.fullScreen = in.U8();
    d.unused[0] = in.U8();
    d.unused[1] = in.U8();
    d.width = in.I32();
    d.height = in.I32();
    d.bitsPerPixel = in.I32();
    d.adapter = in.I32();
    d.textureMode = in.I32();
}

// The two unused bytes are written back as they were read. A load followed by a save therefore
// gives identical bytes, which lets Save recognise an unchanged file.
void WriteDisplay(ByteWriter& out, const DisplaySettings& d) {
    out.F32(d.sceneryDetail);
    out.F32(d.detail1);
    out.F32(d.shadowDetail);
    out.F32(d.detail3);
    out.F32(d.detail4);
    out.F32(d.textureDetail);
    out.F32(d.gamma);
    out.U32(d.flags);
    out.U8(d.forceHardAlpha);
    out.U8(d.fullScreen);
    out.U8(d.unused[0]);
    out.U8(d.unused[1]);
    out.I32(d.width);
    out.I32(d.height);
    out.I32(d.bitsPerPixel);
    out.I32(d.adapter);
    out.I32(d.textureMode);
}

// Takes 32 bytes in the order of WriteOptions, padding included. A field added to one of the two
// must be added to the other, and GetVersion must then change, or old files would be misread.
void ReadOptions(ByteReader& in, GameOptions& o) {
    o.soundVolume = in.F32();
    o.musicVolume = in.F32();
    o.volume3 = in.F32();
    o.sound3DFlag = in.U8();
    o.option13 = in.U8();
    o.negateVerticalMouse = in.U8();
    o.pad15 = in.U8();
    o.mouseSensitivity = in.F32();
    o.networkRate = in.U32();
    o.option24 = in.U8();
    in.Bytes(o.pad25, sizeof o.pad25);
    o.option28 = in.F32();
}

void WriteOptions(ByteWriter& out, const GameOptions& o) {
    out.F32(o.soundVolume);
    out.F32(o.musicVolume);
    out.F32(o.volume3);
    out.U8(o.sound3DFlag);
    out.U8(o.option13);
    out.U8(o.negateVerticalMouse);
    out.U8(o.pad15);
    out.F32(o.mouseSensitivity);
    out.U32(o.networkRate);
    out.U8(o.option24);
    out.Bytes(o.pad25, sizeof o.pad25);
    out.F32(o.option28);
}

} // namespace

CSettings* GetSettings() {
    return g_settings;
}
void SetSettingsInstance(CSettings* settings) {
    g_settings = settings;
}
float CurrentTextureDetail() {
    return g_settings ? g_settings->display.textureDetail : 1.0f;
}
bool TextureDetailReduces() {
    // The comparison is exact, so 0.5 and 0.0 both count as reduced. Each outcome of
    // RunPerformanceTest sets one of these two values, so this is true after a reset to defaults.
    return CurrentTextureDetail() != 1.0f;
}

std::string CSettings::FilePath() const {
    if (m_folder.empty())
        return kFileName;
    std::string path = m_folder;
    // Either separator is accepted at the end: "data" gives "data/settings.dat", while a folder
    // that already ends in a slash or backslash gets no second one.
    if (path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + kFileName;
}

// ---- bindings ----

std::uint32_t CSettings::GetBinding(std::int32_t device, std::int32_t action) {
    if (device < 0 || device >= INPUT_DEVICE_COLUMNS || action < 0 || static_cast<std::uint32_t>(action) >= rowCount ||
        table.empty())
        return 0;
    // Rows are stored one after the other, six codes each. The mouse code of action 31 is at 31 *
    // 6 + 3 = 189, which holds 2 in the default table.
    return table[static_cast<std::size_t>(action) * INPUT_DEVICE_COLUMNS + static_cast<std::size_t>(device)];
}

void CSettings::SetBinding(std::int32_t device, std::int32_t action, std::uint32_t code, bool swapDuplicate) {
    if (device < 0 || device >= INPUT_DEVICE_COLUMNS || action < 0 || static_cast<std::uint32_t>(action) >= rowCount ||
        table.empty())
        return;
    std::uint32_t& entry =
        table[static_cast<std::size_t>(action) * INPUT_DEVICE_COLUMNS + static_cast<std::size_t>(device)];
    // Unbinding (code 0) or rebinding the same code has nothing to swap with.
    if (swapDuplicate && code != 0 && code != entry) {
        std::uint32_t old = entry;
        // Each row holding the new code in this column receives the old one. With the default
        // keys, giving 'O' to action 2 hands its 'P' to action 3. The row being set does not
        // match, since its code differs from the new one.
        for (std::uint32_t row = 0; row < rowCount; ++row) {
            std::uint32_t& other =
                table[static_cast<std::size_t>(row) * INPUT_DEVICE_COLUMNS + static_cast<std::size_t>(device)];
            if (other == code)
                other = old;
        }
    }
    entry = code;
}

// Writes without looking for duplicates, as the defaults share codes between actions. An action
// beyond rowCount is dropped, so a derived class with a smaller GetActionCount can still use the
// default rows. The table must already have its full size.
void CSettings::Bind(std::int32_t action, std::int32_t device, std::uint32_t code) {
    if (action >= 0 && static_cast<std::uint32_t>(action) < rowCount && device >= 0 && device < INPUT_DEVICE_COLUMNS)
        table[static_cast<std::size_t>(action) * INPUT_DEVICE_COLUMNS + static_cast<std::size_t>(device)] = code;
}

void CSettings::SetDefaults() {
    rowCount = GetActionCount();
    // Sizing comes before the Bind calls, which index the table directly. The zero fill also
    // clears earlier bindings and leaves whatever is not listed below unbound.
    table.assign(static_cast<std::size_t>(rowCount) * INPUT_DEVICE_COLUMNS, 0);
    namespace vk = platform::vk;
    constexpr std::int32_t K = INPUT_DEVICE_KEYBOARD_CHARS, M = INPUT_DEVICE_MOUSE, J = INPUT_DEVICE_JOYSTICK1;
    struct Row {
        std::int32_t action;
        std::uint32_t key, mouse, joystick;
    };
    // Columns are action, keyboard, mouse and joystick code; 0 means unbound. Actions 0, 8, 10, 11
    // and 49 have no row and so start without a binding.
    static constexpr Row rows[] = {
        {1, vk::Escape, 0, 0},
        {2, 'P', 0, 0},
        {3, 'O', 0, 0},
        {4, vk::End, 0, 0},
        {5, vk::Space, 0, 0},
        {6, vk::Back, 0, 0},
        {7, vk::Tab, 0, 0},
        {9, 'I', 0, 0},
        {12, vk::Add, 0, 0},
        {13, vk::Subtract, 0, 0},
        {14, vk::Multiply, 0, 0},
        {15, vk::Next, 0, 0},
        {16, vk::Prior, 0, 0},
        {17, vk::Numpad(1), 3, 0},
        {18, 'Z', 0, 0},
        {19, vk::Up, 0, 39},
        {20, vk::Down, 0, 40},
        {21, 'A', 0, 33},
        {22, 'D', 0, 34},
        {23, 'G', 0, 0},
        {24, 'T', 0, 0},
        {25, 'X', 0, 8},
        {26, 'Z', 0, 7},
        {27, 'S', 9, 35},
        {28, 'W', 8, 36},
        {29, vk::Left, 6, 33},
        {30, vk::Right, 7, 34},
        {31, vk::Space, 2, 4},
        {32, vk::Control, 0, 10},
        {33, vk::Shift, 0, 1},
        {34, vk::Insert, 0, 9},
        {35, vk::Control, 0, 0},
        {36, vk::Shift, 0, 0},
        {37, vk::Control, 0, 0},
        {38, vk::Delete, 0, 0},
        {39, vk::Shift, 0, 0},
        {40, 'K', 0, 2},
        {41, 'L', 0, 5},
        {42, vk::Return, 1, 1},
        {43, vk::OemCloseBracket, 0, 0},
        {44, vk::OemOpenBracket, 0, 0},
        {45, '1', 0, 2},
        {46, '2', 0, 3},
        {47, '3', 0, 4},
        {48, '4', 0, 5},
    };
    // Three of the six columns are filled. The keyboard-keys and second-joystick columns stay 0
    // until something else binds them.
    for (const Row& r : rows) {
        Bind(r.action, K, r.key);
        Bind(r.action, M, r.mouse);
        Bind(r.action, J, r.joystick);
    }
}

void CSettings::ApplyInputBindings(CInputMan* input) {
    if (!input)
        return;
    // Unbound entries are left out, so an action yields one record per device that has a code. By
    // default action 31 gives three: Space on the keyboard, 2 on the mouse and 4 on the joystick.
    std::vector<InputBinding> records;
    for (std::uint32_t row = 0; row < rowCount && !table.empty(); ++row)
        for (std::int32_t device = 0; device < INPUT_DEVICE_COLUMNS; ++device)
            if (std::uint32_t code =
                    table[static_cast<std::size_t>(row) * INPUT_DEVICE_COLUMNS + static_cast<std::size_t>(device)])
                records.push_back({device, static_cast<std::int32_t>(code), static_cast<std::int32_t>(row)});
    float sensitivity = options.mouseSensitivity;
    // Inversion is passed as a negative vertical factor. The default options, sensitivity 1.0 with
    // the negate flag set, give 1.0 and -1.0.
    input->SetBindings(std::move(records), sensitivity, options.negateVerticalMouse ? -sensitivity : sensitivity);
}

// ---- defaults ----

std::uint32_t CSettings::TimeLoop() {
    // The unsigned difference stays right when the 32-bit millisecond count wraps between the two
    // readings.
    std::uint32_t start = platform::Milliseconds();
    char text[64];
    for (int i = 0; i < 200; ++i)
        std::snprintf(text, sizeof text, "Timer Ctr = %i, %f", i, static_cast<double>(static_cast<float>(i) * 0.357f));
    return platform::Milliseconds() - start;
}

std::uint64_t CSettings::PhysicalMemory() {
    return platform::TotalPhysicalMemory();
}

void CSettings::RunPerformanceTest() {
    display.width = 800;
    display.height = 600;
    display.textureMode = 0;
    display.bitsPerPixel = 32;
    display.adapter = 0;
    // Bit 0 is cleared and bits 1 and 2 are set as a starting point. The branches below rely on
    // this: the top one adds bit 0 and ends with all three set.
    display.flags = (display.flags & ~1u) | 6u;
    display.sceneryDetail = 0.0f;

    TimeLoop(); // warms caches; not counted
    std::uint32_t runs[10];
    for (std::uint32_t& run : runs)
        run = TimeLoop();
    // The two slowest runs never count: another program may have had the processor.
    for (int drop = 0; drop < 2; ++drop) {
        std::size_t slowest = 0;
        // The second pass searches nine entries, because the first pass has moved its find to the
        // end.
        for (std::size_t i = 1; i < 10 - static_cast<std::size_t>(drop); ++i)
            if (runs[i] > runs[slowest])
                slowest = i;
        // Moves the slowest run to index 9 and closes the gap. After the second pass the two
        // dropped runs are at 8 and 9, so the sum below covers indices 0 to 7.
        std::rotate(runs + slowest, runs + slowest + 1, runs + 10);
    }
    std::uint64_t score = 0;
    for (int i = 0; i < 8; ++i)
        score += runs[i];
    DebugPrintf("%i ms for performance test.  \n", static_cast<int>(score));

    std::uint64_t memory = PhysicalMemory();
    // Either shortfall is enough for the lowest class, which also mutes sound and music. The score
    // adds eight runs, so 20 means 2.5 ms per run on average. The top class needs both conditions:
    // 100000000 bytes with a score of 3 lands in the middle.
    if (memory < 70000000ull || score > 20) {
        display.sceneryDetail = display.shadowDetail = display.detail3 = display.detail4 = display.textureDetail = 0.0f;
        display.detail1 = 1.0f;
        display.flags &= ~7u;
        options.soundVolume = 0.0f;
        options.musicVolume = 0.0f;
    } else if (memory >= 150000000ull && score <= 5) {
        display.sceneryDetail = display.detail1 = display.shadowDetail = display.detail3 = display.detail4 = 1.0f;
        display.textureDetail = 0.5f;
        display.flags |= 1u;
    } else {
        display.sceneryDetail = display.detail3 = display.detail4 = display.textureDetail = 0.5f;
        display.detail1 = display.shadowDetail = 1.0f;
        display.flags = (display.flags | 1u) & ~6u;
    }
}

bool CSettings::ProbeDirect3D8() {
    DebugPrintf("CSettings: no Direct3D 8 to probe; the display settings stay as they are.\n");
    return false;
}

// The order matters: options are reset before the test, which may set the volumes to 0, and Save
// comes last so that the file holds all of it. Gamma and forceHardAlpha are not reset and keep
// their current values.
void CSettings::ResetDefaults() {
    version = GetVersion();
    options = GameOptions{};
    display.fullScreen = 1;
    RunPerformanceTest();
    SetDefaults();
    SetPlayerNameDefault();
    Save();
}

// ---- file ----

bool CSettings::Deserialize(ByteReader& in) {
    // Stored even when the call fails, because LoadFile uses it afterwards to tell a file of
    // another version from a damaged one.
    version = in.U32();
    if (!in.Ok() || version != GetVersion())
        return false;
    // Reading goes into locals, so a file that breaks off halfway leaves the current settings
    // untouched.
    DisplaySettings d;
    GameOptions o;
    ReadDisplay(in, d);
    ReadOptions(in, o);
    std::uint32_t rows = in.U32();
    // A table of another size would leave actions without rows (or rows nobody knows).
    if (!in.Ok() || rows != GetActionCount() ||
        !in.Has(static_cast<std::size_t>(rows) * INPUT_DEVICE_COLUMNS * sizeof(std::uint32_t)))
        return false;
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(rows) * INPUT_DEVICE_COLUMNS);
    for (std::uint32_t& code : codes)
        code = in.U32();
    if (!in.Ok())
        return false;
    display = d;
    options = o;
    // The row count and the table are replaced together, since lookups trust rowCount as the bound
    // of the table.
    rowCount = rows;
    table = std::move(codes);
    return true;
}

void CSettings::Serialize(ByteWriter& out) {
    out.U32(version);
    WriteDisplay(out, display);
    WriteOptions(out, options);
    // The table must hold exactly rowCount rows, or the count written next would not match the
    // codes after it. With 50 actions the output is 96 + 50 * 24 = 1296 bytes.
    if (table.size() != static_cast<std::size_t>(rowCount) * INPUT_DEVICE_COLUMNS)
        SetDefaults();
    out.U32(rowCount);
    for (std::uint32_t code : table)
        out.U32(code);
}

void CSettings::LoadFile() {
    std::string path = FilePath();
    // Defaults replace a file that cannot be used; one that holds anything is kept once.
    auto refuse = [this](bool keep) {
        // The copy has to be made first: ResetDefaults saves, which replaces the very file to be
        // kept.
        if (keep)
            KeepUnusableFile();
        ResetDefaults();
    };
    // Must run before refuse, because ResetDefaults overwrites version with the current one and
    // the message would then name the same number twice.
    auto wrongVersion = [this] {
        DebugPrintf("CSettings: '%s' is of version %u, not %u; using defaults.\n", kFileName, version, GetVersion());
    };
    auto wrongSize = [this](unsigned long long size) {
        DebugPrintf("CSettings: '%s' has %llu bytes instead of %zu; using defaults.\n", kFileName, size,
                    SerializedSize());
    };
    // The file has one size; anything larger is refused before it is read.
    platform::LimitedRead file = platform::ReadFileLimited(path, SerializedSize());
    switch (file.status) {
        case platform::ReadStatus::Ok:
            break;
        // Nothing readable exists at the path in these two cases, so no copy is attempted.
        case platform::ReadStatus::Missing:
        case platform::ReadStatus::NotRegularFile:
            ReportFileOpenError(kFileName);
            refuse(false);
            return;
        case platform::ReadStatus::TooLarge:
            wrongSize(static_cast<unsigned long long>(file.size));
            refuse(true);
            return;
        case platform::ReadStatus::Failed:
            if (file.failure.step == platform::FileStep::Open)
                ReportFileOpenError(kFileName);
            DebugPrintf("CSettings: '%s' could not be read (%s); using defaults.\n", kFileName,
                        std::strerror(file.failure.error));
            refuse(true);
            return;
    }
    const std::vector<std::uint8_t>& data = file.data;
    ByteReader in(data.data(), data.size());
    // Oversized files were turned away above, so the data here is too short. A 200-byte file that
    // starts with 28 is reported by its size, one that starts with 27 by its version.
    if (data.size() != SerializedSize()) {
        // Any other size cannot hold this version's settings; only the version is taken.
        version = in.U32();
        if (!in.Ok())
            DebugPrintf("CSettings: '%s' is too short to hold a version; using defaults.\n", kFileName);
        else if (version == GetVersion())
            wrongSize(data.size());
        else
            wrongVersion();
        // An empty file has nothing worth keeping and must not take the single backup place.
        refuse(!data.empty());
        return;
    }
    // A file of the right size can still fail here, for instance version 28 with a row count of
    // 49, which is reported as damaged.
    if (!Deserialize(in) || version != GetVersion()) {
        if (version != GetVersion())
            wrongVersion();
        else
            DebugPrintf("CSettings: '%s' is damaged; using defaults.\n", kFileName);
        refuse(true);
    }
}

std::string CSettings::BackupPath() const {
    return FilePath() + ".bak";
}

void CSettings::KeepUnusableFile() {
    // Only the first unusable file is kept: it is the one most likely to hold the player's
    // own settings, and a later one must not push it out.
    platform::FileFailure failure;
    // The outcome is only logged. LoadFile goes on to the defaults whether or not a copy could be
    // made.
    if (platform::KeepFileCopy(FilePath(), BackupPath(), &failure))
        DebugPrintf("CSettings: the unusable '%s' is kept as '%s.bak'.\n", kFileName, kFileName);
    else if (failure.error == EEXIST)
        DebugPrintf("CSettings: '%s.bak' already holds an earlier file; the unusable '%s' is not kept.\n", kFileName,
                    kFileName);
    else
        DebugPrintf("CSettings: could not keep the unusable '%s' as '%s.bak' (%s failed: %s).\n", kFileName, kFileName,
                    platform::FileStepName(failure.step), std::strerror(failure.error));
}

bool CSettings::Save() {
    ByteWriter out;
    Serialize(out);
    // The Serialize of this class writes at least its head, so this concerns derived classes whose
    // override writes nothing.
    if (out.Size() == 0) {
        DebugPrintf("CSettings: nothing to write to '%s'.\n", kFileName);
        return false;
    }
    std::string path = FilePath();
    // Nothing changed: the file stays as it is, with no write and no sync.
    platform::LimitedRead current = platform::ReadFileLimited(path, out.Size());
    // The read is limited to the new size, so a longer file does not come back as Ok and is
    // rewritten, as is a missing one.
    if (current.status == platform::ReadStatus::Ok && current.data == out.Buffer())
        return true;
    platform::FileFailure failure;
    if (!platform::WriteFileAtomic(path, out.Buffer().data(), out.Size(), &failure)) {
        ReportFileCreateError(kFileName);
        DebugPrintf("CSettings: writing '%s' failed at the %s step (%s); the file on disk is as it was.\n", kFileName,
                    platform::FileStepName(failure.step), std::strerror(failure.error));
        return false;
    }
    return true;
}

// ---- registry ----

namespace {
// A missing value and an empty one give the same result, an empty string, so callers need a single
// test.
std::string ReadInstallValue(const char* name) {
    auto value = platform::RegistryGetString(platform::RegistryRoot::LocalMachine, kInstallKey, name);
    if (!value || value->empty()) {
        DebugPrintf("Key Path not found!\n");
        return {};
    }
    return *value;
}
} // namespace

std::string CSettings::GetTargetDir() {
    return ReadInstallValue("TARGETDIR");
}

std::string CSettings::GetSourceDir() {
    // Install media are not searched for: a path from whatever volume is mounted is not to
    // be trusted.
    return ReadInstallValue("SOURCEDIR");
}

// The result is true in both cases; a value that could not be deleted shows up in the debug output
// alone.
bool CSettings::DeleteRegistrySettings() {
    if (!platform::RegistryDeleteValue(platform::RegistryRoot::LocalMachine, kInstallKey, "Settings"))
        DebugPrintf("Could not delete registry key value!\n");
    return true;
}
