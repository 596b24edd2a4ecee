// The human controller (the map screen's buttons, clicks on the map and in a battle) and the
// controller factory.

#include "engine/core/debug.h"
#include "engine/core/input_event.h"
#include "engine/core/vector.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_manager.h"
#include "game/battle/battle_field_logic.h"
#include "game/battle/battle_messages.h"
#include "game/campaign/ai_turn_controller.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/recruit_screen.h"
#include "game/campaign/split_units_screen.h"
#include "game/campaign/turn_controller.h"
#include "game/campaign/turn_state.h"
#include "platform/input/keys.h"

#include <cstdio>

namespace {

constexpr const char* kMoveUnitsSound = "DATA/Sounds/UI/move_unit_on_map.wav";

// True in the two modes where an army is picked and waits for a destination. Right click, end turn
// and cancel use it to drop only a selection, leaving placement and other modes alone.
bool IsSelectionMode(std::int32_t mode) {
    return mode == MAP_MODE_GENERAL_SELECTED || mode == MAP_MODE_UNITS_SELECTED;
}

void PlaySound(const char* path) {
    if (CAppWorld* world = CAppWorld::Get())
        world->PlayUISound(path, 0);
}

// Takes the voice's number from the general standing at the location; without a general no sound
// is played.
void PlayVoice(std::int32_t side, const Location& location, const char* what) {
    const GeneralRecord* general = location.GetGeneral();
    if (!general)
        return;
    char path[160];
    CHumanTurnController::GeneralVoicePath(side, general->poolIndex, what, path, sizeof path);
    PlaySound(path);
}

// The first location owned by the current player after the selection (from 0 when none),
// wrapping once, that has units that may still move or a general that has not moved.
std::int32_t FindNextArmy(const CMapScreen& screen, const OverviewMap& map) {
    const int count = map.GetLocationCount();
    if (count <= 0)
        return -1;
    // The search begins one past the selection, so the selected location is looked at last and
    // comes back only when no other qualifies. With 6 locations and selection 4 the order is 5, 0,
    // 1, 2, 3, 4. Selecting the last one makes start equal to count, which the remainder below
    // turns into 0.
    const int start = screen.selectedLocation >= 0 && screen.selectedLocation < count ? screen.selectedLocation + 1 : 0;
    for (int i = 0; i < count; ++i) {
        const int index = (start + i) % count;
        const Location& l = map.locations[static_cast<std::size_t>(index)];
        if (l.IsOwnedByCurrentPlayer() && (l.HasMovableUnits() || l.HasUnmovedGeneral()))
            return index;
    }
    return -1;
}

// Shift held, or the split button switched on.
bool SplitWanted(CMapScreen& screen, const InputEvent& event) {
    // Shift counts when either the event carried it or the key is down right now; the button is
    // looked up only when neither holds.
    if ((event.modifiers & INPUT_MOD_SHIFT) || platform::GlobalKeyState().IsDown(platform::vk::Shift))
        return true;
    CUIManager* ui = screen.Manager();
    CUIElement* split = ui ? ui->FindChild(MAP_BUTTON_SPLIT) : nullptr;
    return split && split->IsActivated();
}

void OpenSplitScreen(const OverviewMap& map, std::int32_t from, std::int32_t to) {
    const Location* a = map.GetLocation(from);
    const Location* b = map.GetLocation(to);
    // The locations are looked up for the debug line alone, which is why a null one is tolerated.
    // The split screen gets the two indices, and no move command is sent from here.
    DebugPrintf("Split forces from %s to %s\n", a ? a->uniqueName : "?", b ? b->uniqueName : "?");
    if (CAppWorld* world = CAppWorld::Get())
        world->PushLayer(new CSplitUnitsScreen(from, to));
}

// The reference to a fixed-size array makes the compiler refuse a buffer of another length. Both
// move commands are filled this way, so a move without a split takes along every unit of the
// location.
void CountsOf(const Location& l, std::int32_t (&out)[kCampaignUnitKinds]) {
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        out[k] = l.units[k];
}

} // namespace

void CHumanTurnController::GeneralVoicePath(std::int32_t side, std::int32_t poolIndex, const char* what, char* out,
                                            std::size_t size) {
    // The remainder of a negative number is negative or zero in C++, so 3 is added and the
    // remainder taken again to stay within 1 to 3. Pool index 4 gives 1, then 1, then number 2;
    // pool index -1 gives -1, then 2, then number 3.
    const int number = ((poolIndex % 3) + 3) % 3 + 1;
    // The star stays in the path as it is, because the result names a group of sounds and not a
    // single file. A side other than the Confederacy gets the Union folder, and a path longer than
    // size is cut but still terminated.
    std::snprintf(out, size, "DATA/Sounds/Duders/Generals/%s_General_%d/%s_*.wav",
                  side == SIDE_CONFEDERACY ? "Confederate" : "Union", number, what);
}

// Runs in two steps: first the activated button is carried out, then the location under the
// pointer is picked. A button's command can change the campaign in between, so the screen is
// checked against the world again before the second step.
void CHumanTurnController::Think(CMapScreen* screen, float) {
    if (!screen)
        return;
    CUIManager* ui = screen->Manager();
    const int id = ui ? ui->GetActivatedId() : -1;
    // -1 (nothing activated) compares above every button id.
    if (static_cast<unsigned>(id) <= static_cast<unsigned>(kButtonCancel)) {
        // The manager cannot be null at this point: without one the id is -1 and the range test
        // above has failed.
        ui->SetStateIfId(id, UI_HOVER);
        // Ids inside the range without a case of their own, such as the split button's 2, end in
        // the default. The split button acts later, when a map click asks SplitWanted.
        switch (id) {
            case kButtonRecruit:
                DebugPrintf("You clicked the RECRUIT button\n");
                // A selection or any other mode is dropped before the recruit screen goes on top,
                // so the map is idle beneath it.
                if (screen->mode != MAP_MODE_IDLE) {
                    screen->ClearHighlights();
                    screen->SetMode(MAP_MODE_IDLE);
                }
                ui->SetStateIfId(id, UI_HOVER);
                if (CAppWorld* world = CAppWorld::Get())
                    world->PushLayer(new CRecruitFromFortScreen(screen));
                break;
            case kButtonNextArmy: {
                screen->ClearHighlights();
                OverviewMap* map = screen->Map();
                // The search reads the present selection, so it must run before the select command
                // below replaces it. A missing map is treated like a search that found nothing.
                const std::int32_t next = map ? FindNextArmy(*screen, *map) : -1;
                if (next < 0)
                    break;
                SendCampaignCommand(MakeSelectLocation(next));
                const Location* l = map->GetLocation(next);
                if (!l)
                    break;
                // The focus is this machine's view only: carried out here, never sent.
                const CampaignCommandBuffer focus =
                    MakeFocusCamera(static_cast<float>(l->GetMapX()), static_cast<float>(l->GetMapY()));
                screen->HandleCampaignMessage(focus.Message());
                // A negative general index means that the army is units alone. The mode set here
                // decides whether the next map click sends a general's move or a units' move.
                screen->SetMode(l->general < 0 ? MAP_MODE_UNITS_SELECTED : MAP_MODE_GENERAL_SELECTED);
                screen->HighlightReachableLocations();
                break;
            }
            case kButtonEndTurn:
                DebugPrintf("YOU CLICKED THE END TURN BUTTON\n");
                // The selection mode ends before the end-turn command goes out, so it is not left
                // standing when the other player's turn begins.
                if (IsSelectionMode(screen->mode)) {
                    screen->SetMode(MAP_MODE_IDLE);
                    screen->ClearHighlights();
                }
                SendCampaignCommand(MakeEndTurn());
                break;
            case kButtonZoomOut: {
                // The zoom command named "in" shows more of the map: this button's way.
                const CampaignCommandBuffer zoom = MakeZoomIn();
                screen->HandleCampaignMessage(zoom.Message());
                break;
            }
            case kButtonZoomIn: {
                // The mirror of the zoom-out case, with the command named "out". Like the camera
                // focus, both zooms are handed straight to this screen and are not sent as
                // campaign commands.
                const CampaignCommandBuffer zoom = MakeZoomOut();
                screen->HandleCampaignMessage(zoom.Message());
                break;
            }
            case kButtonCancel:
                // Cancel leaves only the two selection modes; in placement or battle mode it
                // changes nothing.
                if (IsSelectionMode(screen->mode)) {
                    screen->SetMode(MAP_MODE_IDLE);
                    screen->ClearHighlights();
                }
                break;
            default:
                break;
        }
    }
    // Only a screen the world still runs picks: a reset of the campaign unregisters it.
    if (CAppWorld::Get() && CAppWorld::Get()->GetMapScreen() == screen)
        screen->PickLocation(nullptr);
}

void CHumanTurnController::HandleInput(CMapScreen* screen, const InputEvent* event) {
    if (!screen || !event)
        return;
    if (screen->mode == MAP_MODE_BATTLE_RUNNING)
        HandleBattleClick(screen, event);
    else
        HandleMapClick(screen, event);
}

// Sends the selection, reads back what was really selected and derives the mode from it. An
// unmoved general gives the general mode with a voice, movable units without a general give the
// units mode, and the rest ends idle. Map clicks come here both for a first selection and for a
// target that the selected army cannot move to.
void CHumanTurnController::PlayGeneralVoice(CMapScreen* screen, std::int32_t location) {
    if (!screen)
        return;
    screen->ClearHighlights();
    SendCampaignCommand(MakeSelectLocation(location));
    // The selection as the command has left it.
    const Location* l = screen->GetLocation(screen->selectedLocation);
    // A missing selection and a location of the opponent both skip this block and end in the idle
    // mode at the bottom.
    if (l && !l->IsOwnedByOpponent()) {
        if (l->general >= 0) {
            // A general that has moved cannot be selected; an army selected before is let go, so
            // that the next click cannot send this one on a second move.
            if (!l->HasUnmovedGeneral()) {
                if (screen->mode == MAP_MODE_GENERAL_SELECTED || screen->mode == MAP_MODE_UNITS_SELECTED)
                    screen->SetMode(MAP_MODE_IDLE);
                return;
            }
            PlayVoice(side, *l, "select");
            screen->SetMode(MAP_MODE_GENERAL_SELECTED);
            screen->HighlightReachableLocations();
            return;
        }
        // Units without a general can be selected only while some may still move. An empty
        // location, or one whose units are all spent, falls through to idle.
        if (l->HasUnits() && l->HasMovableUnits()) {
            screen->SetMode(MAP_MODE_UNITS_SELECTED);
            screen->HighlightReachableLocations();
            return;
        }
    }
    screen->SetMode(MAP_MODE_IDLE);
}

void CHumanTurnController::HandleMapClick(CMapScreen* screen, const InputEvent* event) {
    if (!screen || !event)
        return;
    // The right button is handled before the test for the HUD, so it drops a selection even with
    // the pointer over a button.
    if (event->code == -INPUT_RIGHT_BUTTON) {
        DebugPrintf("RIGHT-clicked\n");
        if (IsSelectionMode(screen->mode)) {
            screen->ClearHighlights();
            screen->SetMode(MAP_MODE_IDLE);
            // Index -1 stands for no location. FindNextArmy then starts its search from location
            // 0.
            SendCampaignCommand(MakeSelectLocation(-1));
        }
        return;
    }
    // A left click over the HUD belongs to the buttons, which Think handles. Without this test it
    // would also act on the location beneath.
    if (event->code != -INPUT_LEFT_BUTTON || screen->IsPointerOverHud())
        return;
    OverviewMap* map = screen->Map();
    CAppWorld* world = screen->World();
    if (!map || !world)
        return;
    // The pick may find no location, so target can be null, and each mode below tests it before
    // use.
    const std::int32_t loc = screen->PickLocation(event);
    Location* target = map->GetLocation(loc);

    switch (screen->mode) {
        case MAP_MODE_IDLE:
            DebugPrintf("Clicked on: %s\n", target ? target->uniqueName : "NOTHING");
            if (target && loc != screen->selectedLocation)
                PlayGeneralVoice(screen, loc);
            return;

        case MAP_MODE_GENERAL_SELECTED: {
            Location* from = map->GetLocation(screen->selectedLocation);
            if (!target || !from)
                return;
            // A target out of reach is taken as a wish to select something else, so the click goes
            // through the same path as a first selection.
            if (!screen->CanMoveBetween(from, target)) {
                PlayGeneralVoice(screen, loc);
                return;
            }
            // Only an opponent's location with units in it counts as an attack. An undefended one
            // is an ordinary move, so it may be split and gets the "complete_command" voice.
            const bool attack = target->IsOwnedByOpponent() && target->HasUnits();
            // Splitting is offered for peaceful moves only; an attack goes ahead with the whole
            // army even with Shift held.
            if (!attack && SplitWanted(*screen, *event)) {
                OpenSplitScreen(*map, screen->selectedLocation, loc);
                if (CUIManager* ui = screen->Manager())
                    ui->SetStateIfId(MAP_BUTTON_SPLIT, UI_NORMAL);
                return;
            }
            // The move command names the general by its index, so without one at the source there
            // is nothing to send.
            if (from->general < 0)
                return;
            PlayVoice(side, *from, attack ? "attack" : "complete_command");
            std::int32_t counts[kCampaignUnitKinds];
            CountsOf(*from, counts);
            // The command carries indices and a copy of the counts instead of pointers into the
            // map, so it means the same on the other machine of a network game.
            SendCampaignCommand(MakeMoveGeneral(from->general, loc, counts));
            screen->ClearHighlights();
            return;
        }

        case MAP_MODE_UNITS_SELECTED: {
            const std::int32_t selected = screen->selectedLocation;
            Location* from = map->GetLocation(selected);
            // A second click on the selected location keeps the selection as it is; it neither
            // moves nor selects again.
            if (!target || !from || loc == selected)
                return;
            if (!screen->CanMoveBetween(from, target)) {
                PlayGeneralVoice(screen, loc);
                return;
            }
            // Played before the split question, so the sound is heard both for a direct move and
            // for one that opens the split screen.
            PlaySound(kMoveUnitsSound);
            if (SplitWanted(*screen, *event)) {
                OpenSplitScreen(*map, selected, loc);
                return;
            }
            std::int32_t counts[kCampaignUnitKinds];
            CountsOf(*from, counts);
            SendCampaignCommand(MakeMoveUnits(selected, loc, counts));
            screen->ClearHighlights();
            return;
        }

        case MAP_MODE_PLACEMENT: {
            // The location must pass the placement rule first. A refused click sends nothing, so
            // the same player still has to place this item.
            if (!target || !IsPlacementAllowed(*world, loc))
                return;
            const TurnState* turn = world->GetTurnState();
            if (!turn)
                return;
            // The count also tells the kind of item: -1 is a general, anything else the size of a
            // group of units.
            const std::int32_t count = turn->GetPlacementCount();
            if (count < 0) {
                // One general a location: where one stands nothing is placed, so the click must not
                // pass the turn either.
                if (target->general >= 0)
                    return;
                // The side's first free general.
                SendCampaignCommand(MakePlaceGeneral(-1, loc));
            } else {
                const std::int32_t unitKind = turn->GetPlacementEntry();
                // At the end of the list the count is 0 and the entry is -1, so this test stops
                // the click before a placement or an end of turn is sent.
                if (unitKind < 0 || unitKind >= kCampaignUnitKinds)
                    return;
                std::int32_t counts[kCampaignUnitKinds] = {};
                // The other kinds stay 0. With the default list, entry 0 and count 10 give the
                // counts 10, 0, 0, 0, 0.
                counts[unitKind] = count;
                SendCampaignCommand(MakePlaceUnits(loc, counts));
            }
            // The other side places next.
            SendCampaignCommand(MakeEndTurn());
            return;
        }

        default:
            return;
    }
}

void CHumanTurnController::HandleBattleClick(CMapScreen* screen, const InputEvent* event) {
    if (!screen || !event || event->code != -INPUT_LEFT_BUTTON)
        return;
    CBattleFieldLogic* battle = GetRunningBattle();
    if (!battle)
        return;
    if (battle->infoBar) {
        // The battle's information bar comes with the battle; the click is the bar's until then.
        DebugPrintf("CHumanTurnController: the information bar takes the click\n");
        return;
    }
    // A battle click is dropped unless the battle's current side is this controller's and the
    // battle is not busy.
    if (battle->currentSide != side || battle->busy)
        return;
    CBVGameObject* target = battle->PickUnitAtCursor(nullptr);
    switch (battle->EvaluateAttack(target)) {
        case 0: {
            TVector point{};
            float pathLength = -1.0f;
            std::uint8_t flag = 0;
            // Units to queue the move on come with the battle; a picked move is reported until then.
            if (battle->PickGroundTarget(static_cast<std::int32_t>(event->x), static_cast<std::int32_t>(event->y),
                                         &point, &pathLength, &flag))
                DebugPrintf("CHumanTurnController: move for unit %u of side %u not queued: no battle units yet\n",
                            battle->currentUnit, battle->currentSide);
            break;
        }
        case 1: {
            BattleUnitRef ref;
            if (battle->FindUnit(target, &ref))
                DebugPrintf("CHumanTurnController: attack on unit %u not queued: no battle units yet\n", ref.index);
            break;
        }
        default:
            break;
    }
}

// The side is passed on unchecked, which allows -1 for a controller whose side Load fills in
// afterwards. The kind must be right from the start, because a record of another kind is refused.
CTurnController* CreateTurnController(std::int32_t kind, std::int32_t side) {
    switch (kind) {
        case CONTROLLER_HUMAN:
            return new CHumanTurnController(side);
        case CONTROLLER_NETWORK:
            return new CNetTurnController(side);
        case CONTROLLER_COMPUTER:
            return new CAITurnController(side);
        default:
            DebugPrintf("CreateTurnController: unknown controller kind %d\n", kind);
            return nullptr;
    }
}
