// The campaign map screen: building it, its step (view, HUD, sprites, the turn controller, the
// transitions into battles and the end of moves) and placing generals. The drawing is in
// map_drawing.cpp.

#include "game/campaign/map_screen.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/image/surface_desc.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/battle/battle_field_logic.h"
#include "game/campaign/app_world.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_controller.h"
#include "game/campaign/turn_state.h"
#include "game/frontend/message_manager.h"
#include "platform/input/keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The offsets are measured from the bottom plate's corner in the layout made for a width of 1024;
// BuildPlatesAndButtons scales them for the smaller layouts. A hot key of -1 means none.
struct ButtonSpec {
    std::int32_t id;
    const char* sprite;
    int dx, dy;
    int hotKey;
    const char* help;
};

constexpr ButtonSpec kButtons[MAP_BUTTON_COUNT] = {
    {MAP_BUTTON_RECRUIT, "button_recruit", 33, 34, -1, "Recruit new units"},
    {MAP_BUTTON_NEXT, "button_nextloc", 83, 34, 9, "Select next available unit - TAB"},
    {MAP_BUTTON_SPLIT, "button_split", 133, 34, -1, "Split forces - SHIFT"},
    {MAP_BUTTON_END_TURN, "button_endturn", 183, 34, -1, "End Turn"},
    {MAP_BUTTON_ZOOM_OUT, "button_zoomout", 642, 32, -1, "Zoom out (Mouse wheel)"},
    {MAP_BUTTON_ZOOM_IN, "button_zoomin", 642, 62, -1, "Zoom in (Mouse wheel)"},
};

// The in-game button sounds of the global list: click, rollover.
constexpr int kClickSoundEntry = 4;
constexpr int kRolloverSoundEntry = 3;

constexpr const char* kScenarioFolder = "data/scenario";
constexpr std::uint8_t kKeyBattleSweep = 0x42; // B
constexpr std::uint8_t kKeyCheatBattle = 0x4C; // L

bool KeyHeld(std::uint8_t key) {
    return platform::GlobalKeyState().IsDown(key);
}

// The right and bottom edges are cut to whole pixels from the full sums, not from rounded parts.
// At a width of 1024, a left edge of 36.8 and a width of 84.8 give 36 and 121, where rounding each
// part first would give 120.
ImageRect FieldRect(float left, float top, float width, float height) {
    ImageRect r;
    r.left = static_cast<std::int32_t>(left);
    r.top = static_cast<std::int32_t>(top);
    r.right = static_cast<std::int32_t>(left + width);
    r.bottom = static_cast<std::int32_t>(top + height);
    return r;
}

void PlaySound(CAppWorld* world, const char* path, bool loop) {
    if (!world)
        return;
    ResourceRegistry* registry = world->GetResourceRegistry();
    CSoundManagerInterface* sound = world->GetSoundManager();
    if (!registry || !sound)
        return;
    // Registering the path gives the index the sound manager plays, so a caller needs no index of
    // its own.
    sound->PlayNonPositional(registry->Register(path), 0, loop, 1.0f, -1);
}

// The battle level. The stand-in battle plays without one, and a terrain that cannot load would
// end the program, so no level is loaded while it is installed.
void LoadBattleLevel(const char* path) {
    DebugPrintf("CMapScreen: battle level '%s' not loaded: battles are not available yet.\n", path ? path : "");
}

} // namespace

CMapScreen::CMapScreen(bool startInPlacement, bool restored_)
    : placementPhase(startInPlacement ? 1 : 0), restored(restored_ ? 1 : 0) {
    movingMarker.Init(nullptr, MAP_SPRITE_GENERAL);
    // The stored moves carry the order's own codes. ArriveMove puts the completion codes on a
    // copy, so these two stay usable for the next move.
    storedGeneralMove = CampaignCommand::Make(MESSAGE_MOVE_GENERAL);
    storedUnitsMove = CampaignCommand::Make(MESSAGE_MOVE_UNITS);
}

CMapScreen::~CMapScreen() {
    // The sprites were initialised with the address of textures, so they go before it is cleared.
    armyMarkers.clear();
    generalSprites.clear();
    textures.Clear();
}

// ---- where the campaign is ----

CAppWorld* CMapScreen::World() const {
    return CAppWorld::Get();
}

OverviewMap* CMapScreen::Map() const {
    CAppWorld* world = World();
    return world ? world->GetMap() : nullptr;
}

Location* CMapScreen::GetLocation(int index) const {
    OverviewMap* map = Map();
    return map ? map->GetLocation(index) : nullptr;
}

CTurnController* CMapScreen::CurrentController() const {
    CAppWorld* world = World();
    TurnState* turn = world ? world->GetTurnState() : nullptr;
    // Null when there is no world or no turn state, so callers test the result before use.
    return turn ? turn->GetController(turn->currentPlayer) : nullptr;
}

CUIManager* CMapScreen::Manager() {
    return GetLayerUIManager(this);
}

MapSprite* CMapScreen::GeneralSprite(std::int32_t poolIndex) {
    if (poolIndex < 0 || poolIndex >= static_cast<std::int32_t>(generalSprites.size()))
        return nullptr;
    // This points into a vector that PlaceGeneral may resize, so the pointer must not be kept
    // across a call that can place a general.
    return &generalSprites[static_cast<std::size_t>(poolIndex)];
}

MapSprite* CMapScreen::ArmyMarker(std::int32_t location) {
    if (location < 0 || location >= static_cast<std::int32_t>(armyMarkers.size()))
        return nullptr;
    // Markers are numbered like the map's locations, one for each, as CreateSprites lays them out.
    return &armyMarkers[static_cast<std::size_t>(location)];
}

// ---- modes ----

bool CMapScreen::IsBattleInProgress() const {
    // A range test: it depends on the battle modes staying next to each other, in this order, in
    // the enumeration.
    return mode >= MAP_MODE_BATTLE_STARTING && mode <= MAP_MODE_BATTLE_7;
}

bool CMapScreen::IsAnimating() const {
    // A running battle is not among these modes, although it counts as a battle in progress. The
    // middle range depends on the order of the enumeration too.
    return mode == MAP_MODE_BATTLE_STARTING || (mode >= MAP_MODE_BATTLE_5 && mode <= MAP_MODE_GENERAL_ORDERED) ||
           mode == MAP_MODE_MOVING;
}

void CMapScreen::SetMode(std::int32_t newMode) {
    mode = newMode;
    // The step counter belongs to the mode, so a mode set again starts over as well.
    modeStep = 0;
}

// ---- building the screen ----

void CMapScreen::Activate(bool) {
    // The order below matters. The window's size picks the layout and its scale, the layout must
    // be loaded before the plates ask it for sprites, and a new turn is started before the sprites
    // and fields are built from the campaign's state.
    CAppWorld* world = World();
    if (world && world->GetInputManager())
        world->GetInputManager()->frontEnd = false;

    int width = 0, height = 0;
    if (world) {
        CRasterizerInterface* raster = world->GetRasterizer();
        // The colour buffer's size is preferred, as that is what gets drawn to. The client area
        // stands in when there is no buffer or its size is empty.
        if (const PixelBufferDesc* desc = raster ? raster->GetColorBufferDesc() : nullptr) {
            width = static_cast<int>(desc->width);
            height = static_cast<int>(desc->height);
        }
        if (width <= 0 || height <= 0) {
            width = world->GetClientWidth();
            height = world->GetClientHeight();
        }
    }
    // The scales are the layouts' widths over 1024: 800 / 1024 = 0.78125 and 640 / 1024 = 0.625. A
    // width that matches neither of the first two cases gets the 640 layout.
    if (width >= 1022 && width <= 1024) {
        layoutPath = "data/ui/mapscreen/mapscreen.bin";
        uiScale = 1.0f;
    } else if (width == 799 || width == 800 || width == 1600) {
        layoutPath = "data/ui/mapscreen/mapscreen800.bin";
        uiScale = 0.78125f;
    } else {
        layoutPath = "data/ui/mapscreen/mapscreen640.bin";
        uiScale = 0.625f;
    }
    CArtset* artset = GetLayerArtset(this);
    if (!artset || !artset->Load(layoutPath))
        DebugPrintf("CMapScreen: layout '%s' not loaded; the plates and buttons have no images.\n", layoutPath);

    // A restored campaign is taken up where it was, so its turn is not started a second time.
    if (!restored && world)
        world->StartTurn();

    LoadTextures();
    if (world && world->GetResourceRegistry())
        world->GetResourceRegistry()->Register(kSelectSound);

    SetMode(MAP_MODE_IDLE);
    // Zoom is map units per pixel, so this value fits the map's 1024 units exactly into the height
    // of the map area. It becomes the upper limit as well as the starting value.
    maxZoom = zoom = height > 0 ? 1024.0f / (static_cast<float>(height) * kMapAreaHeight) : kInitialZoom;

    BuildPlatesAndButtons(width, height);
    CreateSprites();
    selectedLocation = -1;
    CreateHudFields();

    if (world) {
        TurnState* turn = world->GetTurnState();
        textures.LoadBackgrounds(turn ? turn->mapIndex : 0);
        textures.LoadGeneralFrames(world->GeneralPool());
        textures.LoadFlagFrames();
    }

    // The idle mode set earlier held only while the screen was being built; the mode the player
    // starts in is chosen last.
    SetMode(placementPhase ? MAP_MODE_PLACEMENT : MAP_MODE_IDLE);

    if (auto* overlay = dynamic_cast<CMessageManager*>(GetRegisteredMessageOverlay())) {
        // Boxes already in the overlay are removed first, so that this screen's message band, 140
        // pixels high across the top, is the only one.
        overlay->RemoveAllBoxes();
        ImageRect box;
        box.left = 10;
        box.top = 10;
        box.right = width - 10;
        box.bottom = 150;
        overlay->AddTextBox(box, world ? world->GetFont(12) : nullptr, 5, 5.0f);
    }
}

void CMapScreen::LoadTextures() {
    CAppWorld* world = World();
    // Set even when it is null: the drawing code asks textures for its registry and draws nothing
    // from it when there is none.
    textures.SetResources(world ? world->GetResourceRegistry() : nullptr);
    if (!world || !world->GetResourceRegistry())
        return;
    textures.LoadFixedTextures();
    ResourceRegistry& registry = *world->GetResourceRegistry();
    // The locations hold registry indices, while the loader takes paths, so each index is turned
    // back into its path. Negative indices, and those without a path, are skipped.
    if (OverviewMap* map = Map())
        for (const Location& l : map->locations)
            for (std::int32_t index : l.region.ownerTextures)
                if (const std::string* path = index >= 0 ? registry.GetPath(index) : nullptr)
                    LoadMapTexture(path->c_str());
}

std::int32_t CMapScreen::LoadMapTexture(const char* path) {
    return textures.Load(path);
}

void CMapScreen::BuildPlatesAndButtons(int width, int height) {
    CUIManager* manager = Manager();
    if (!manager)
        return;
    CArtset* artset = GetLayerArtset(this);
    auto sprite = [&](const char* name) -> CArtsetSprite* {
        CArtsetSprite* s = artset ? artset->CreateSprite(name) : nullptr;
        if (!s)
            DebugPrintf("CMapScreen: no sprite \"%s\" in '%s'.\n", name, layoutPath);
        return s;
    };
    leftPlate = sprite("LeftPlate");
    if (leftPlate) {
        // Its frame says whose turn it is; it never plays as an animation.
        leftPlate->animate = 0;
        leftPlate->SetFrame(0);
    }
    manager->AddChild(new CUISprite(-1, leftPlate, 0, 0));
    CArtsetSprite* bottom = sprite("BottomPlate");
    // The same share of the width that MapToScreen leaves free on the left, so the bottom plate
    // begins where the map area does.
    const int x0 = static_cast<int>(static_cast<float>(width) * kLeftPlateWidth);
    // The plate rests on the lower edge of the screen. Without its sprite the height counts as 0,
    // and the buttons, placed from this corner, end up below the edge.
    const int y0 = height - (bottom ? bottom->GetHeight() : 0);
    manager->AddChild(new CUISprite(-1, bottom, x0, y0));

    const std::int32_t click = GlobalDialogSound(kClickSoundEntry), rollover = GlobalDialogSound(kRolloverSoundEntry);
    for (const ButtonSpec& b : kButtons) {
        // Offsets are scaled and then cut to whole pixels: in the 800 layout the recruit button's
        // 33, 34 become 25, 26.
        auto* button =
            new CUIButton(b.id, sprite(b.sprite), x0 + static_cast<int>(static_cast<float>(b.dx) * uiScale),
                          y0 + static_cast<int>(static_cast<float>(b.dy) * uiScale), b.hotKey, click, rollover);
        button->helpText = b.help;
        manager->AddChild(button);
    }
}

void CMapScreen::CreateSprites() {
    OverviewMap* map = Map();
    const std::size_t locations = map ? map->locations.size() : 0;
    // Each marker has its location's index, which is how ArmyMarker finds it. Assigning anew drops
    // whatever an earlier build left.
    armyMarkers.assign(locations, MapSprite{});
    for (std::size_t i = 0; i < locations; ++i) {
        const Location& l = map->locations[i];
        MapSprite& m = armyMarkers[i];
        m.Init(&textures, MAP_SPRITE_FLAG);
        m.scale = MapSprite::kMapScale;
        m.queuedAnimation = -1;
        m.visible = l.HasUnits() ? 1 : 0;
        m.x = static_cast<float>(l.mapX);
        m.y = static_cast<float>(l.mapY);
    }
    CAppWorld* world = World();
    // Sized by the whole pool and not by the generals on the map, because a general's pool index
    // is his sprite's subscript.
    generalSprites.assign(world ? world->GeneralPool().size() : 0, MapSprite{});
    for (MapSprite& s : generalSprites)
        s.Init(&textures, MAP_SPRITE_GENERAL);
    if (!world)
        return;
    // Only generals standing on the map are made visible here. The return inside leaves out one
    // general and the loop goes on with the next. One without a valid location still becomes
    // visible, but gets no position from the map.
    world->MapGenerals().ForEach([&](const GeneralRecord& g) {
        MapSprite* s = GeneralSprite(g.poolIndex);
        const Location* l = GetLocation(g.location);
        if (!s)
            return;
        s->kind = MAP_SPRITE_GENERAL;
        s->scale = MapSprite::kMapScale;
        s->visible = 1;
        s->setIndex = g.poolIndex;
        if (l) {
            s->x = static_cast<float>(l->mapX);
            s->y = static_cast<float>(l->mapY);
        }
    });
}

void CMapScreen::CreateHudFields() {
    CUIManager* manager = Manager();
    CAppWorld* world = World();
    if (!manager || !world)
        return;
    // Positions and sizes are fractions of the client area, so the fields follow the plates at
    // each window size.
    const float w = static_cast<float>(world->GetClientWidth());
    const float h = static_cast<float>(world->GetClientHeight());
    auto field = [&](ImageRect area, int font, int lines) {
        auto* f = new CUITextField(-1, world->GetFont(font), nullptr, area);
        f->alignment = 1;
        f->editable = 0;
        f->Clear(lines);
        manager->AddChild(f);
        return f;
    };
    float top = 0.13958333f * h;
    // One field for each kind of unit, going down the left plate. At a height of 768 the first
    // begins at 107.2 and each further one 113.6 lower.
    for (int k = 0; k < kUnitKinds; ++k) {
        unitCountFields[k] = field(FieldRect(0.0359375f * w, top, 0.0828125f * w, 0.029166667f * h), 10, 1);
        top += 0.14791666f * h;
    }
    turnField = field(FieldRect(0.396875f * w, 0.8854167f * h, 0.34375f * w, 0.0875f * h), 10, 8);
    bankField = field(FieldRect(0.8203125f * w, 0.91875f * h, 0.128125f * w, 0.08541667f * h),
                      world->GetClientWidth() < 750 ? 13 : 10, 4);
}

// ---- the step ----

void CMapScreen::Update(float seconds) {
    // One step goes from input to model to picture: view and HUD first, then the layer and its
    // buttons, the controller's turn, the running transition and finally the sprites. The order
    // lets a command given in this step already show in the sprites at its end.
    if (IsMarkedForDeletion())
        return;
    if (!CheckSessionAlive())
        return;
    CAppWorld* world = World();
    ScrollView();
    UpdateHud();
    if (world)
        world->AdvanceClock(seconds);
    CUIActionLayer::Update(seconds);
    // From here on Render may draw.
    updatedOnce = 1;
    AnimateSprites(seconds);
    // Looked up only now, after the layer's update, so that it is the controller of whoever is the
    // current player at this point.
    if (CTurnController* controller = CurrentController())
        controller->Think(this, seconds);
    // A game over accepted inside a command waits for the next step's safe point; nothing more
    // of this step runs on the campaign it ends.
    if (executor.gameOverPending || IsMarkedForDeletion())
        return;
    CheckCheatBattle();
    UpdateTransition(seconds);
    // Asked again because the transition may finish a move, and handling its completion can end
    // the game too.
    if (executor.gameOverPending || IsMarkedForDeletion())
        return;
    // Last, so that the sprites take up whatever the controller and the transition changed in the
    // model.
    SyncMapSprites();
}

void CMapScreen::AnimateSprites(float seconds) {
    // Hidden sprites stand still, which is why the wait for an ordered general's animation in
    // UpdateTransition has to let them through.
    for (MapSprite& s : generalSprites)
        if (s.visible)
            s.Animate(seconds);
    for (MapSprite& m : armyMarkers)
        if (m.visible)
            m.Animate(seconds);
    if (movingMarker.visible)
        movingMarker.Animate(seconds);
}

// Starts a battle at the location under the mouse while Ctrl, Alt and L are held. It needs one of
// the two cheat flags, and does nothing once a battle is starting or running.
void CMapScreen::CheckCheatBattle() {
    // Held over several steps, the keys start one battle: the view saved at its start is kept.
    if (!(CheatsFlag || cheatsEnabled) || IsBattleInProgress())
        return;
    if (!KeyHeld(platform::vk::Control) || !KeyHeld(platform::vk::Menu) || !KeyHeld(kKeyCheatBattle))
        return;
    if (!GetLocation(hoveredLocation))
        return;
    targetLocation = hoveredLocation;
    savedCameraX = cameraX;
    savedCameraY = cameraY;
    savedZoom = zoom;
    cheatBattle = 1;
    // No location attacks or defends in this battle; the index -1 is passed on to the battle as it
    // is.
    attackerLocation = -1;
    defenderLocation = -1;
    SetMode(MAP_MODE_BATTLE_STARTING);
    PlayBattleMusic();
    PlaySound(World(), kStartBattleSound, false);
}

void CMapScreen::UpdateTransition(float seconds) {
    switch (mode) {
        case MAP_MODE_BATTLE_STARTING: {
            if (const Location* target = GetLocation(targetLocation)) {
                // Each step covers a tenth of what is left: from 100 units away the camera comes
                // to 90, then 81. This goes by steps and not by seconds.
                cameraX += (static_cast<float>(target->mapX) - cameraX) * 0.1f;
                cameraY += (static_cast<float>(target->mapY) - cameraY) * 0.1f;
            }
            scrollVelocityX = scrollVelocityY = 0.0f;
            // The zoom shrinks by a tenth at each step and doubles as the brightness, so the map
            // darkens while it comes closer. From 1.0 it takes 22 steps to fall to 0.1 or less.
            // While the zoom is above 1 nothing looks darker yet, since white stays at 255.
            zoom *= 0.9f;
            brightness = zoom;
            if (zoom <= 0.1f) {
                // The mode changes first, so that whatever StartBattle calls already finds a
                // running battle.
                SetMode(MAP_MODE_BATTLE_RUNNING);
                StartBattle();
            }
            break;
        }
        case MAP_MODE_BATTLE_RUNNING:
            // The approach left the brightness near 0.1; it is put back here so that the map is
            // not dark when it is drawn again.
            brightness = 1.0f;
            break;
        case MAP_MODE_GENERAL_ORDERED: {
            CAppWorld* world = World();
            GeneralRecord* general = world ? world->FindGeneral(storedGeneralMove.first) : nullptr;
            MapSprite* sprite = general ? GeneralSprite(general->poolIndex) : nullptr;
            // A sprite that does not animate (hidden or paused) would never finish: it does not hold
            // the move up.
            if (sprite && !sprite->finished && sprite->visible && !sprite->paused)
                break;
            if (sprite)
                sprite->Play(GENERAL_ANIM_IDLE);
            // The general has finished the animation his order started, and only now does he begin
            // to travel. The call also fills in the source, destination and progress that the
            // moving mode works with.
            StartMoveAnimation(true);
            SetMode(MAP_MODE_MOVING);
            break;
        }
        case MAP_MODE_MOVING:
            AdvanceMoveAnimation(seconds);
            // A negative progress means there was nothing to animate. A missing source or
            // destination makes the duration 0, which also counts as arrived, so a move's
            // completion is carried out even if it could not be shown.
            if (moveProgress < 0.0f || GetMoveDuration() <= moveProgress)
                ArriveMove();
            break;
        default:
            break;
    }
}

void CMapScreen::ArriveMove() {
    // Idle before the completion is handled, so that the handler does not find a move still under
    // way and may set a mode of its own.
    SetMode(MAP_MODE_IDLE);
    // The completion is carried out here on every machine; it is never sent. A copy, so the
    // stored move keeps its own code.
    CampaignCommand completion = moveIsGeneral ? storedGeneralMove : storedUnitsMove;
    if (!moveIsGeneral) {
        const std::int32_t destination = storedUnitsMove.destination;
        const Location* l = GetLocation(destination);
        // The moving marker becomes the destination's marker, so the units stay in view where they
        // arrived. Where a general stands, his sprite represents the location and its marker is
        // left alone.
        if (l && l->general == -1)
            if (MapSprite* marker = ArmyMarker(destination))
                *marker = movingMarker;
        completion.header.type = MESSAGE_REALLY_MOVE_UNITS;
    } else {
        completion.header.type = MESSAGE_REALLY_MOVE_GENERAL;
    }
    const CampaignCommandBuffer buffer = completion.ToBuffer();
    HandleCampaignMessage(buffer.Message());
}

void CMapScreen::FinishPendingMove() {
    // Carries a pending move through at once, for callers that cannot wait for its animation. In
    // any mode but these two there is nothing to finish.
    if (mode == MAP_MODE_GENERAL_ORDERED) {
        CAppWorld* world = World();
        GeneralRecord* general = world ? world->FindGeneral(storedGeneralMove.first) : nullptr;
        if (MapSprite* sprite = general ? GeneralSprite(general->poolIndex) : nullptr)
            sprite->Play(GENERAL_ANIM_IDLE);
        // The move had not begun to travel, so this sets the source, the destination and
        // moveIsGeneral, which the code below and ArriveMove depend on.
        StartMoveAnimation(true);
    } else if (mode != MAP_MODE_MOVING) {
        return;
    }
    // The animation is cut short: nothing animates any more, so the sprites follow the model again.
    if (moveIsGeneral) {
        CAppWorld* world = World();
        const GeneralRecord* general = world ? world->FindGeneral(storedGeneralMove.first) : nullptr;
        const Location* to = GetLocation(storedGeneralMove.destination);
        if (MapSprite* sprite = general ? GeneralSprite(general->poolIndex) : nullptr)
            if (to) {
                sprite->x = static_cast<float>(to->mapX);
                sprite->y = static_cast<float>(to->mapY);
            }
    } else if (const Location* to = GetLocation(storedUnitsMove.destination)) {
        // Placed at the destination before ArriveMove, which may copy this marker with its
        // position to the location.
        movingMarker.x = static_cast<float>(to->mapX);
        movingMarker.y = static_cast<float>(to->mapY);
    }
    moveProgress = -1.0f;
    ArriveMove();
}

void CMapScreen::StartBattle() {
    CAppWorld* world = World();
    // Cleared first, because the sweep may find no files and leave no battle to push.
    battleLayer = nullptr;
    if ((GameDiagnosticsFlag || gameDebugEnabled) && KeyHeld(kKeyBattleSweep)) {
        ProcessAllScenarioLevels();
    } else {
        const Location* target = GetLocation(targetLocation);
        LoadBattleLevel(target ? target->scenarioFile : nullptr);
        PlaySound(world, kBattleAmbience, true);
        // Built without a world too; it is then deleted below, as there is no layer stack to take
        // it.
        battleLayer = new CBattleFieldLogic;
        battleLayer->Init(attackerLocation, defenderLocation, false);
    }
    if (!battleLayer)
        return;
    if (world) {
        world->PushLayer(battleLayer);
        world->SetRunningBattle(battleLayer);
    } else {
        delete battleLayer;
        battleLayer = nullptr;
    }
}

// Builds a battle for each scenario file in turn and keeps only the last one in battleLayer, which
// StartBattle then pushes. With three files, two battles are built and deleted and the third is
// played. With none, battleLayer stays null.
void CMapScreen::ProcessAllScenarioLevels() {
    battleLayer = nullptr;
    const std::vector<std::string> files = FindFiles(kScenarioFolder, "*.ini", false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool last = i + 1 == files.size();
        if (!last)
            DebugPrintf("About to process %s\n", files[i].c_str());
        LoadBattleLevel(files[i].c_str());
        auto* battle = new CBattleFieldLogic;
        battle->Init(attackerLocation, defenderLocation, false);
        if (last) {
            battleLayer = battle;
        } else {
            // Never pushed, so no layer stack owns it: it goes here.
            delete battle;
        }
    }
}

// ---- moves ----

void CMapScreen::StartMoveAnimation(bool isGeneral) {
    // A progress of 0 or more means a move is being shown, a negative one that there is none. The
    // stored command of the chosen kind must be filled in before this is called.
    moveProgress = 0.0f;
    moveIsGeneral = isGeneral ? 1 : 0;
    const std::int32_t* counts = nullptr;
    if (!isGeneral) {
        moveSource = storedUnitsMove.first;
        moveDestination = storedUnitsMove.destination;
        const MapSprite* marker = ArmyMarker(moveSource);
        // Without a marker to copy or a source to leave, the move is not shown, and the next
        // transition step completes it.
        if (!marker || !GetLocation(moveSource))
            moveProgress = -1.0f;
        else
            movingMarker = *marker;
        counts = storedUnitsMove.counts;
    } else {
        CAppWorld* world = World();
        const GeneralRecord* general = world ? world->FindGeneral(storedGeneralMove.first) : nullptr;
        if (!general) {
            moveProgress = -1.0f;
            moveSource = -1;
        } else {
            // Read from the general himself, so this has to happen before the completion changes
            // where he stands.
            moveSource = general->location;
        }
        moveDestination = storedGeneralMove.destination;
        counts = storedGeneralMove.counts;
    }
    // Stays 0 when either end is missing, since the method returns before the units are compared.
    sourceKeepsUnits = 0;
    const Location* from = GetLocation(moveSource);
    const Location* to = GetLocation(moveDestination);
    if (!from || !to)
        return;
    if (from->IsStation() && to->IsStation())
        PlaySound(World(), kTrainSound, false);
    // One kind that is not leaving in full is enough: with 5 units there and 3 ordered away, the
    // marker at the source stays visible during the move. If the counts match for each kind, it is
    // hidden.
    for (int k = 0; k < kUnitKinds; ++k)
        if (from->units[k] > counts[k])
            sourceKeepsUnits = 1;
}

float CMapScreen::GetMoveDuration() const {
    const Location* from = GetLocation(moveSource);
    const Location* to = GetLocation(moveDestination);
    if (!from || !to)
        return 0.0f;
    const float dx = static_cast<float>(to->mapX - from->mapX);
    const float dy = static_cast<float>(to->mapY - from->mapY);
    // The time grows with the straight distance: 300 units across and 400 down make 500 units,
    // times the seconds for each.
    return std::sqrt(dx * dx + dy * dy) * kMoveSecondsPerUnit;
}

void CMapScreen::AdvanceMoveAnimation(float seconds) {
    const Location* from = GetLocation(moveSource);
    const Location* to = GetLocation(moveDestination);
    if (mode != MAP_MODE_MOVING || !from || !to)
        return;
    const float duration = GetMoveDuration();
    // Besides ending the animation, this keeps the division below from meeting a duration of 0, as
    // a progress of 0 is not less than that.
    if (!(duration > moveProgress))
        return;
    const float f = moveProgress / duration;
    const float x = static_cast<float>(from->mapX) + static_cast<float>(to->mapX - from->mapX) * f;
    const float y = static_cast<float>(from->mapY) + static_cast<float>(to->mapY - from->mapY) * f;
    // Added after the position was worked out, so the first step shows the sprite exactly at its
    // source. With a duration of 2 seconds and steps of 0.5, the shown fractions are 0, 0.25, 0.5
    // and 0.75.
    moveProgress += seconds;
    if (moveIsGeneral) {
        CAppWorld* world = World();
        const GeneralRecord* general = world ? world->FindGeneral(storedGeneralMove.first) : nullptr;
        if (MapSprite* sprite = general ? GeneralSprite(general->poolIndex) : nullptr) {
            sprite->x = x;
            sprite->y = y;
        }
    } else {
        movingMarker.x = x;
        movingMarker.y = y;
        movingMarker.visible = 1;
    }
    // The source's marker is set here because SyncMapSprites does not touch any marker until the
    // move has been shown.
    if (MapSprite* marker = ArmyMarker(moveSource))
        marker->visible = sourceKeepsUnits;
}

void CMapScreen::SyncMapSprites() {
    // The model keeps the units at the source until the move completes, so copying it now would
    // pull the moving sprite back at each step.
    if (moveProgress >= 0.0f && GetMoveDuration() > moveProgress)
        return;
    OverviewMap* map = Map();
    if (!map)
        return;
    // There may be fewer markers than locations; the smaller number bounds the access to markers,
    // while general sprites are still brought up to date for the rest.
    const std::size_t count = std::min(map->locations.size(), armyMarkers.size());
    for (std::size_t i = 0; i < map->locations.size(); ++i) {
        const Location& l = map->locations[i];
        if (l.general == -1) {
            if (i >= count)
                continue;
            MapSprite& marker = armyMarkers[i];
            if (l.HasUnits()) {
                marker.visible = 1;
                marker.setIndex = l.GetOwnerSide() == 0 ? FLAG_SET_NORTH : FLAG_SET_SOUTH;
                // A flag that stands still tells the player that nothing at this location can move
                // any more.
                marker.paused = l.HasMovableUnits() ? 0 : 1;
            } else {
                marker.visible = 0;
            }
            continue;
        }
        // Where a general stands, his sprite takes the place of the marker, which is not touched
        // here. He stands still once he has moved.
        const GeneralRecord* general = l.GetGeneral();
        MapSprite* sprite = general ? GeneralSprite(general->poolIndex) : nullptr;
        if (!sprite)
            continue;
        sprite->x = static_cast<float>(l.mapX);
        sprite->y = static_cast<float>(l.mapY);
        sprite->paused = l.HasUnmovedGeneral() ? 0 : 1;
    }
}

// ---- generals ----

bool CMapScreen::PlaceGeneral(int location, int poolIndex) {
    // Puts a general of the current side at a location. Each failure returns before the sprites or
    // the location are changed, so a false result needs no undoing by the caller.
    CAppWorld* world = World();
    TurnState* turn = world ? world->GetTurnState() : nullptr;
    Location* l = GetLocation(location);
    if (!turn || !l)
        return false;
    const std::int32_t side = turn->GetCurrentSide();
    // -1 leaves the choice to the world, which picks an available general of the side.
    if (poolIndex == -1) {
        poolIndex = world->FindAvailableGeneral(side);
        if (poolIndex < 0)
            return false;
    }
    const std::int32_t index = world->AddGeneral(side, location, poolIndex);
    if (index < 0)
        return false;
    // The new index may lie past the sprites made so far. Growing the vector can move them all, so
    // the reference is taken after it.
    if (index >= static_cast<std::int32_t>(generalSprites.size()))
        generalSprites.resize(static_cast<std::size_t>(index) + 1);
    MapSprite& sprite = generalSprites[static_cast<std::size_t>(index)];
    sprite.Init(&textures, MAP_SPRITE_GENERAL);
    sprite.scale = MapSprite::kMapScale;
    sprite.visible = 1;
    sprite.setIndex = index;
    sprite.x = static_cast<float>(l->mapX);
    sprite.y = static_cast<float>(l->mapY);
    // The location goes to the current player, and what stands there is marked as moved, so the
    // placement does not hand out a further move.
    l->SetOwner(turn->currentPlayer);
    l->MarkAllMoved();
    // SyncMapSprites leaves the marker of a location with a general alone, so it has to be hidden
    // here or it would stay under his sprite.
    if (MapSprite* marker = ArmyMarker(location))
        marker->visible = 0;
    return true;
}

// Returns a sprite to its resting state and hides it, but keeps its element: removing it would
// shift the others away from their pool indices.
void CMapScreen::ResetGeneralSprite(std::int32_t poolIndex) {
    MapSprite* sprite = GeneralSprite(poolIndex);
    if (!sprite)
        return;
    sprite->time = 0.0f;
    sprite->animation = GENERAL_ANIM_IDLE;
    sprite->finished = 0;
    sprite->queuedAnimation = -1;
    sprite->paused = 0;
    sprite->visible = 0;
}

void CMapScreen::PlayGeneralAnimation(std::int32_t poolIndex, std::int32_t animation) {
    if (MapSprite* sprite = GeneralSprite(poolIndex))
        sprite->Play(animation);
}

// ---- the HUD ----

void CMapScreen::UpdateHud() {
    CAppWorld* world = World();
    TurnState* turn = world ? world->GetTurnState() : nullptr;
    // Without a turn state the fields keep their last text.
    if (!turn)
        return;
    const std::int32_t player = turn->currentPlayer;
    const CTurnController* controller = turn->GetController(player);
    const bool human = controller && controller->GetKind() == CONTROLLER_HUMAN;
    const std::int32_t side = turn->GetCurrentSide();
    const Location* selected = GetLocation(selectedLocation);

    if (CUIManager* manager = Manager()) {
        // Buttons are released first and the unsuitable ones disabled again below, so no earlier
        // state has to be remembered. Only disabled ones are reset, which leaves a hovered or
        // pressed button as it is.
        for (int id = 0; id < MAP_BUTTON_COUNT; ++id)
            if (const CUIElement* button = manager->FindChild(id); button && button->state == UI_DISABLED)
                manager->SetStateIfId(id, UI_NORMAL);
        if (mode == MAP_MODE_IDLE || mode == MAP_MODE_GENERAL_SELECTED || mode == MAP_MODE_UNITS_SELECTED) {
            // Recruiting needs a selected fort that belongs to the current player; the other
            // buttons stay usable in these modes.
            const bool ownFort = selected && selected->type == LOCATION_FORT && selected->owner == player;
            if (!ownFort)
                manager->SetStateIfId(MAP_BUTTON_RECRUIT, UI_DISABLED);
        } else {
            // While armies are being placed the player may still zoom, so those two buttons are
            // left out. In the remaining modes all of them are disabled.
            for (int id = 0; id < MAP_BUTTON_COUNT; ++id)
                if (mode != MAP_MODE_PLACEMENT || (id != MAP_BUTTON_ZOOM_OUT && id != MAP_BUTTON_ZOOM_IN))
                    manager->SetStateIfId(id, UI_DISABLED);
        }
    }

    char text[64];
    if (turnField) {
        turnField->ClearLines();
        if (!selected)
            turnField->AppendText(side == SIDE_UNION ? "North's Turn\n" : "South's Turn\n");
        if (mode == MAP_MODE_PLACEMENT) {
            // The entry is either the mark for a general or a unit kind with a count. Another
            // negative value adds no text.
            const std::int32_t entry = turn->GetPlacementEntry();
            if (entry == kPlacementGeneral) {
                turnField->AppendText("Place a\n");
                turnField->AppendText("General");
            } else if (entry >= 0) {
                std::snprintf(text, sizeof text, "Place %d\n", turn->GetPlacementCount());
                turnField->AppendText(text);
                turnField->AppendText(CAppWorld::GetUnitTypeName(entry));
            }
        }
    }

    if (bankField) {
        bankField->ClearLines();
        // The cash array is read for players 0 and 1 only. For any other controller the field
        // stays empty, so the opponent's money is not shown.
        if (human && player >= 0 && player < 2) {
            std::snprintf(text, sizeof text, "Bank $%d\n", turn->cash[player]);
            bankField->AppendText(text);
            std::snprintf(text, sizeof text, "Income $%d\n", world->GetIncome(player));
            bankField->AppendText(text);
            std::snprintf(text, sizeof text, "Turn %d\n", turn->GetDisplayedTurn());
            bankField->AppendText(text);
        }
    }

    // Counts appear only on a human's turn and never for a location the opponent owns.
    const bool showCounts = selected && !selected->IsOwnedByOpponent() && human;
    // Frames 1 and 3 are the plate with counts for the Union and the Confederacy. Without counts,
    // frame 0 is shown on a human's turn and frame 2 on any other.
    if (leftPlate)
        leftPlate->SetFrame(showCounts ? (side == SIDE_UNION ? 1 : 3) : (human ? 0 : 2));
    for (int k = 0; k < kUnitKinds; ++k) {
        CUITextField* field = unitCountFields[k];
        if (!field)
            continue;
        // Cleared at each step, so old numbers vanish as soon as the selection no longer shows
        // counts.
        field->ClearLines();
        if (showCounts)
            field->SetLineNumber(selected->units[k], 0, false);
    }
}

// ---- music: a call point until the sound manager plays music ----

void CMapScreen::PlayMapMusic(bool) {
    battleMusic = 0;
}

void CMapScreen::PlayBattleMusic() {
    battleMusic = 1;
}
