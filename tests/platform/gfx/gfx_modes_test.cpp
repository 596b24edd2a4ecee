// The adapter's display modes, format checks and depth matches, and the refusal of stage
// operations, addressing modes and vertex formats the caps do not offer.

#include "tests/platform/gfx/gfx_fixture.h"

#include <algorithm>
#include <string>
#include <tuple>

using namespace gfxtest;

namespace {

// Checks that what the adapter reports before a device exists agrees with what a created device
// then does. The helpers read the mode list, pick a depth format for a colour format and create a
// full-screen device from a mode, so the tests can walk the list and create, clear and present in
// each entry. Other tests configure a System with its own modes, disabled formats or caps profile
// and compare the answers with creation and Reset. The last ones set stage states and vertex
// formats on a device, and check that a refused value leaves the earlier one in force.
constexpr Format kDepthOrder[] = {Format::D32,   Format::D24X8,   Format::D16,  Format::D16Lockable,
                                  Format::D24S8, Format::D24X4S4, Format::D15S1};

// The first depth format of the creation order that the adapter offers with `format`.
Format ChooseDepth(const System& sys, Format format) {
    // Both questions must be answered Ok: a depth format can exist on the adapter and still not go
    // with this colour format. The colour format stands for both the display and the render
    // target, as in full screen.
    for (Format d : kDepthOrder) {
        if (sys.CheckDeviceFormat(0, format, usage::DepthStencil, ResourceType::Surface, d) == Result::Ok &&
            sys.CheckDepthStencilMatch(0, format, format, d) == Result::Ok) {
            return d;
        }
    }
    // Unknown tells the caller that no depth format fits; the disabled-formats test relies on such
    // a colour format having no modes.
    return Format::Unknown;
}

// Sizes the list from ModeCount and fills it by index. It returns a value, so it cannot use
// ASSERT; an entry that fails to enumerate is reported and stays default-constructed in the list.
std::vector<DisplayMode> Modes(const System& sys) {
    std::vector<DisplayMode> modes(sys.ModeCount(0));
    for (std::uint32_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(sys.EnumMode(0, i, modes[i]), Result::Ok);
    }
    return modes;
}

// Puts the four fields into a tuple, so that one == compares size, rate and format together.
auto Key(const DisplayMode& m) {
    return std::tuple(m.width, m.height, m.refreshRate, m.format);
}

// Hands back the creation result instead of checking it, since some callers expect Ok and others a
// refusal.
Result CreateFullScreen(System& sys, const DisplayMode& m, Ref<Device>& dev) {
    PresentParameters pp;
    pp.windowed = false;
    pp.backBufferWidth = m.width;
    pp.backBufferHeight = m.height;
    pp.backBufferFormat = m.format;
    pp.fullScreenRefreshRate = m.refreshRate;
    // The depth format is looked up for the mode's own colour format, because a 16-bit and a
    // 32-bit mode may need different ones.
    pp.autoDepthStencilFormat = ChooseDepth(sys, m.format);
    return sys.CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out());
}

// Each offered mode makes a full-screen device whose back buffer is that mode, and draws.
void ExpectEveryModeCreates(System& sys) {
    for (const DisplayMode& m : Modes(sys)) {
        SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height) + " format " +
                     std::to_string(unsigned(m.format)));
        // The device lives for one pass of the loop, so its reference is dropped before the next
        // mode is tried. The back buffer reference is declared after it and therefore goes first.
        Ref<Device> dev;
        // A fatal failure leaves only this helper: the remaining modes are skipped, but the
        // calling test carries on after the call.
        ASSERT_EQ(CreateFullScreen(sys, m, dev), Result::Ok);
        Ref<Surface> bb;
        ASSERT_EQ(dev->GetBackBuffer(0, bb.Out()), Result::Ok);
        EXPECT_EQ(bb->Width(), m.width);
        EXPECT_EQ(bb->Height(), m.height);
        EXPECT_EQ(bb->GetFormat(), m.format);
        EXPECT_FALSE(dev->GetPresentParameters().windowed);
        // Clearing depth along with colour brings in the depth format ChooseDepth picked, not just
        // the back buffer.
        EXPECT_EQ(dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0), Result::Ok);
        EXPECT_EQ(dev->Present(), Result::Ok);
    }
}

} // namespace

TEST(DisplayModes, DesktopModeIsTheSettingOrTheOffscreenDesktop) {
    // The tests start no SDL video: the adapter reports the offscreen desktop.
    Ref<System> sys = System::Create();
    DisplayMode m;
    ASSERT_EQ(sys->GetDisplayMode(0, m), Result::Ok);
    EXPECT_EQ(Key(m), Key({1920, 1080, 60, Format::X8R8G8B8}));
    // Adapter 0 is the only one, so index 1 is already out of range.
    EXPECT_EQ(sys->GetDisplayMode(1, m), Result::InvalidCall);

    SystemConfig cfg;
    // All four values differ from the default desktop checked above, so a setting that was ignored
    // could not pass.
    cfg.desktopMode = {1024, 768, 75, Format::R5G6B5};
    Ref<System> fixed = System::Create(cfg);
    ASSERT_EQ(fixed->GetDisplayMode(0, m), Result::Ok);
    EXPECT_EQ(Key(m), Key(cfg.desktopMode));
}

TEST(GlDisplayModes, OffscreenListHasTheCommonSizesIn16And32BitsAndEveryModeCreates) {
    Ref<System> sys = System::Create();
    const std::vector<DisplayMode> modes = Modes(*sys);
    const std::uint32_t sizes[][2] = {{640, 480},  {800, 600},   {1024, 768},  {1152, 864},
                                      {1280, 720}, {1280, 1024}, {1600, 1200}, {1920, 1080}};
    std::vector<DisplayMode> expect;
    // The format is the outer loop, so all 16-bit modes come before the 32-bit ones. With eight
    // sizes, index 10 is 8 + 2: 1024x768 in X8R8G8B8.
    for (Format f : {Format::R5G6B5, Format::X8R8G8B8}) {
        for (const auto& s : sizes) {
            expect.push_back({s[0], s[1], 60, f});
        }
    }
    // Fatal, because the loop below uses the index of one list in the other.
    ASSERT_EQ(modes.size(), expect.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(Key(modes[i]), Key(expect[i])) << i;
    }
    DisplayMode past;
    // Valid indices end at size - 1; with 16 modes, index 16 is the first one refused.
    EXPECT_EQ(sys->EnumMode(0, std::uint32_t(modes.size()), past), Result::InvalidCall);
    // ModeCount has no result code to return, so an adapter that does not exist shows as zero
    // modes.
    EXPECT_EQ(sys->ModeCount(1), 0u);
    ExpectEveryModeCreates(*sys);
}

TEST(GlDisplayModes, FixedListIsOfferedInItsOrderWithoutFormatsTheDeviceCannotDrawOrDepthMatch) {
    SystemConfig cfg;
    // The mode choice's cases: one size at 60 and 85 Hz, two records of one size and rate, a
    // 24-bit mode first among the 32-bit ones, and a 16-bit desktop.
    cfg.displayModes = {{800, 600, 60, Format::R8G8B8},   {640, 480, 60, Format::X8R8G8B8},
                        {640, 480, 85, Format::X8R8G8B8}, {800, 600, 60, Format::R5G6B5},
                        {800, 600, 60, Format::X1R5G5B5}, {1024, 768, 0, Format::R5G6B5}};
    cfg.desktopMode = {1024, 768, 60, Format::R5G6B5};
    Ref<System> sys = System::Create(cfg);
    // Starts after the System is made and before its modes are listed, so the message checked
    // below has to come from the listing.
    platform::DebugCapture capture;
    const std::vector<DisplayMode> modes = Modes(*sys);
    // Just the R8G8B8 entry drops out, leaving five of six. It is the first one configured, so
    // offered mode i is configured mode i + 1: offered 0 is 640x480 at 60 Hz.
    ASSERT_EQ(modes.size(), cfg.displayModes.size() - 1);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(Key(modes[i]), Key(cfg.displayModes[i + 1])) << i;
    }
    EXPECT_TRUE(capture.Contains("display modes of format 20 are not offered"));
    DisplayMode desktop;
    sys->GetDisplayMode(0, desktop);
    EXPECT_EQ(desktop.format, Format::R5G6B5);
    // The list includes a mode with rate 0, which has to create a device like the others.
    ExpectEveryModeCreates(*sys);

    // The 24-bit mode is no mode of this adapter: full screen in it is refused.
    Ref<Device> dev;
    // This is the entry that was left out of the list, so asking for it directly must fail as
    // well.
    EXPECT_EQ(CreateFullScreen(*sys, cfg.displayModes[0], dev), Result::NotAvailable);
    // Windowed on the 16-bit desktop: the back buffer takes the desktop format.
    PresentParameters pp;
    // Only the two formats are set; the rest stays at the defaults of PresentParameters.
    pp.backBufferFormat = desktop.format;
    pp.autoDepthStencilFormat = ChooseDepth(*sys, desktop.format);
    ASSERT_EQ(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out()), Result::Ok);
    EXPECT_EQ(dev->GetPresentParameters().backBufferFormat, Format::R5G6B5);
}

TEST(GlDisplayModes, FullScreenOutsideTheModesIsRefusedAtCreationAndReset) {
    SystemConfig cfg;
    cfg.displayModes = {{640, 480, 60, Format::R5G6B5}, {800, 600, 75, Format::X8R8G8B8}};
    Ref<System> sys = System::Create(cfg);
    Ref<Device> dev;
    platform::DebugCapture capture;
    // Each request misses the list in one respect: 700x500 is no listed size, 640x480 is listed
    // only in R5G6B5, and 800x600 is listed only at 75 Hz. The vector type is spelled out because
    // nested braces alone have no type to loop over.
    for (const DisplayMode& m : std::vector<DisplayMode>{
             {700, 500, 60, Format::X8R8G8B8}, {640, 480, 60, Format::X8R8G8B8}, {800, 600, 60, Format::X8R8G8B8}}) {
        EXPECT_EQ(CreateFullScreen(*sys, m, dev), Result::NotAvailable);
    }
    EXPECT_TRUE(capture.Contains("is not a mode of this adapter"));
    // Rate 0 is the mode's own rate.
    ASSERT_EQ(CreateFullScreen(*sys, {800, 600, 0, Format::X8R8G8B8}, dev), Result::Ok);
    // The parameters the device reports are the base for every Reset below, so each attempt
    // differs from a working setup only in the fields it changes.
    PresentParameters pp = dev->GetPresentParameters();
    PresentParameters bad = pp;
    bad.backBufferWidth = 1024;
    bad.backBufferHeight = 768;
    // A mode outside the list is InvalidCall at Reset, whereas creation answers NotAvailable.
    EXPECT_EQ(dev->Reset(bad), Result::InvalidCall);
    // A depth format the device does not make is refused before anything is built.
    bad = pp;
    // Starting again from pp has undone the wrong size, so the depth format is the only reason
    // left to refuse.
    bad.autoDepthStencilFormat = Format::D15S1;
    EXPECT_EQ(dev->Reset(bad), Result::InvalidCall);
    // The wrong size gave InvalidCall too, so the message is what shows that the depth format
    // caused this refusal.
    EXPECT_TRUE(capture.Contains("depth format 73 does not go with back buffer format 22"));
    // The device keeps its swap chain and draws.
    EXPECT_EQ(dev->TestCooperativeLevel(), Result::Ok);
    // Neither refused Reset may leave its values behind in the reported parameters.
    EXPECT_EQ(dev->GetPresentParameters().backBufferWidth, 800u);
    EXPECT_EQ(dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF336699, 1, 0), Result::Ok);
    // The bottom right pixel of 800x600: reading the clear colour there shows the back buffer
    // still has its full size.
    EXPECT_EQ(Pixel(*dev, 799, 599), 0xFF336699u);
    // The refresh rate is not set here; it comes from pp, whose device was created with rate 0.
    PresentParameters to16 = pp;
    to16.backBufferWidth = 640;
    to16.backBufferHeight = 480;
    to16.backBufferFormat = Format::R5G6B5;
    // The depth format is chosen anew, since the one that went with the 32-bit back buffer need
    // not go with a 16-bit one.
    to16.autoDepthStencilFormat = ChooseDepth(*sys, Format::R5G6B5);
    ASSERT_EQ(dev->Reset(to16), Result::Ok);
    EXPECT_EQ(dev->GetPresentParameters().backBufferFormat, Format::R5G6B5);
}

TEST(GlDisplayModes, DisabledFormatsRemoveModesAndChangeTheDepthChoice) {
    struct Case {
        std::vector<Format> disabled;
        Format depth32; // chosen for X8R8G8B8, Unknown when none
        bool offers32, offers16;
    };
    // The driver decides whether D32 exists; the formats after it decide the rest.
    Ref<System> plain = System::Create();
    const bool d32 = plain->CheckDeviceFormat(0, Format::X8R8G8B8, usage::DepthStencil, ResourceType::Surface,
                                              Format::D32) == Result::Ok;
    // Each row removes more of the front of kDepthOrder, so the choice moves on: without D32 and
    // D24X8 it is D16. Disabling X8R8G8B8 itself removes just the 32-bit modes. The last row
    // leaves D24X4S4 and D15S1 and expects no modes at all, as neither can be used and a mode
    // needs a depth format.
    const Case cases[] = {
        {{}, d32 ? Format::D32 : Format::D24X8, true, true},
        {{Format::D32, Format::D24X8}, Format::D16, true, true},
        {{Format::D32, Format::D24X8, Format::D16, Format::D16Lockable}, Format::D24S8, true, true},
        {{Format::X8R8G8B8}, Format::Unknown, false, true},
        {{Format::D32, Format::D24X8, Format::D16, Format::D16Lockable, Format::D24S8}, Format::Unknown, false, false},
    };
    for (const Case& c : cases) {
        // The number of disabled formats differs in every row, so it is enough to name the failing
        // case.
        SCOPED_TRACE(c.disabled.size());
        SystemConfig cfg;
        cfg.disabledFormats = c.disabled;
        Ref<System> sys = System::Create(cfg);
        // Where no 32-bit modes are expected, depth32 is not compared.
        if (c.offers32) {
            EXPECT_EQ(ChooseDepth(*sys, Format::X8R8G8B8), c.depth32);
        }
        bool has32 = false, has16 = false;
        // An empty list leaves both flags false, which is what the last row expects.
        for (const DisplayMode& m : Modes(*sys)) {
            has32 |= m.format == Format::X8R8G8B8;
            has16 |= m.format == Format::R5G6B5;
        }
        EXPECT_EQ(has32, c.offers32);
        EXPECT_EQ(has16, c.offers16);
        // A disabled depth format makes no swap chain either.
        for (Format d : c.disabled) {
            // Skips X8R8G8B8, the one colour format among the disabled ones.
            if (IsDepthFormat(d)) {
                PresentParameters pp;
                pp.autoDepthStencilFormat = d;
                Ref<Device> dev;
                EXPECT_EQ(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out()),
                          Result::NotAvailable);
            }
        }
    }
}

TEST(GlFormatChecks, DepthAndTargetAnswersAreWhatTheDeviceCanDraw) {
    Ref<System> sys = System::Create();
    // The device is made by the fixture and not from sys, so the questions go to one object and
    // the creation to another.
    Ref<Device> dev = MakeDevice();
    ASSERT_TRUE(dev);
    const Format colors[] = {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::X1R5G5B5, Format::A1R5G5B5,
                             Format::A4R4G4B4, Format::X4R4G4B4, Format::R8G8B8, Format::R3G3B2,   Format::A8,
                             Format::A8R3G3B2, Format::DXT1,     Format::DXT3};
    std::vector<Ref<Surface>> targets;
    for (Format f : colors) {
        SCOPED_TRACE(unsigned(f));
        const Result answer =
            sys->CheckDeviceFormat(0, Format::X8R8G8B8, usage::RenderTarget, ResourceType::Surface, f);
        Ref<Surface> rt;
        // Creation is tried whatever the answer was, but its result counts only when the format
        // was offered.
        const Result made = dev->CreateRenderTarget(16, 16, f, 0, false, rt.Out());
        if (answer != Result::Ok) {
            EXPECT_EQ(answer, Result::NotAvailable);
            continue;
        }
        ASSERT_EQ(made, Result::Ok);
        // No depth surface is bound here, so the clear that follows touches colour alone.
        ASSERT_EQ(dev->SetRenderTarget(rt.Get(), nullptr), Result::Ok);
        EXPECT_EQ(dev->Clear(0, nullptr, clearflags::Target, 0xFF808080, 1, 0), Result::Ok);
        // Only formats that were offered and could be cleared are kept; the depth loop below pairs
        // each depth format with them.
        targets.push_back(rt);
    }
    // The device's own formats are render targets whatever the driver; three-byte, packed
    // and compressed formats are not.
    for (Format f : {Format::A8R8G8B8, Format::X8R8G8B8}) {
        EXPECT_EQ(sys->CheckDeviceFormat(0, Format::X8R8G8B8, usage::RenderTarget, ResourceType::Texture, f),
                  Result::Ok);
    }
    for (Format f : {Format::R8G8B8, Format::R3G3B2, Format::A8, Format::DXT3}) {
        EXPECT_EQ(sys->CheckDeviceFormat(0, Format::X8R8G8B8, usage::RenderTarget, ResourceType::Texture, f),
                  Result::NotAvailable);
    }
    // Every depth format that is offered makes a depth buffer that draws with every target it
    // is said to match.
    for (Format d : kDepthOrder) {
        SCOPED_TRACE(unsigned(d));
        const Result answer =
            sys->CheckDeviceFormat(0, Format::X8R8G8B8, usage::DepthStencil, ResourceType::Surface, d);
        Ref<Surface> depth;
        const Result made = dev->CreateDepthStencilSurface(16, 16, d, 0, depth.Out());
        if (answer != Result::Ok) {
            EXPECT_EQ(answer, Result::NotAvailable);
            // A depth format that is not offered must not be said to match any target either.
            for (const Ref<Surface>& rt : targets) {
                EXPECT_EQ(sys->CheckDepthStencilMatch(0, Format::X8R8G8B8, rt->GetFormat(), d), Result::NotAvailable);
            }
            continue;
        }
        ASSERT_EQ(made, Result::Ok);
        for (const Ref<Surface>& rt : targets) {
            // An offered depth format need not match every target; pairs that are not said to
            // match are passed over.
            if (sys->CheckDepthStencilMatch(0, Format::X8R8G8B8, rt->GetFormat(), d) == Result::Ok) {
                // Both surfaces are 16x16, so size cannot be the reason for a refusal.
                ASSERT_EQ(dev->SetRenderTarget(rt.Get(), depth.Get()), Result::Ok);
                EXPECT_EQ(dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF404040, 0.5f, 0),
                          Result::Ok)
                    << unsigned(rt->GetFormat());
            }
        }
    }
    // Unlike the loops above, which follow the driver's answers, these pairs have one fixed
    // answer.
    EXPECT_EQ(sys->CheckDeviceFormat(0, Format::X8R8G8B8, usage::DepthStencil, ResourceType::Surface, Format::D16),
              Result::Ok);
    EXPECT_EQ(sys->CheckDepthStencilMatch(0, Format::R5G6B5, Format::R5G6B5, Format::D16), Result::Ok);
    EXPECT_EQ(sys->CheckDepthStencilMatch(0, Format::X8R8G8B8, Format::R8G8B8, Format::D16), Result::NotAvailable);
    EXPECT_EQ(sys->CheckDepthStencilMatch(0, Format::X8R8G8B8, Format::X8R8G8B8, Format::A8R8G8B8),
              Result::NotAvailable);
    // A depth format given as the display format makes the question itself invalid, hence
    // InvalidCall and not NotAvailable.
    EXPECT_EQ(sys->CheckDepthStencilMatch(0, Format::D16, Format::X8R8G8B8, Format::D16), Result::InvalidCall);
}

TEST(GlStageCaps, OperationsAndAddressingTheCapsDoNotOfferAreRefused) {
    // The expectations are the same for both profiles: neither offers more operations or
    // addressing modes than the other.
    for (CapsProfile profile : {CapsProfile::Full, CapsProfile::Basic}) {
        SystemConfig cfg;
        cfg.profile = profile;
        Ref<Device> dev = MakeDevice(Format::X8R8G8B8, 64, 64, cfg);
        ASSERT_TRUE(dev);
        Caps caps;
        dev->GetDeviceCaps(caps);
        // Made anew for each profile, so each of them has to log its own refusals.
        platform::DebugCapture capture;
        // The list is written out by hand so that the caps and the device are both held to it. 0
        // and Lerp + 1 are the values just outside the range of operations.
        const std::uint32_t notOffered[] = {
            0, top::PreModulate, top::BumpEnvMap, top::BumpEnvMapLuminance, top::MultiplyAdd, top::Lerp, top::Lerp + 1};
        for (TextureStageState state : {TextureStageState::ColorOp, TextureStageState::AlphaOp}) {
            for (std::uint32_t op = 0; op <= top::Lerp + 1; ++op) {
                const bool offered =
                    std::find(std::begin(notOffered), std::end(notOffered), op) == std::end(notOffered);
                // The range test comes first and short-circuits, so caps::TextureOp is not asked
                // about 0 or Lerp + 1.
                EXPECT_EQ(offered, op >= 1 && op <= top::Lerp && (caps.textureOpCaps & caps::TextureOp(op))) << op;
                // Puts a known operation in place before each attempt. Without it a refused value
                // would be compared with whatever was accepted last.
                ASSERT_EQ(dev->SetTextureStageState(1, state, top::Modulate), Result::Ok);
                EXPECT_EQ(dev->SetTextureStageState(1, state, op), offered ? Result::Ok : Result::InvalidCall) << op;
                std::uint32_t now = 0;
                dev->GetTextureStageState(1, state, now);
                // An accepted operation reads back as itself, a refused one leaves Modulate.
                EXPECT_EQ(now, offered ? op : top::Modulate) << op;
            }
        }
        EXPECT_EQ(dev->SetTextureStageState(0, TextureStageState::ColorOp, 0xFFFFFFFF), Result::InvalidCall);
        EXPECT_TRUE(capture.Contains("stage operation 26 is not offered"));
        struct Address {
            std::uint32_t mode;
            bool offered;
        };
        const Address modes[] = {{0, false},
                                 {taddress::Wrap, true},
                                 {taddress::Mirror, true},
                                 {taddress::Clamp, true},
                                 {taddress::Border, true},
                                 {taddress::MirrorOnce, false},
                                 {6, false}};
        for (TextureStageState state :
             {TextureStageState::AddressU, TextureStageState::AddressV, TextureStageState::AddressW}) {
            for (const Address& a : modes) {
                // The same reset as for the operations: Clamp is what must remain after a refusal.
                ASSERT_EQ(dev->SetTextureStageState(0, state, taddress::Clamp), Result::Ok);
                EXPECT_EQ(dev->SetTextureStageState(0, state, a.mode), a.offered ? Result::Ok : Result::InvalidCall)
                    << a.mode;
                // The caps bit must agree with the device for the two values outside the range, 0
                // and 6, as well.
                EXPECT_EQ(bool(caps.textureAddressCaps & caps::AddressMode(a.mode)), a.offered) << a.mode;
                std::uint32_t now = 0;
                dev->GetTextureStageState(0, state, now);
                EXPECT_EQ(now, a.offered ? a.mode : taddress::Clamp);
            }
        }
        // The refused values in the table are 0, MirrorOnce and 6, so mode 5 is MirrorOnce.
        EXPECT_TRUE(capture.Contains("addressing mode 5 is not offered"));
    }
}

TEST(GlStageCaps, RefusedMirrorOnceKeepsDrawingWithTheModeSetBefore) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // Left half red, right half green; u runs from 0 to 2 across the quad.
    Ref<Texture> tex = MakeTexture(*dev, 4, 4, Format::A8R8G8B8,
                                   [](std::uint32_t x, std::uint32_t) { return x < 2 ? 0xFFFF0000u : 0xFF00FF00u; });
    dev->SetTexture(0, tex.Get());
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    ASSERT_EQ(dev->SetTextureStageState(0, TextureStageState::AddressU, taddress::Clamp), Result::Ok);
    // The refusal is part of the setup: the draw below has to run with the Clamp set just before.
    EXPECT_EQ(dev->SetTextureStageState(0, TextureStageState::AddressU, taddress::MirrorOnce), Result::InvalidCall);
    // A strip over the whole 64x64 target. With u reaching 2 at x = 64, u is x / 32: everything
    // right of x = 32 lies past the texture's edge and depends on the addressing mode.
    const TLVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                           {64, 0, 0.5f, 1, 0xFFFFFFFF, 0, 2, 0, 0, 0},
                           {0, 64, 0.5f, 1, 0xFFFFFFFF, 0, 0, 1, 0, 0},
                           {64, 64, 0.5f, 1, 0xFFFFFFFF, 0, 2, 1, 0, 0}};
    ASSERT_EQ(dev->SetVertexShader(kTLFvf), Result::Ok);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(TLVertex)), Result::Ok);
    // Clamped, the far right samples the last texel (green); mirrored it would come back to red.
    EXPECT_EQ(Pixel(*dev, 60, 32) & 0xFFFFFF, 0x00FF00u);
    // Here u is about 0.25, inside the red half, so the green on the right comes from sampling the
    // texture and not from a plain fill.
    EXPECT_EQ(Pixel(*dev, 8, 32) & 0xFFFFFF, 0xFF0000u);
}

TEST(GlVertexFormats, FormatsTheCapsDoNotOfferAreRefused) {
    Ref<Device> dev = MakeDevice();
    Caps caps;
    dev->GetDeviceCaps(caps);
    // These caps explain the table below: no blend matrices rules out the XYZB formats, the
    // missing point size bit rules out PSize, and a count of 8 allows eight coordinate sets but
    // not nine.
    EXPECT_EQ(caps.maxVertexBlendMatrices, 0u);
    EXPECT_FALSE(caps.fvfCaps & caps::FvfPointSize);
    EXPECT_EQ(caps.fvfCaps & caps::FvfTexCoordCountMask, 8u);
    struct Case {
        std::uint32_t fvf;
        bool offered;
    };
    const Case cases[] = {
        {kTLFvf, true},
        {fvf::XYZ | fvf::Normal | fvf::Tex1, true},
        {fvf::XYZ | fvf::Diffuse | fvf::Specular, true},
        {fvf::XYZ | (8u << fvf::TexCountShift), true},
        {fvf::XYZ | fvf::Normal | fvf::Tex1 | fvf::TexCoordSize3(0), true},
        {fvf::XYZB1 | fvf::Normal | fvf::Tex1, false},
        {fvf::XYZB3 | fvf::Normal, false},
        {fvf::XYZB5 | fvf::LastBetaUByte4, false},
        {fvf::XYZ | fvf::LastBetaUByte4, false},
        {fvf::XYZ | fvf::PSize | fvf::Diffuse, false},
        {fvf::XYZRHW | fvf::PSize, false},
        {fvf::XYZ | (9u << fvf::TexCountShift), false},
        {fvf::XYZ | 0x2000, false},
        {fvf::XYZ | 0x8000, false},
    };
    platform::DebugCapture capture;
    for (const Case& c : cases) {
        // Sets a format known to be accepted first, so that the read back after a refusal shows
        // whether the old one was kept.
        ASSERT_EQ(dev->SetVertexShader(kLitFvf), Result::Ok);
        EXPECT_EQ(dev->SetVertexShader(c.fvf), c.offered ? Result::Ok : Result::InvalidCall) << std::hex << c.fvf;
        // A refused format must not replace the current one: GetVertexShader still returns
        // kLitFvf.
        EXPECT_EQ(dev->GetVertexShader(), c.offered ? c.fvf : kLitFvf) << std::hex << c.fvf;
    }
    EXPECT_TRUE(capture.Contains("has blend weights"));
    EXPECT_TRUE(capture.Contains("has a point size"));

    // Declarations for the fixed function: blend weights, blend indices and a point size are
    // refused too.
    struct Decl {
        std::uint32_t reg;
        bool offered;
    };
    // Registers 1, 2 and 4 are the three inputs named above, in that order.
    for (const Decl& d :
         {Decl{3, true}, Decl{7, true}, Decl{1, false}, Decl{2, false}, Decl{4, false}, Decl{15, false}}) {
        // Register 0 always gets a three-float position, so the declarations differ only in the
        // register under test.
        const std::uint32_t decl[] = {vsd::Stream(0), vsd::Reg(0, vsd::Float3), vsd::Reg(d.reg, vsd::Float4), vsd::End};
        std::uint32_t handle = 0;
        // The null second argument means there is no shader program, which makes this a
        // declaration for the fixed function.
        EXPECT_EQ(dev->CreateVertexShader(decl, nullptr, &handle, 0), d.offered ? Result::Ok : Result::InvalidCall)
            << d.reg;
        // The handle starts at 0 and must still be 0 after a refusal.
        EXPECT_EQ(handle != 0, d.offered);
        // Only a declaration that was created has a handle to give back.
        if (handle) {
            dev->DeleteVertexShader(handle);
        }
    }
}
