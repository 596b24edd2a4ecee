#pragma once
// The services the world owns but that live in subsystems above the engine core (scene
// renderer, sound, fonts, cursor, network, UI widgets). The core sees them through these
// interfaces; each subsystem installs a creator for its real class with
// SetEngineServices. Without one the world uses the least service: one that is honestly
// absent (a sound manager without a device, no network) rather than one that pretends.

#include "engine/core/message.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {
class Window;
}
class CGameActionLayer;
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
    // Draws a debug line between two world points at once. A renderer without drawing (the
    // world's own when no scene renderer is installed) draws none.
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

// Sound categories; each has a volume of its own (0..1), set from the settings.
enum : std::uint32_t { SOUND_CATEGORY_EFFECTS = 0, SOUND_CATEGORY_MUSIC = 1, SOUND_CATEGORY_OTHER = 2 };
constexpr std::uint32_t kSoundCategoryCount = 3;
// The handle of no sound.
constexpr std::int32_t kNoSoundHandle = -1;

// A request for one sound. The sources are read while the sound plays (null = none); a sound
// with a position source is positional.
struct ActiveSoundDesc {
    ActiveSoundDesc() { SetDistanceRange(-1.0f, -1.0f); }
    ActiveSoundDesc(const TVector* position, const TVector* velocity, std::uint8_t loop, float maxDistance,
                    float volume, std::uint32_t reserved, std::uint32_t category, std::uint8_t reserved2,
                    std::uint8_t persistent);
    // maxDistance not above 0: 50.0 to 1.0; otherwise minDistance, or maxDistance / 70 when
    // minDistance is not above 0.
    void SetDistanceRange(float maxDistance, float minDistance);

    const TVector* positionSource = nullptr;
    const TVector* velocitySource = nullptr;
    std::uint8_t loop = 0;
    float maxDistance = 50.0f;
    float minDistance = 1.0f;
    float volume = 1.0f;
    std::uint32_t reserved = 0;
    std::uint32_t category = SOUND_CATEGORY_EFFECTS;
    std::uint8_t reserved2 = 0;
    std::uint8_t persistent = 0;
};

// One playing sound as the manager keeps it.
class CActiveSound {
public:
    virtual ~CActiveSound() = default;
    std::int32_t handle = kNoSoundHandle;
    std::int32_t resource = -1;
    std::uint32_t category = SOUND_CATEGORY_EFFECTS;
    bool loop = false;
    float volume = 1.0f;
};

// A streamed Ogg Vorbis sound. When the piece it plays ends, the stream goes on with the
// entries of its follow-up queue, first queued first.
class CVorbisActiveSound : public CActiveSound {
public:
    struct FollowUp {
        std::int32_t sound = -1; // resource index
        std::uint32_t flag = 0;  // 1: a random one of the resource's group
        std::uint16_t flag2 = 0; // 1: plays once, then the last entry loops
    };
    // The streaming thread takes entries while the game adds them: both go through the lock.
    void QueueFollowUp(std::int32_t sound, std::uint32_t flag, std::uint16_t flag2);
    // Takes the first queued entry; false when there is none.
    bool TakeFollowUp(FollowUp* out);
    std::size_t FollowUpCount() const;

private:
    mutable std::mutex m_lock;
    std::deque<FollowUp> m_followUps;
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

    // A sound without a position; kNoSoundHandle and nothing played when the index is -1 or
    // there is no sound device. variant -1: a random one of the resource's group.
    virtual std::int32_t PlayNonPositional(std::int32_t resource, std::uint32_t category, bool loop, float volume,
                                           std::int32_t variant) = 0;
    // Keeps one current music track: the same resource still playing returns its handle.
    virtual std::int32_t PlayMusic(std::int32_t resource, bool loop, float volume) = 0;
    // The current music track's handle, kNoSoundHandle when none.
    virtual std::int32_t GetMusicHandle() = 0;
    // With keepFlagged, sounds whose resource carries the keep flag go on.
    virtual void StopAllSounds(bool keepFlagged) = 0;
    virtual CActiveSound* GetActiveSound(std::int32_t handle) = 0;
    // Starts the sound of the request; kNoSoundHandle when nothing was started (no device,
    // index -1, its category silent, or a positional one-shot beyond its maximum distance
    // from the listener).
    virtual std::int32_t Play(std::int32_t resource, ActiveSoundDesc& desc, std::int32_t variant) = 0;
    // A handle that names no active sound does nothing.
    virtual void StopSound(std::int32_t handle) = 0;
    virtual bool IsSoundPlaying(std::int32_t handle) = 0;

    // The three category volumes from the settings' volume floats, each clamped to 0..1.
    virtual void ApplyVolumeSettings(const CSettings& settings);
    float GetCategoryVolume(std::uint32_t category) const {
        return category < kSoundCategoryCount ? categoryVolumes[category] : 0.0f;
    }

    float categoryVolumes[kSoundCategoryCount] = {1.0f, 1.0f, 1.0f};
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
    // The message overlay layer (it also implements CMessageOverlay, session.h) that the first
    // session manager pushes; without one sessions show no texts.
    std::function<CGameActionLayer*()> createMessageOverlay;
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
    std::int32_t PlayNonPositional(std::int32_t, std::uint32_t, bool, float, std::int32_t) override {
        return kNoSoundHandle;
    }
    std::int32_t PlayMusic(std::int32_t, bool, float) override { return kNoSoundHandle; }
    std::int32_t GetMusicHandle() override { return kNoSoundHandle; }
    void StopAllSounds(bool) override {}
    CActiveSound* GetActiveSound(std::int32_t) override { return nullptr; }
    std::int32_t Play(std::int32_t, ActiveSoundDesc&, std::int32_t) override { return kNoSoundHandle; }
    void StopSound(std::int32_t) override {}
    bool IsSoundPlaying(std::int32_t) override { return false; }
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
