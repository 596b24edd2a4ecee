/*
 * Builds the game's world and takes it apart again, and serves its fonts, cursors, hover help and
 * network game description. The constructor puts the game description, map, fonts and hover help
 * in place before it loads the rules. The description is stored only as its 71 wire bytes, which
 * are decoded when fields are asked for and rewritten as a whole when they are set. A block from
 * the network has to pass every check before it replaces those bytes. While there is hover text,
 * each cursor pass draws it into the locked colour buffer after the engine's own cursor.
 */
#include "game/campaign/app_world.h"

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/image/surface_desc.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_label.h"
#include "game/battle/bv_level.h"
#include "game/campaign/overview_map.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cstring>

namespace {

// Fields stand in the order in which CreateFonts hands them to the font manager, so the rows of
// kFonts depend on it too.
struct FontSpec {
    int height;
    std::uint32_t colour;
    bool bold;
    bool italic;
    bool effect;
    int effect1, effect2;
    std::uint32_t effect3;
    int supersample;
};

// The screens' fonts by index: height, colour, bold, italic, drop shadow with its offsets and
// colour, supersampling.
constexpr FontSpec kFonts[CAppWorld::kFontCount] = {
    {14, 0xFFFF00, true, false, true, 1, 1, 0, 2},   {14, 0x000000, false, false, false, 0, 0, 0, 2},
    {16, 0x000000, false, false, false, 0, 0, 0, 2}, {19, 0x000000, false, false, false, 0, 0, 0, 2},
    {21, 0x000000, false, false, false, 0, 0, 0, 2}, {13, 0xFFFF00, true, false, true, 1, 1, 0, 2},
    {12, 0x000000, true, false, false, 0, 0, 0, 2},  {21, 0x0000FF, true, false, false, 0, 0, 0, 1},
    {21, 0xEEEEEE, true, false, false, 0, 0, 0, 1},  {14, 0xFFFFFF, true, false, false, 0, 0, 0, 2},
    {14, 0xC8AF7D, true, false, false, 1, 1, 0, 2},  {16, 0xC8AF7D, true, false, false, 1, 1, 0, 2},
    {21, 0xC8AF7D, true, false, true, 2, 2, 0, 1},   {12, 0xC8AF7D, true, false, false, 0, 0, 0, 2},
};

constexpr const char* kFontFace = "Type No. 12";

// The bit depth a locked buffer's pixels have: bytes x 8, but 2-byte pixels by their green mask.
int SurfaceBitDepth(const PixelBufferDesc& desc) {
    // Bytes alone cannot tell the two 16-bit layouts apart, since both give 2 x 8 = 16. Mask 0x3E0
    // has five green bits (5-5-5, depth 15) and 0x7E0 has six (5-6-5, depth 16). Other masks use
    // the byte count, so 4 bytes give 32.
    if (desc.greenMask == 0x3E0)
        return 15;
    if (desc.greenMask == 0x7E0)
        return 16;
    return static_cast<int>(desc.bytesPerPixel * 8);
}

} // namespace

// Takes the fields in exactly the order Write puts them: 64 + 1 + 1 + 1 + 1 + 2 + 1 = 71 bytes. A
// change to one must be made in the other and in kSize.
GameInfoBlock GameInfoBlock::Read(ByteReader& in) {
    GameInfoBlock b{};
    in.Bytes(b.reserved, sizeof b.reserved);
    b.gameStyle = in.U8();
    b.hostSide = in.U8();
    b.mapIndex = in.U8();
    b.startingUnits = in.U8();
    b.startingCash = in.U16();
    b.version = in.U8();
    return b;
}

void GameInfoBlock::Write(ByteWriter& out) const {
    out.Bytes(reserved, sizeof reserved);
    out.U8(gameStyle);
    out.U8(hostSide);
    out.U8(mapIndex);
    out.U8(startingUnits);
    out.U16(startingCash);
    out.U8(version);
}

CAppWorld::CAppWorld(platform::Window* window, CSettings* settings) : CGameWorld(window, settings) {
    GameInfoBlock block{};
    // The other fields stay zero; the version must be set because SetGameInfo refuses a block
    // without it.
    block.version = GameInfoBlock::kVersion;
    SetGameInfoBlock(block);

    PlayerDisconnectDelay() = kDisconnectedPlayerDelay;
    CreateMap();
    // Must run before CreateHoverHelp, whose label takes font 6: with the list still empty GetFont
    // would give it null.
    CreateFonts();
    CreateHoverHelp();
    wheelWord = 0;
    m_mapScreen = nullptr;
    m_turnState = new TurnState;
    currentBattle = nullptr;
    aiDifficulty = 1;
    LoadGenerals();
    LoadGlobals();
    LoadMilitaryUnits();
    LanAnnouncementVersion() = kLanAnnouncementVersion;
    LanAnnouncementMagic() = kLanAnnouncementMagic;
}

CAppWorld::~CAppWorld() {
    delete m_hoverLabel;
    m_hoverLabel = nullptr;
    // Keeps the entries but nulls them, so that no sprite pointer outlives the art set deleted
    // below.
    m_textCursors.assign(m_textCursors.size(), nullptr);
    m_popupBackground = nullptr;
    delete m_popupArt;
    m_popupArt = nullptr;
    ClearPlacementList();
    delete m_turnState;
    m_turnState = nullptr;
    delete m_map;
    m_map = nullptr;
    m_mapGenerals.Clear();
    m_generalPool.clear();
    // The map screen and the battle are layers: the layer stack deletes them.
    m_mapScreen = nullptr;
}

CAppWorld* CAppWorld::Get() {
    return dynamic_cast<CAppWorld*>(CGameWorld::GetInstance());
}

void CAppWorld::CreateFonts() {
    m_fontList.clear();
    auto* manager = dynamic_cast<CFontManager*>(GetFontManager());
    if (!manager)
        DebugPrintf("CAppWorld: no font manager; the screens draw no text.\n");
    // Pushes an entry for every row even without a manager, so the indices stay valid and GetFont
    // returns null for them.
    for (const FontSpec& f : kFonts) {
        CFont* font = manager ? manager->GetFont(kFontFace, f.height, f.colour, f.bold, f.italic, f.effect, f.effect1,
                                                 f.effect2, f.effect3, f.supersample)
                              : nullptr;
        m_fontList.push_back(font);
    }
}

void CAppWorld::CreateHoverHelp() {
    m_hoverLabel = new CUILabel(0, GetFont(6), "", 0, 0, 1000, 1000);
    m_popupArt = new CArtset;
    if (!m_popupArt->Load(kPopupArtPath))
        DebugPrintf("CAppWorld: could not load %s; the hover help has no background.\n", kPopupArtPath);
    m_popupBackground = m_popupArt->CreateSprite("PopupTextBG");
    m_textCursors.clear();
    m_textCursors.push_back(m_popupArt->CreateSprite("TextCursors"));
    m_textCursors.push_back(m_popupArt->CreateSprite("12PtCursor"));
}

CFont* CAppWorld::GetFont(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_fontList.size())
        return nullptr;
    return m_fontList[static_cast<std::size_t>(index)];
}

CArtsetSprite* CAppWorld::GetTextCursor(std::uint32_t index) const {
    return index < m_textCursors.size() ? m_textCursors[index] : nullptr;
}

GameInfoBlock CAppWorld::GetGameInfoBlock() const {
    ByteReader in(m_gameInfo.data(), m_gameInfo.size());
    return GameInfoBlock::Read(in);
}

void CAppWorld::SetGameInfoBlock(const GameInfoBlock& block) {
    ByteWriter out;
    block.Write(out);
    // Copies a fixed 71 bytes, so Write must have produced at least that many.
    std::memcpy(m_gameInfo.data(), out.Buffer().data(), m_gameInfo.size());
}

bool CAppWorld::SetGameInfo(const void* data, std::uint32_t size) {
    // The exact size is required first, so that the read below finds every field.
    if (!data || size != GameInfoBlock::kSize)
        return false;
    ByteReader in(data, size);
    const GameInfoBlock block = GameInfoBlock::Read(in);
    // Checked before the other fields, whose meaning is only known for this version.
    if (block.version != GameInfoBlock::kVersion)
        return false;
    // The block comes from the network: refuse what this copy cannot play rather than index
    // tables or files with it later.
    if (block.gameStyle > 1 || block.hostSide > 2 || block.startingUnits > 20) {
        DebugPrintf("CAppWorld: game info refused (style %u, side %u, %u starting units).\n", block.gameStyle,
                    block.hostSide, block.startingUnits);
        return false;
    }
    // Map 3, for example, needs data/ini/overviewmap3.ini on this machine.
    if (!platform::FileExists("data/ini/overviewmap" + std::to_string(block.mapIndex) + ".ini")) {
        DebugPrintf("CAppWorld: game info refused: there is no map %u here.\n", block.mapIndex);
        return false;
    }
    SetGameInfoBlock(block);
    return true;
}

CGameObject* CAppWorld::CreateObject(std::int32_t type) {
    // Every level the game loads is the battle's level.
    if (type == OBJECT_TYPE_LEVEL)
        return new CBVLevel;
    return CGameWorld::CreateObject(type);
}

void CAppWorld::PreloadResources() {
    ResourceRegistry* registry = GetResourceRegistry();
    if (!registry)
        return;
    static constexpr std::pair<const char*, const char*> kFolders[] = {
        {"*.tga", "data/textures"}, {"*.wav", "data/sounds"},  {"*.ogg", "data/sounds"},
        {"*.mesh", "data/Objects"}, {"*.mesh", "data/People"}, {"*.mesh", "data/terrain"},
    };
    for (const auto& [pattern, folder] : kFolders)
        for (const std::string& path : FindFiles(folder, pattern, false))
            registry->Register(path);
}

void CAppWorld::RenderCursor(CSceneRendererInterface* renderer, PixelBufferDesc** locked) {
    CGameWorld::RenderCursor(renderer, locked);
    const std::string& text = HoverHelpText();
    // Without text the buffer is not locked here, and whatever lock the engine's cursor left stays
    // with the caller.
    if (text.empty() || !locked)
        return;
    CRasterizerInterface* raster = renderer ? renderer->GetRasterizer() : nullptr;
    // Reuses a lock that is already held and takes a new one only when there is none.
    if (!*locked && raster)
        *locked = raster->LockColorBuffer();
    PixelBufferDesc* lock = *locked;
    if (!lock || !lock->bits)
        return;

    SurfaceDesc surface;
    surface.bits = lock->bits;
    surface.width = static_cast<std::int32_t>(lock->width);
    surface.height = static_cast<std::int32_t>(lock->height);
    surface.pitch = lock->pitch;
    surface.bitsPerPixel = SurfaceBitDepth(*lock);

    if (CFont* font = GetFont(10)) {
        const int w = font->GetTrimmedWidth(text.c_str(), -1, false);
        // Rounds the text width up to a multiple of ten and adds 14 for the margins: 43 becomes 50
        // + 14 = 64. A negative width counts as 0.
        const int b = 10 * ((std::max(w, 0) + 9) / 10) + 14;
        std::int32_t x = 0, y = 0;
        if (CInputMan* input = GetInputManager())
            input->GetMousePosition(x, y);
        x = std::max(x, 0);
        // Pushes the box back from the right edge: at x 1000 on a 1024 wide surface, a box of 64
        // starts at 960.
        if (x + b > surface.width)
            x = surface.width - b;
        // Half the spare width goes to the left of the text: (64 - 43) / 2 = 10.
        const int l = x + (b - w) / 2;
        // Starts 14 pixels above the mouse, 86 for y = 100, but never higher than -2 near the top
        // edge.
        const int t = std::max(y - 12, 0) - 2;
        font->DrawText(&surface, text.c_str(), ImageRect{l, t, l + b, t + 30}, -1);
    }
    *locked = nullptr;
    // Reached even when the font is missing. The lock is released whoever took it, and the cleared
    // pointer tells the caller that none is held any more.
    if (raster)
        raster->UnlockColorBuffer();
}

void CAppWorld::SetMapScreen(CGameActionLayer* screen) {
    // The old screen is only marked, since the layer stack does the deleting. Setting the same
    // screen again leaves it alone, and null closes the current one.
    if (m_mapScreen && m_mapScreen != screen)
        m_mapScreen->MarkForDeletion();
    m_mapScreen = screen;
}

void CAppWorld::AdvanceClock(float seconds) {
    ++stepCount;
    // Summed as a double, because a growing float total would round away more and more of each
    // short step.
    totalSeconds += static_cast<double>(seconds);
}
