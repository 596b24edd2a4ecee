#include "game/frontend/splash_screen_logic.h"

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_manager.h"
#include "game/frontend/front_end.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/screen_flow.h"
#include "platform/clock/clock.h"

#include <algorithm>

void CULVXSplashScreenLogic::Activate(bool) {
    clearBeforeDraw = true;
    activatedAt = platform::Milliseconds();
    CArtset* artset = GetLayerArtset(this);
    CUIManager* manager = GetLayerUIManager(this);
    // The doubled animation fills a 640 x 480 front end; on a larger screen it is centred, as
    // every screen's background is.
    int left = 0, top = 0;
    if (CGameWorld* world = CGameWorld::GetInstance()) {
        left = std::max(0, (world->GetClientWidth() - 640) / 2);
        top = std::max(0, (world->GetClientHeight() - 480) / 2);
    }
    if (!artset || !manager || !artset->MapFile(layoutPath.c_str())) {
        DebugPrintf("Splash Screen: no art set in '%s', showing none\n", layoutPath.c_str());
    } else {
        animation = artset->CreateSprite("Opening");
        if (animation) {
            // Still while it is added, then played at twice its size.
            animation->loop = animation->visible = animation->animate = 0;
            opening = new CUISprite(-1, animation, left, top);
            manager->AddChild(opening);
            animation->loop = animation->visible = animation->animate = 1;
            opening->doubleSize = 1;
        } else {
            DebugPrintf("Splash Screen: '%s' has no \"Opening\" animation\n", layoutPath.c_str());
        }
        // The full-screen invisible skip button.
        if (CArtsetSprite* skip = artset->CreateSprite("NillButton"))
            manager->AddChild(new CUIButton(kSkipButton, skip, left, top));
    }
    PlayScreenSound(kSoundPath);
    // Loading before the splash must not count as time the world owes.
    SetLastTickTime(platform::Milliseconds());
    SetScreenCursor(kCursorArrow);
}

void CULVXSplashScreenLogic::Update(float seconds) {
    const bool skipped = UpdateAndTakeClick(this, seconds) == kSkipButton;
    if (IsMarkedForDeletion())
        return;
    shownSeconds += seconds;
    // An animation whose art set lost its data no longer advances and its skip button no longer
    // hits: it ends by the clock as a missing one does.
    const bool played = animation && animation->IsValid()
                            ? animation->GetFrameCount() > 0 && animation->GetFrame() == animation->GetFrameCount() - 1
                            : shownSeconds >= kFallbackSeconds;
    if (!skipped && !played)
        return;
    if (CUIManager* manager = GetLayerUIManager(this))
        manager->SetStateIfId(kSkipButton, UI_HOVER);
    StopScreenSounds();
    GoToScreen(this, NewMakerSplash());
}
