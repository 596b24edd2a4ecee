#pragma once
// The services the world owns but that live in subsystems above the engine core (scene
// renderer, sound, fonts, cursor, network, UI widgets). The core sees them through these
// interfaces; each subsystem installs a creator for its real class with
// SetEngineServices. Without one the world uses the least service: one that is honestly
// absent (a sound manager without a device, no network) rather than one that pretends.

#include "engine/core/message.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class Window;
}
class CRasterizerInterface;
class CSettings;
class CViewParameters;
class ResourceRegistry;
struct FogSettings;
struct PixelBufferDesc;
struct TColor;
struct TVector;

// The world's draw manager.
class CSceneRendererInterface {
public:
    virtual ~CSceneRendererInterface() = default;
    // Makes the rasterizer current (and default), hands it the fog block and runs one empty
    // frame on it.
    virtual bool AttachRasterizer(CRasterizerInterface* rasterizer, std::uint32_t, std::uint32_t);
    // Replaces the current rasterizer without any frame (null detaches it); the fog block, when
    // there is one, goes to the new rasterizer.
    virtual void ReplaceRasterizer(CRasterizerInterface* rasterizer);
    // The level's fog block for drawing (not owned; null for none). The current rasterizer gets
    // it at once, so it never keeps a block the renderer has let go of.
    virtual void SetFogSettings(FogSettings* fog);
    CRasterizerInterface* GetRasterizer() const { return rasterizer; }
    FogSettings* GetFogSettings() const { return fogSettings; }
    // The camera the listener follows; null until a level sets one.
    virtual const CViewParameters* GetCamera() const { return nullptr; }
    // Queues a debug line between two world points, drawn with the frame. The least renderer
    // draws none.
    virtual void DrawLine(const TVector& a, const TVector& b, TColor colour);

    CRasterizerInterface* rasterizer = nullptr;
    FogSettings* fogSettings = nullptr;
    float lodScale = 1.0f;
    float detail = 1.0f;
    std::uint32_t drawCounters[2] = {};
    // Counts render passes; the rasterizer copies it at BeginFrame and compares it with the
    // visibility stamps of sections and layers.
    std::uint32_t passCounter = 1000;
};

class CSoundManagerInterface {
public:
    virtual ~CSoundManagerInterface() = default;
    virtual bool Init(ResourceRegistry* registry, platform::Window* window, CSettings* settings) = 0;
    virtual void Update(float stepSeconds, const CViewParameters* listener, double totalSeconds) = 0;
    virtual void ReleaseSoundResources(bool keepMarked) = 0;
    virtual void RefreshVolumes() = 0;
    // Interface sounds without a 3D position: a random variant of the resource at volume 1.0,
    // once or looped.
    virtual void PlayGlobal(std::int32_t soundResource, bool loop) = 0;
    // Stops the first active sound of the resource, when there is one.
    virtual void StopGlobal(std::int32_t soundResource) = 0;
    virtual bool IsGlobalPlaying(std::int32_t soundResource) = 0;
    // An active sound of the resource was started looped.
    virtual bool IsGlobalLooping(std::int32_t soundResource) = 0;
};

// The global sound functions go to the world's sound manager; without a world they do nothing
// and answer false. A resource id of 0 or below is no sound.
void PlayGlobalSound(std::int32_t soundResource, bool loop);
void StopGlobalSound(std::int32_t soundResource);
bool IsGlobalSoundPlaying(std::int32_t soundResource);
bool IsGlobalSoundLooping(std::int32_t soundResource);

class CFontManagerInterface {
public:
    virtual ~CFontManagerInterface() = default;
};

// The software mouse cursor drawn into the frame.
class CMouseCursorInterface {
public:
    virtual ~CMouseCursorInterface() = default;
    virtual void Update() = 0;
    virtual bool HasImageForCurrentFrame() = 0;
    virtual void Invalidate() = 0;
    virtual void Draw(CSceneRendererInterface* renderer, bool force, PixelBufferDesc** locked) = 0;
};

// The four traffic totals every network endpoint keeps.
class CNetTrafficSource {
public:
    virtual ~CNetTrafficSource() = default;
    virtual std::uint32_t GetTcpBytesSent() = 0;
    virtual std::uint32_t GetTcpBytesReceived() = 0;
    virtual std::uint32_t GetUdpBytesSent() = 0;
    virtual std::uint32_t GetUdpBytesReceived() = 0;
};

class CNetServerInterface : public CNetTrafficSource {
public:
    virtual void SetReceiver(CMessageReceiver* receiver) = 0;
    virtual void Update(std::uint32_t elapsedMs) = 0;
    // One connection; a connection it does not have sends nothing.
    virtual void Send(std::uint32_t connection, const MessageHeader* message, bool reliable, bool critical) = 0;
    virtual void Close() = 0;
};

class CNetClientInterface : public CNetTrafficSource {
public:
    virtual void SetReceiver(CMessageReceiver* receiver) = 0;
    virtual void Update(std::uint32_t elapsedMs) = 0;
    // To the host.
    virtual void Send(const MessageHeader* message, bool reliable, bool critical) = 0;
    virtual void Close() = 0;
};

// A screen's widget container.
class CUIManagerInterface {
public:
    virtual ~CUIManagerInterface() = default;
    virtual void Tick(std::uint32_t milliseconds) = 0;
    virtual void Update(std::int32_t x, std::int32_t y, bool buttonDown) = 0;
    virtual void HandleKey(std::int32_t virtualKey, std::int32_t character) = 0;
    // Draws into a locked buffer of the given pixel format (8, 15, 16, 24 or 32).
    virtual void Draw(const PixelBufferDesc& target, int pixelFormat, std::int32_t x, std::int32_t y) = 0;
};

// A screen's art set.
class CSpriteLibraryInterface {
public:
    virtual ~CSpriteLibraryInterface() = default;
    // Re-converts the sprites when the screen's pixel format differs from the one they were
    // loaded for.
    virtual void Reload(int screenPixelFormat) = 0;
};

struct EngineServices {
    std::function<CSceneRendererInterface*()> createSceneRenderer;
    std::function<CSoundManagerInterface*()> createSoundManager;
    std::function<CFontManagerInterface*()> createFontManager;
    std::function<CMouseCursorInterface*(const char* layoutPath)> createMouseCursor;
    // The rasterizer it gives also implements CRasterizerDevice (GetRasterizerDevice).
    std::function<CRasterizerInterface*()> createRasterizer;
    std::function<CNetServerInterface*()> createNetServer;
    std::function<CNetClientInterface*()> createNetClient;
    std::function<CUIManagerInterface*()> createUIManager;
    std::function<CSpriteLibraryInterface*()> createSpriteLibrary;
};

// The creators in force; unset ones fall back to the least services.
const EngineServices& GetEngineServices();
void SetEngineServices(EngineServices services);

// The least services, also used by tests.
class CSilentSoundManager : public CSoundManagerInterface {
public:
    bool Init(ResourceRegistry*, platform::Window*, CSettings*) override;
    void Update(float, const CViewParameters*, double) override {}
    void ReleaseSoundResources(bool) override {}
    void RefreshVolumes() override {}
    void PlayGlobal(std::int32_t, bool) override {}
    void StopGlobal(std::int32_t) override {}
    bool IsGlobalPlaying(std::int32_t) override { return false; }
    bool IsGlobalLooping(std::int32_t) override { return false; }
};

// A server without connections and a client without a host: both send nothing and count
// nothing. The least network services, also used by tests.
class CNullNetServer : public CNetServerInterface {
public:
    void SetReceiver(CMessageReceiver*) override {}
    void Update(std::uint32_t) override {}
    void Send(std::uint32_t, const MessageHeader*, bool, bool) override {}
    void Close() override {}
    std::uint32_t GetTcpBytesSent() override { return 0; }
    std::uint32_t GetTcpBytesReceived() override { return 0; }
    std::uint32_t GetUdpBytesSent() override { return 0; }
    std::uint32_t GetUdpBytesReceived() override { return 0; }
};

class CNullNetClient : public CNetClientInterface {
public:
    void SetReceiver(CMessageReceiver*) override {}
    void Update(std::uint32_t) override {}
    void Send(const MessageHeader*, bool, bool) override {}
    void Close() override {}
    std::uint32_t GetTcpBytesSent() override { return 0; }
    std::uint32_t GetTcpBytesReceived() override { return 0; }
    std::uint32_t GetUdpBytesSent() override { return 0; }
    std::uint32_t GetUdpBytesReceived() override { return 0; }
};
