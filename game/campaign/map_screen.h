#pragma once
// The layer the campaign is played on: the map of locations with the armies, generals and flags
// on it, the plates with the command buttons and the texts of the turn, and the transitions into
// and out of battles. The screen owns no campaign state (that is the world's); it owns how the
// state is shown (sprites, camera, HUD), the mode of the map and the two moves waiting for their
// animation. It is also the executor of the campaign commands that the world routes to it.

#include "engine/core/game_object.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_sprite.h"
#include "game/campaign/map_textures.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteReader;
class CAppWorld;
class CArtsetSprite;
class CBattleFieldLogic;
class CTurnController;
class CUIManager;
class CUITextField;
class OverviewMap;
struct GeneralRecord;
struct InputEvent;
struct Location;
struct MessageHeader;
struct PixelBufferDesc;
class CSceneRenderer;
class CSceneRendererInterface;
class CTexture;

// Modes of the map.
enum : std::int32_t {
    MAP_MODE_NONE = -1, // constructed, not yet activated
    MAP_MODE_IDLE = 0,  // the current side may act
    MAP_MODE_GENERAL_SELECTED = 1,
    MAP_MODE_UNITS_SELECTED = 2,
    MAP_MODE_BATTLE_STARTING = 3, // the camera flies to the battle location
    MAP_MODE_BATTLE_RUNNING = 4,
    MAP_MODE_BATTLE_5 = 5, // 5 to 7 count as a running battle; nothing sets them
    MAP_MODE_BATTLE_6 = 6,
    MAP_MODE_BATTLE_7 = 7,
    MAP_MODE_GENERAL_ORDERED = 8, // the general's accept or engage animation plays
    MAP_MODE_PLACEMENT = 9,
    MAP_MODE_MOVING = 10, // a move animating along its path
};

// Ids of the bottom plate's buttons.
enum : std::int32_t {
    MAP_BUTTON_RECRUIT = 0,
    MAP_BUTTON_NEXT = 1,
    MAP_BUTTON_SPLIT = 2,
    MAP_BUTTON_END_TURN = 3,
    MAP_BUTTON_ZOOM_OUT = 4,
    MAP_BUTTON_ZOOM_IN = 5,
    MAP_BUTTON_COUNT = 6,
};

// The map screen's saved record, as its validating read leaves it before anything is installed.
struct MapScreenState {
    static constexpr std::size_t kSize = 155;
    static constexpr std::size_t kCommandSize = CampaignCommand::kSize;

    CampaignCommand generalMove = CampaignCommand::Make(MESSAGE_MOVE_GENERAL);
    CampaignCommand unitsMove = CampaignCommand::Make(MESSAGE_MOVE_UNITS);
    std::uint8_t battleMusic = 0;
    std::uint8_t placementPhase = 0;
    std::int32_t mode = 0;
    std::int32_t modeStep = 0;
    float scrollVelocityX = 0.0f, scrollVelocityY = 0.0f;
    float tilt = 0.0f;
    std::uint8_t cheatBattle = 0;
    float brightness = 1.0f;
    std::uint8_t updatedOnce = 0;
    std::uint8_t spare = 0;
    MapSprite movingMarker;
    std::int32_t moveSource = -1, moveDestination = -1;
    float moveProgress = -1.0f;
    std::uint8_t sourceKeepsUnits = 0;
    std::uint8_t moveIsGeneral = 1;
};

class CMapScreen : public CUIActionLayer {
    friend class CampaignCommandExecutor;

public:
    static constexpr std::size_t kCommandSize = MapScreenState::kCommandSize;
    static constexpr int kUnitKinds = 5;
    static constexpr int kMaxPoolGenerals = 8;
    // Forces travel 150 map units per second.
    static constexpr float kMoveSecondsPerUnit = 0.006666667f;
    static constexpr float kMapAreaHeight = 0.892578125f;
    static constexpr float kMinZoom = 0.4f;
    static constexpr float kZoomInFactor = 1.1111112f;
    static constexpr float kZoomOutFactor = 0.9f;
    static constexpr float kInitialZoom = 2.1333334f;
    // Fraction of the screen covered by the left plate; where the map area's centre lies.
    static constexpr float kLeftPlateWidth = 0.1484375f;
    static constexpr float kMapCentreX = 0.57421875f;
    static constexpr float kMapCentreY = 0.44628906f;
    static constexpr const char* kSelectSound = "data/sounds/ui/select_fort.wav";
    static constexpr const char* kStartBattleSound = "data/sounds/ui/start_battle.wav";
    static constexpr const char* kTrainSound = "data/sounds/UI/train.wav";
    static constexpr const char* kBattleAmbience = "data/sounds/Ambience/Ambience_battle.ogg";

    // (true, false): a new campaign or a network start; (false, false): a historical scenario;
    // (false, true): a loaded game.
    CMapScreen(bool startInPlacement, bool restored);
    ~CMapScreen() override;

    // Layer operations.
    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;
    // The map (backgrounds, regions, icons, sprites, the moving marker) through the scene
    // renderer's screen polygons, then the plates, buttons and HUD over it. Without a scene
    // renderer the map area stays black.
    void Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) override;
    const char* GetName() override { return "CMapScreen"; }

    // Modes.
    bool IsBattleInProgress() const;
    bool IsAnimating() const;
    // A mode a saved game may hold: neither before activation nor in a battle.
    static bool IsSavedMode(std::int32_t mode);
    // Sets the mode and starts its step count at 0.
    void SetMode(std::int32_t newMode);

    // Screen operations.
    // Puts a general on the map for the current side (pool index -1: the side's first free
    // one); false with nothing changed when no general can be placed.
    bool PlaceGeneral(int location, int poolIndex);
    // The saved record (MapScreenState::kSize bytes appended).
    void WriteState(std::vector<std::uint8_t>& out) const;
    // The same record of a staged state, with no screen made for it.
    static void WriteState(const MapScreenState& state, std::vector<std::uint8_t>& out);
    // Reads and checks a whole record into a staging record without touching the screen; the
    // cursor moves past what was read. False with a debug line for a record the screen refuses:
    // another version, a marker kind mismatch, a mode that is never saved, a stored command that
    // is not a 35-byte move of its code to 101, or a location outside the map (locationCount; -1
    // for the world's map).
    static bool ParseState(ByteReader& in, MapScreenState& out, int locationCount = -1);
    // Installs a record that ParseState accepted.
    void InstallState(const MapScreenState& state);
    // ParseState, then InstallState when it accepted; false leaves the screen unchanged.
    bool ReadState(ByteReader& in);
    // The record of the screen as it is now (what WriteState writes).
    MapScreenState CaptureState() const;

    // Music: silent until the sound manager plays it; the flag is kept as if it played.
    void PlayMapMusic(bool localSideWon);
    void PlayBattleMusic();

    void UpdateHud();
    void UpdateTransition(float seconds);
    void StartMoveAnimation(bool isGeneral);
    void AdvanceMoveAnimation(float seconds);
    float GetMoveDuration() const;
    void SyncMapSprites();
    void CreateHudFields();
    void ProcessAllScenarioLevels();
    // The map texture of path (the first ".tga" becomes ".tex", converted once); -1 when none.
    std::int32_t LoadMapTexture(const char* path);

    // The battle start at the end of the fly-in: the level, the battle layer and its push.
    void StartBattle();

    // Input and view.
    // The location under the event's point (or the pointer when event is null), -1 for none;
    // stored as the hovered location.
    int PickLocation(const InputEvent* event);
    // The location under a map point, in list order; -1 for none. Stores nothing.
    int LocationAtMapPoint(float mapX, float mapY) const;
    bool IsPointerOverHud() const;
    bool CanMoveBetween(const Location* from, const Location* to) const;
    void HighlightReachableLocations();
    void ClearHighlights();
    void ScrollView();
    void ClampCamera();
    // The map halves of the zoom commands. MESSAGE_ZOOM_IN: the map shows more of itself (zoom
    // * 1.1111112, at most the maximum); MESSAGE_ZOOM_OUT: the map is shown larger (zoom * 0.9,
    // at least 0.4).
    void ZoomMapOut();
    void ZoomMapIn();
    // Screen point <-> map point with the screen's current camera and zoom.
    void ScreenToMap(float px, float py, float* mapX, float* mapY) const;
    void MapPointToScreen(float mapX, float mapY, float* px, float* py) const;

    // Drawing (map_drawing.cpp).
    // Map units per pixel at a map y (the zoom, leaning with the tilt); x is not used.
    float GetScaleAtY(float x, float y) const;
    // The screen point of a map point, with the scale at its own y.
    void MapToScreen(float out[2], float x, float y) const;
    // A textured map square from (x, y) of size map units, its colour scaled by the brightness;
    // drawn at once as a screen polygon.
    void DrawMapQuad(CSceneRenderer* renderer, CTexture* texture, float x, float y, float size,
                     std::uint32_t colour) const;
    // The forts and cities, which stand at the same points on every map.
    void DrawFixedIcons(CSceneRenderer* renderer) const;
    // The texture of a resource index; null when it is none or not a texture.
    CTexture* MapTextureAt(std::int32_t index) const;
    // The colour byte scaled by the brightness, truncated and held to 0..255 (alpha kept).
    static std::uint32_t ScaleColour(std::uint32_t colour, float brightness);
    // The alpha of the reachable locations' green pulse at a millisecond time.
    static std::uint32_t PulseAlpha(std::uint32_t milliseconds);

    // The campaign commands (defined with the executor).
    // Carries out one command (null does nothing).
    void HandleCampaignMessage(const MessageHeader* msg);
    // Sends MESSAGE_GAME_OVER when one player has lost.
    void CheckVictory();
    // False when it has ended the campaign (a network opponent gone).
    bool CheckSessionAlive();
    // A move still waiting for its animation (modes 8 and 10) ends at once as its arrival does,
    // its completion carried out; nothing in other modes.
    void FinishPendingMove();
    // A general's sprite reset as a removed general's: clock, animation and finished cleared,
    // nothing queued, not paused, hidden; owner, kind and scale kept.
    void ResetGeneralSprite(std::int32_t poolIndex);
    // A general's sprite starts an animation from its first frame, nothing queued.
    void PlayGeneralAnimation(std::int32_t poolIndex, std::int32_t animation);

    // Where the screen finds the campaign (null outside a world with one).
    CAppWorld* World() const;
    OverviewMap* Map() const;
    Location* GetLocation(int index) const;
    CTurnController* CurrentController() const;
    CUIManager* Manager();
    // The general sprite of a pool index; null outside the vector.
    MapSprite* GeneralSprite(std::int32_t poolIndex);
    MapSprite* ArmyMarker(std::int32_t location);

    // The layout chosen at Activate and its UI scale.
    const char* LayoutPath() const { return layoutPath; }
    float UiScale() const { return uiScale; }

    // Fields. Textures and frame lists (background A and B, generals [pool * 5 + animation],
    // flags [set * 2 + animation]).
    CMapTextures textures;
    std::vector<MapSprite> armyMarkers;    // one per location
    std::vector<MapSprite> generalSprites; // one per pool general
    MapSprite movingMarker;
    std::int32_t moveSource = -1;
    std::int32_t moveDestination = -1;
    float moveProgress = -1.0f; // -1: no move animation
    std::uint8_t sourceKeepsUnits = 0;
    std::uint8_t moveIsGeneral = 1;
    CampaignCommand storedGeneralMove = CampaignCommand::Make(MESSAGE_MOVE_GENERAL);
    CampaignCommand storedUnitsMove = CampaignCommand::Make(MESSAGE_MOVE_UNITS);
    std::uint8_t battleMusic = 0;
    std::uint8_t placementPhase = 0;
    std::uint8_t restored = 0;
    CArtsetSprite* leftPlate = nullptr;
    std::int32_t selectedLocation = -1;
    std::int32_t hoveredLocation = -1;
    std::int32_t targetLocation = -1;
    std::int32_t mode = MAP_MODE_NONE;
    std::int32_t modeStep = -1;
    std::int32_t attackerLocation = 0;
    std::int32_t defenderLocation = 0;
    float maxZoom = 0.0f;
    float cameraX = 512.0f, cameraY = 512.0f;
    float savedCameraX = 0.0f, savedCameraY = 0.0f;
    float scrollVelocityX = 0.0f, scrollVelocityY = 0.0f;
    float zoom = kInitialZoom;
    float savedZoom = 0.0f;
    float tilt = 0.0f;
    CBattleFieldLogic* battleLayer = nullptr;
    std::uint8_t cheatBattle = 0;
    float brightness = 1.0f;
    std::uint8_t updatedOnce = 0;
    std::uint8_t spare = 0;
    CUITextField* unitCountFields[kUnitKinds] = {};
    CUITextField* turnField = nullptr;
    CUITextField* bankField = nullptr;

    // The executor's bookkeeping between commands (nesting, a game over waiting for a safe point).
    CampaignExecutorState executor;

    // Switch the hidden battle start and the scenario sweep on without the program's cheats and
    // game-debug flags (tests).
    bool cheatsEnabled = false;
    bool gameDebugEnabled = false;

private:
    void BuildPlatesAndButtons(int width, int height);
    void CreateSprites();
    void LoadTextures();
    void AnimateSprites(float seconds);
    void CheckCheatBattle();
    void ArriveMove();

    const char* layoutPath = nullptr;
    float uiScale = 1.0f;
};
