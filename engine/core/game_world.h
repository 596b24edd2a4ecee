#pragma once
// The one world object: owns the engine services, the table of networked objects, the
// current level and the layer stack, routes messages, and turns the frame clock's time into
// frames and fixed logic steps.

#include "engine/core/message.h"
#include "engine/core/object_table.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class Window;
}
class CGameObject;
class CGameActionLayer;
class CGameLevel;
class COctree;
class CLightManager;
class CReflectionManager;
class CContactEffectTable;
class CWeatherController;
class CGenericCam;
class CSettings;
class CInputMan;
class ResourceRegistry;
class CSceneRendererInterface;
class CSoundManagerInterface;
class CFontManagerInterface;
class CMouseCursorInterface;
class CNetServerInterface;
class CNetClientInterface;
class CNetTrafficSource;
class CSessionManagerBase;
class CPlayerBase;
class CRasterizerInterface;
struct InputEvent;
struct PixelBufferDesc;

// Requested ID of AddObject and RegisterObject: hand out the next free ID.
constexpr std::int32_t NEXT_OBJECT_ID = -1;
// The session manager is always object 1.
constexpr std::int32_t SESSION_MANAGER_ID = 1;

class CGameWorld : public CMessageReceiver {
public:
    CGameWorld(platform::Window* window, CSettings* settings);
    ~CGameWorld() override;
    CGameWorld(const CGameWorld&) = delete;
    CGameWorld& operator=(const CGameWorld&) = delete;

    static CGameWorld* GetInstance();

    // Slots in order.
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    void ReceiveEvent(const NetEvent* event) override;
    virtual void RenderCursor(CSceneRendererInterface* renderer, PixelBufferDesc** locked);
    virtual void RenderOverlay(CSceneRendererInterface* renderer, PixelBufferDesc** locked);
    virtual void UpdateSound(float seconds);
    virtual void HandleInput(const InputEvent* event);
    virtual void ResetSession(std::int32_t networkMode);
    virtual bool CreateMatchmakerClient();
    virtual bool LoadLevel(const char* levelText, std::int32_t arg);
    virtual void Clear(bool flushCaches);
    virtual void UnloadLevel(bool flushCaches);
    virtual void Tick(float seconds);
    virtual void RenderFrame(CSceneRendererInterface* renderer);
    virtual void OnPlayerDisconnect(std::uint32_t connection);
    virtual std::uint32_t GetGameInfoSize();
    virtual const void* GetGameInfo();
    virtual bool SetGameInfo(const void* data, std::uint32_t size);
    virtual CGameObject* CreateObject(std::int32_t type);
    virtual void PreloadResources();

    // Objects. Both take the object over and answer its ID: the networked ID it was
    // registered under, or LOCAL_OBJECT_ID for a local object the level took. INVALID_OBJECT_ID
    // means it was refused (a client's own object, an ID taken or unusable, no level to hold
    // it): the object has been destroyed then. requestedId NEXT_OBJECT_ID asks for the next
    // free ID; a client keeps the ID the object carries.
    std::int32_t AddObject(CGameObject* object, std::int32_t requestedId);
    std::int32_t RegisterObject(CGameObject* object, std::int32_t requestedId);
    CGameObject* FindWorldObject(std::int32_t id) const { return m_objects.Find(id); }
    CGameObject* FindObject(std::int32_t id) const;
    bool DeleteWorldObject(std::int32_t id);
    void RemoveObject(std::int32_t id);
    CSessionManagerBase* GetSessionManager() const;
    std::size_t WorldObjectCount() const { return m_objects.Count(); }
    std::uint32_t WorldTableBuckets() const { return m_objects.BucketCount(); }

    // Layers.
    void InsertLayerAtBottom(CGameActionLayer* layer);
    void PushLayer(CGameActionLayer* layer);
    void PushLayerAboveCurrent(CGameActionLayer* layer);
    bool BringCurrentLayerToTop();
    // A layer other than the message overlay is on the stack. The overlay stays for the whole
    // run, so the program ends once it is the only layer left.
    bool HasLayers() const;
    const std::vector<CGameActionLayer*>& Layers() const { return m_layers; }

    // Levels.
    bool LoadLevelFile(const char* path, std::int32_t arg);
    CGameLevel* GetLevel() const { return m_level; }
    // The current level's members, each null without a level.
    COctree* GetLevelOctree() const;
    CLightManager* GetLevelLights() const;
    CReflectionManager* GetLevelReflections() const;
    CContactEffectTable* GetLevelContactEffects() const;
    CWeatherController* GetLevelWeather() const;
    CGenericCam* GetLevelCamera() const;
    std::unordered_map<std::int32_t, CGameObject*>* GetLevelObjectTable() const;

    // One frame and the logic steps it owes; returns the milliseconds the steps covered.
    std::uint32_t Update(std::uint32_t elapsedMs, std::uint32_t minStepMs, std::uint32_t maxStepMs);
    void OnActivate(bool active);

    // Messages.
    std::uint8_t* GetMessageBuffer(std::uint32_t size);
    void SendMessage(std::int32_t destination, const MessageHeader* message, bool reliable, bool critical);
    void SetNetworkMode(std::int32_t mode);
    void StopNetwork();
    void StartHost();
    void StartClient();
    void UpdateNetwork(float seconds);
    std::int32_t GetNetworkMode() const { return m_networkMode; }

    // Window and screen.
    platform::Window* GetWindow() const { return m_window; }
    std::int32_t GetClientWidth() const;
    std::int32_t GetClientHeight() const;
    std::int32_t GetScreenWidth() const;
    std::int32_t GetScreenHeight() const;

    // Services.
    CSceneRendererInterface* GetSceneRenderer() const { return m_sceneRenderer; }
    CRasterizerInterface* GetRasterizer() const;
    CInputMan* GetInputManager() const { return m_input; }
    CSoundManagerInterface* GetSoundManager() const { return m_sound; }
    ResourceRegistry* GetResourceRegistry() const { return m_resources; }
    CFontManagerInterface* GetFontManager() const { return m_fonts; }
    CMouseCursorInterface* GetMouseCursor() const { return m_cursor; }
    CNetServerInterface* GetNetServer() const { return m_server; }
    CNetClientInterface* GetNetClient() const { return m_client; }
    CSettings* GetSettings() const { return m_settings; }

    std::uint32_t stepCount = 0;
    double totalSeconds = 0.0;
    float lastStepSeconds = 0.033f;
    float stepsPerSecond = 30.30303f;
    float renderSeconds = 0.033f;
    float stepSeconds = 0.033f;
    bool pointerSuppress = false;
    // Set by a screen that closes on a key in this step, cleared at the start of every step.
    // While set, the escape and chat actions reach no further layer and not the world.
    std::uint8_t inputSwallowed = 0;
    std::uint32_t currentLayerIndex = 0;
    // The battle layer that runs now: its constructor sets it, its destructor clears it.
    CGameActionLayer* currentBattle = nullptr;

protected:
    void DeliverLocally(std::int32_t from, const MessageHeader* message);
    void SendToRemotePlayers(const MessageHeader* message, bool reliable, bool critical);
    // One remote player's connection; nothing for the local, a disconnected or an unconnected one.
    void SendToPlayer(CPlayerBase* player, const MessageHeader* message, bool reliable, bool critical);
    void DestroyLayers();
    // The create message that tells the players about an object the host added.
    void AnnounceNewObject(CGameObject* object);

    platform::Window* m_window = nullptr;
    CSettings* m_settings = nullptr;
    std::int32_t m_networkMode = NET_SINGLE_PLAYER;
    CSceneRendererInterface* m_sceneRenderer = nullptr;
    CInputMan* m_input = nullptr;
    CSoundManagerInterface* m_sound = nullptr;
    ResourceRegistry* m_resources = nullptr;
    CFontManagerInterface* m_fonts = nullptr;
    CMouseCursorInterface* m_cursor = nullptr;
    std::int32_t m_nextObjectId = 1;
    CObjectTable m_objects;
    std::vector<std::pair<std::int32_t, CGameObject*>> m_walk; // the table in ID order
    std::uint64_t m_walkVersion = ~0ull;
    // Network endpoints closed while they were being pumped; deleted once the pump returns.
    std::vector<CNetTrafficSource*> m_retiredEndpoints;
    int m_pumpDepth = 0;
    std::vector<CGameActionLayer*> m_layers;
    std::vector<std::uint8_t> m_messageBuffer;
    CGameLevel* m_level = nullptr;
    CNetClientInterface* m_client = nullptr;
    CNetServerInterface* m_server = nullptr;

    void RetireEndpoint(CNetTrafficSource* endpoint);

    struct TrafficReport {
        std::uint32_t lastReportMs = 0;
        std::uint32_t totals[4] = {};
    };
    TrafficReport m_clientTraffic, m_serverTraffic;
};

// The hover-help text: emptied by the world every step, filled by a hovered widget.
std::string& HoverHelpText();

// Free accessors used across the program.
std::int32_t GetNetworkMode();
CGameLevel* GetCurrentLevel();
// The current level's octree, null without a world or a level.
COctree* GetLevelOctree();
// The registry's object at the index (loaded first), null without a world.
void* GetResource(std::int32_t index);

// The object factory, by OBJECT_TYPE_* (message.h). Subsystems register the classes they own;
// null for anything else.
CGameObject* CreateObject(std::int32_t type);
using ObjectCreator = CGameObject* (*)();
void RegisterObjectClass(std::int32_t type, ObjectCreator creator);
