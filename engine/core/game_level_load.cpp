// Loading a level from its description text: the keys, the order of the parts, the fog chosen
// by the scenery detail, characters, cut scenes, the sky, the default camera, the load screen,
// the shadow, reflection and texture cache set-up, and the triggers file.
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_level.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/level_contents.h"
#include "engine/core/observer_cam.h"
#include "engine/core/octree.h"
#include "engine/core/param_tokenizer.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The comma counts as a separator too, so a list may be written as "a,b", as "a b" or with one
// name to a line.
constexpr const char* kNameSeparators = "\t\n\r ,";
// The default camera's lens.
constexpr float kDefaultCameraAspect = 1.3333334f;
constexpr float kDefaultCameraFieldOfView = 1.134464f; // 65 degrees
constexpr float kDefaultCameraDamping = 0.95f;
// The load screen's art is drawn for this screen size, centred on larger ones.
constexpr std::int32_t kLoadScreenWidth = 640;
constexpr std::int32_t kLoadScreenHeight = 480;

// World, Rasterizer and Display pass a null on down the chain, so the loading steps test the
// pointer they get and do without what is not there.
CGameWorld* World() {
    return CGameWorld::GetInstance();
}

CRasterizerInterface* Rasterizer() {
    CGameWorld* world = World();
    return world ? world->GetRasterizer() : nullptr;
}

DisplaySettings* Display() {
    CGameWorld* world = World();
    CSettings* settings = world ? world->GetSettings() : nullptr;
    return settings ? &settings->Display() : nullptr;
}

// Cuts the block at runs of separators, so two in a row give no empty name and an empty block
// gives an empty list. With "elf, orc" the first name spans 0 to 3; the next search starts at 3,
// skips the comma and blank to 5, finds no separator after it and takes the end of the text, 8.
std::vector<std::string> SplitNames(const std::string& block) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t start = block.find_first_not_of(kNameSeparators, at);
        if (start == std::string::npos)
            break;
        std::size_t end = block.find_first_of(kNameSeparators, start);
        if (end == std::string::npos)
            end = block.size();
        names.push_back(block.substr(start, end - start));
        at = end;
    }
    return names;
}

// The block of the key, false when the text has none.
bool Block(const char* text, const char* key, std::string* out) {
    // Cleared first, so a failed lookup with no text leaves nothing of an earlier one behind;
    // LoadFog uses one string for up to three lookups.
    out->clear();
    return text && GetParamBlock(text, key, out, 0);
}

} // namespace

// Runs the numbered steps in order and returns false only when terrain is short. What was done
// before that point stays done: the renderer has this level's fog, the switches are changed, and a
// load screen already pushed remains with the world. The LoadXxx steps read m_levelText, so it has
// to be filled before them.
bool CGameLevel::Load(const char* descriptionText, std::int32_t) {
    CGameWorld* world = World();
    CSceneRendererInterface* renderer = world ? world->GetSceneRenderer() : nullptr;

    // 1. The renderer draws with this level's lights and fog.
    if (renderer) {
        if (CSceneRenderPass* pass = GetSceneRenderPass(renderer))
            pass->SetLightManager(m_lights.get());
        renderer->SetFogSettings(m_fog.get());
    }

    // 2. The description stays with the level.
    m_levelText = descriptionText ? descriptionText : "";
    // Points into m_levelText, so that string must not be assigned to again while Load is running.
    const char* text = m_levelText.c_str();
    m_sideFileFolder = GetLevelPathParam(text, "AuxillaryFolder");

    // 3-4. No custom textures of the last level, the cache quotas, and a black screen.
    if (CRasterizerInterface* r = Rasterizer()) {
        r->ClearCustomTextures();
        ConfigureTextureCache();
        // When the frame cannot begin, the clear is skipped but Present is still called.
        if (r->BeginFrame()) {
            r->Clear(true, true, 0xFF000000);
            r->EndFrame();
        }
        r->Present();
    } else {
        ConfigureTextureCache();
    }

    // 5. The load screen.
    const bool loadScreen = ShowLoadScreen();
    if (loadScreen)
        UpdateLoadScreen(0);

    // 6. Display and cross-reference switches; the cross-reference ones keep their value when
    // the description does not name them.
    if (DisplaySettings* display = Display())
        display->forceHardAlpha = GetParamBool(text, "ForceHardAlpha") ? 1 : 0;
    // The key names the off state, so its value is turned round before it is stored.
    MeshFaceAlphaSortSwitch() = !GetParamBool(text, "DisableMeshFaceAlphaSort");
    if (m_lights) {
        // Starts at 1, 1, 1, so a description without the key stores a multiplier that changes
        // nothing instead of leaving the old one.
        TVector multiplier(1.0f, 1.0f, 1.0f);
        if (HasParam(text, "LightMultiplier"))
            GetParamVector(&multiplier, text, "LightMultiplier");
        m_lights->multiplier[0] = multiplier.x;
        m_lights->multiplier[1] = multiplier.y;
        m_lights->multiplier[2] = multiplier.z;
    }
    LevelLoadSwitches& switches = GetLevelLoadSwitches();
    if (HasParam(text, "LoadXRefs"))
        switches.loadXRefs = GetParamBool(text, "LoadXRefs");
    if (HasParam(text, "LoadTerrainXRefs"))
        switches.loadXRefs = GetParamBool(text, "LoadTerrainXRefs");
    if (HasParam(text, "EnableXRefCastShadows"))
        switches.xrefCastShadows = GetParamBool(text, "EnableXRefCastShadows");
    if (HasParam(text, "EnableXRefRecShadows"))
        switches.xrefReceiveShadows = GetParamBool(text, "EnableXRefRecShadows");

    // 7. The terrain; a mesh that does not load ends the load.
    LoadTerrain();
    // Compares what was loaded with what the description counts. With three meshes named and two
    // instances made, 2 < 3 ends the load; a description that names none passes, as 0 < 0 is
    // false.
    const int terrainMeshes = GetTerrainMeshCount(text);
    if (m_terrainInstances.size() < static_cast<std::size_t>(terrainMeshes)) {
        DebugPrintf("CGameLevel: the terrain did not load; the level is not loaded.\n");
        return false;
    }
    AddLights();
    LoadStaticVertexLights();

    // 8.
    LoadFog();
    if (loadScreen)
        UpdateLoadScreen(1);

    // 9.
    LoadCharacters();
    LoadCutScenes();
    LoadSky();
    AddDefaultObserverCamera();

    // 10.
    LoadOccludersAndPaths();
    LoadLevelObjects();
    if (loadScreen)
        UpdateLoadScreen(2);

    // 11.
    FinishLoading();
    // Stages 0 to 3 go to the art's hook as the frame number: at the start, after the fog, after
    // the level objects and here at the end.
    if (loadScreen)
        UpdateLoadScreen(3);

    // 12-13.
    if (const char* controller = GetParamString(text, "ObjectiveController"))
        SetObjectiveController(std::string(controller).c_str());
    // Returns nothing, so a triggers file that cannot be read is reported but does not make the
    // load fail.
    LoadTriggers();
    return true;
}

// The quota's position is the power of two: position 8 allows 100 textures of 256 texels a side,
// position 9 allows 100 of 512. The table must keep its twelve entries in that order. Nothing is
// set when there is no rasterizer device.
void CGameLevel::ConfigureTextureCache() {
    // Texture counts per size class, 2^0 to 2^11 texels a side.
    static constexpr std::uint32_t kQuotas[12] = {0, 0, 110, 120, 140, 130, 110, 100, 100, 25, 8, 0};
    if (CRasterizerDevice* device = GetRasterizerDevice(Rasterizer()))
        device->SetTextureCacheSize(500, 800, kQuotas);
}

// Tries the fog blocks from the cheapest the detail allows up to the plain one. Detail 0 looks for
// "lowfog", then "medfog", then "fog"; detail 0.3 starts at "medfog"; detail 1 looks at "fog"
// alone. A level that has just "fog" therefore gets it at every detail.
void CGameLevel::LoadFog() {
    if (!m_fog)
        return;
    const char* text = m_levelText.c_str();
    const DisplaySettings* display = Display();
    const float detail = display ? display->sceneryDetail : 1.0f;
    std::string block;
    bool found = false;
    if (detail == 0.0f)
        found = Block(text, "lowfog", &block);
    if (!found && detail <= 0.5f)
        found = Block(text, "medfog", &block);
    if (!found)
        found = Block(text, "fog", &block);
    if (!found) {
        // No block at all means no fog, so it is switched off rather than left as it was.
        m_fog->enabled = false;
        return;
    }
    FogParameters parameters;
    ReadFogParameters(&parameters, block.c_str());
    // The description gives elevations in the terrain's own coordinates, while the level is
    // shifted by m_terrainOffset. With an offset of 50 in z, a fog start at 120 becomes 70.
    // LoadSky hands the same offset to MoveMeshForLevel, so the two stay in step.
    parameters.fogStartElevation -= m_terrainOffset.z;
    parameters.fogEndElevation -= m_terrainOffset.z;
    m_fog->Set(parameters);
}

void CGameLevel::LoadCharacters() {
    std::vector<CharacterDefinition>& definitions = GetCharacterDefinitions();
    // The list is shared and outlives the level, so it is emptied before the block is looked up; a
    // level without "Characters" then ends up with none.
    definitions.clear();
    std::string block;
    if (!Block(m_levelText.c_str(), "Characters", &block))
        return;
    for (const std::string& name : SplitNames(block)) {
        CharacterDefinition definition;
        // A name whose definition does not load is left out and the others still go in, so
        // positions in the list need not match positions in the block.
        if (LoadCharacterDefinition(&definition, name.c_str()))
            definitions.push_back(std::move(definition));
    }
}

void CGameLevel::LoadCutScenes() {
    std::string block;
    if (!Block(m_levelText.c_str(), "CutScenes", &block))
        return;
    CGameWorld* world = World();
    const std::vector<std::string> tokens = SplitNames(block);
    // Pairs of a name and a number; a name left without its number makes nothing.
    for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const std::string& name = tokens[i];
        const std::int32_t number = ParseIntC(tokens[i + 1].c_str());
        CCutScene* scene = NewCutScene(name.c_str(), number);
        if (!scene)
            continue;
        if (!world) {
            // With no world to take the scene it still belongs to this loop and has to be deleted
            // here. After AddObject it must not be.
            delete scene;
            continue;
        }
        world->AddObject(scene, NEXT_OBJECT_ID);
        DebugPrintf("Adding cut scene \"%s\"\n", name.c_str());
    }
}

// Leaves the sky mesh alone whenever a step fails: no registry, no path, a negative index from
// Register, or a resource that is not a mesh.
void CGameLevel::LoadSky() {
    CGameWorld* world = World();
    ResourceRegistry* registry = world ? world->GetResourceRegistry() : nullptr;
    const std::string path = GetLevelPathParam(m_levelText.c_str(), "SkyMesh");
    if (!registry || path.empty())
        return;
    const std::int32_t index = registry->Register(path);
    void* object = index >= 0 ? registry->Get(index) : nullptr;
    // The registry returns a plain void pointer, so the type has to be checked before the cast
    // below; any other resource read as a mesh would be undefined behaviour.
    if (!object || registry->GetType(index) != kResourceMesh)
        return;
    auto* mesh = static_cast<CMeshResource*>(object);
    // Only an unnamed mesh takes the path as its name; a name it already has is kept.
    if (mesh->name.empty())
        mesh->name = path;
    mesh->LoadTextures(true);
    MoveMeshForLevel(mesh, m_terrainOffset);
    SetSkyMesh(mesh);
}

// Puts the camera in the middle of the octree's root box, or of the terrain box when there is no
// octree. A side from -100 to 300 gives -100 + 400 * 0.5 = 100.
void CGameLevel::AddDefaultObserverCamera() {
    if (!GetParamBool(m_levelText.c_str(), "AddDefaultObserverCamera"))
        return;
    COrientation frame;
    const TBox& root = m_octree ? m_octree->rootBox : m_terrainBox;
    frame.position =
        TVector(root.min.x + (root.max.x - root.min.x) * 0.5f, root.min.y + (root.max.y - root.min.y) * 0.5f,
                root.min.z + (root.max.z - root.min.z) * 0.5f);
    auto* camera = new CObserverCam;
    camera->SetPose(frame, 0, kDefaultCameraDamping, false);
    camera->view.SetAspectRatio(kDefaultCameraAspect);
    camera->view.SetFieldOfView(kDefaultCameraFieldOfView);
    AddCamera(camera);
}

// Sizes the shadow, reflection and light-map resources. It needs the octree and terrain instances,
// so it comes after the loading steps. The light-map part must stay last, because its early
// returns leave the whole method.
void CGameLevel::FinishLoading() {
    CGameWorld* world = World();
    CSceneRendererInterface* renderer = world ? world->GetSceneRenderer() : nullptr;
    CRasterizerInterface* r = Rasterizer();
    const DisplaySettings* display = Display();

    // 1. Dynamic shadow textures by the shadow detail.
    std::uint32_t counts[CDynamicShadowManager::kSizeClasses] = {};
    const float shadowDetail = display ? display->shadowDetail : 1.0f;
    // Full detail is tested as exactly 1.0: eight textures in each of classes 7 and 8. From 0.5
    // up, any other value gives two in class 6, and below 0.5 all counts stay 0.
    if (shadowDetail == 1.0f) {
        counts[8] = 8;
        counts[7] = 8;
    } else if (shadowDetail >= 0.5f) {
        counts[6] = 2;
    }
    if (m_shadows)
        m_shadows->Init(renderer, m_octree.get(), counts, 16.0f);

    // 2. Eight reflection cubes of 128 texels.
    const std::vector<std::uint32_t> cubes(8, 128);
    if (m_reflections)
        m_reflections->ResizeMaps(static_cast<std::uint32_t>(cubes.size()));
    if (r)
        r->SetTextureFormats(cubes);

    // 3. Texture sets for the light maps of the first terrain instance.
    if (!r || !display || !(display->flags & 1u) || m_terrainInstances.empty())
        return;
    std::vector<std::uint32_t> formats;
    const PixelBufferDesc* colour = r->GetColorBufferDesc();
    // The two 8-bit-per-channel formats need full texture detail and a colour buffer of at least
    // three bytes per pixel. The set is then 20, 22, 23, 24, 30; otherwise it is 23, 24, 30.
    if (display->textureDetail == 1.0f && colour && colour->bytesPerPixel >= 3)
        formats = {20, 22};                      // R8G8B8, X8R8G8B8
    formats.insert(formats.end(), {23, 24, 30}); // R5G6B5, X1R5G5B5, X4R4G4B4
    CMeshInstance* owner = m_terrainInstances.front()->GetLodOwnerRoot();
    if (!owner)
        return;
    TextureSizeQuery size = GetTextureSizeQuery();
    for (CTexture* page : owner->lightMapPages) {
        std::uint32_t width = 0, height = 0;
        // The order of the tests matters: the page and the query function are checked for null
        // before the query is called.
        if (!page || !size || !size(page, &width, &height)) {
            DebugPrintf("CGameLevel: a light-map page of unknown size gets no texture set.\n");
            continue;
        }
        r->CreateTextureSet(page, formats, width, height, 1, false, false, false);
    }
}

// True only when a layer was really pushed; Load relies on this before it draws any stage. A
// missing path, a missing file or no show hook simply means loading without a screen.
bool CGameLevel::ShowLoadScreen() {
    CGameWorld* world = World();
    const std::string path = GetLevelPathParam(m_levelText.c_str(), "LoadScreenUI");
    const LevelLoadScreenArt& art = GetLevelLoadScreenArt();
    if (!world || path.empty() || !platform::FileExists(path) || !art.show)
        return false;
    // Marked for deletion from the start: the world removes it at its first tick after loading.
    auto* layer = new CUIActionLayer;
    layer->clearBeforeDraw = true;
    layer->MarkForDeletion();
    const DisplaySettings* display = Display();
    const std::int32_t width = display ? display->width : kLoadScreenWidth;
    const std::int32_t height = display ? display->height : kLoadScreenHeight;
    // Half the spare room goes on each side: 1024 by 768 gives 192 and 144. On a screen smaller
    // than the art the offsets turn negative.
    if (!art.show(layer, path.c_str(), (width - kLoadScreenWidth) / 2, (height - kLoadScreenHeight) / 2)) {
        // The layer has not been pushed yet, so nothing else owns it and it is deleted here.
        delete layer;
        return false;
    }
    world->PushLayer(layer);
    m_loadScreen = layer;
    return true;
}

// Load works through in a single call, so each stage has to be drawn and presented from here to be
// seen.
void CGameLevel::UpdateLoadScreen(int stage) {
    CGameWorld* world = World();
    if (!world || world->Layers().empty())
        return;
    CGameActionLayer* top = world->Layers().back();
    // When the top layer is of another type the frame number is not set, but that layer is still
    // drawn.
    auto* ui = dynamic_cast<CUIActionLayer*>(top);
    const LevelLoadScreenArt& art = GetLevelLoadScreenArt();
    // The art's hook finds the layer's sprite among its widgets.
    if (ui && art.setFrame)
        art.setFrame(ui, stage);

    // One frame of the top layer alone.
    CSceneRendererInterface* renderer = world->GetSceneRenderer();
    CRasterizerInterface* r = Rasterizer();
    if (CSceneRenderPass* pass = GetSceneRenderPass(renderer)) {
        if (pass->BeginRender(pass->ViewBox(), r, true))
            pass->EndRender();
    }
    // Render may leave the colour buffer locked and report it through this pointer; it is unlocked
    // before Present.
    PixelBufferDesc* locked = nullptr;
    top->Render(renderer, &locked);
    if (r) {
        if (locked)
            r->UnlockColorBuffer();
        r->Present();
    }
}

void CGameLevel::LoadTriggers() {
    // Tests the level file itself, not the triggers file. A level whose own file is not there
    // skips triggers silently, while a triggers file that cannot be read is reported below.
    if (m_levelPath.size() <= 4 || !platform::FileExists(m_levelPath))
        return;
    const std::string path = LevelSideFilePath(m_levelPath, "_triggers.bin");
    auto data = platform::ReadWholeFile(path);
    if (!data) {
        ReportFileOpenError(path.c_str());
        return;
    }
    for (const TriggerBoxRecord& record : ReadTriggersFile(data->data(), data->size()))
        m_triggers.AddBoxTrigger(0, record);
}
