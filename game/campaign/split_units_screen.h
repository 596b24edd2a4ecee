#pragma once
// The dialog in which the player chooses how many units of each type go on a move and how many
// stay behind. Done sends the move: as the general's move when a general stands at the source
// (it takes the chosen units along), else as a units move.

#include "engine/core/game_object.h"
#include "game/campaign/turn_state.h"

#include <cstdint>

class CMapScreen;
class CUIListBox;
struct Location;

class CSplitUnitsScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/SplitUnitsScreen/SplitUnitsScreen.bin";
    static constexpr std::int32_t kButtonDone = 1;
    // For type t: take none (2 + 4t), take one more (3 + 4t), leave none (4 + 4t), leave one more
    // (5 + 4t).
    static constexpr std::int32_t kButtonTypeFirst = 2;
    static constexpr std::int32_t kButtonLast = 21;
    static constexpr std::int32_t kLineSpacing = 36;

    CSplitUnitsScreen(std::int32_t source, std::int32_t destination);

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    // The map screen below gets no input and no update while the dialog is open.
    bool CapturesInput() override { return true; }
    bool PausesLayersBelow() override { return true; }
    const char* GetName() override { return "CSplitUnitsScreen"; }

    // The three lists again from the counts.
    void RefreshLists();

    // The source location; null when it is not on the map.
    Location* Source() const;
    // The units of a type at the source (0 without one).
    std::int32_t UnitsAtSource(std::int32_t type) const;

    std::int32_t source = -1;
    std::int32_t destination = -1;
    CUIListBox* stayList = nullptr;
    CUIListBox* moveList = nullptr;
    CUIListBox* totalList = nullptr;
    std::int32_t moveCounts[UNIT_KIND_COUNT] = {};

private:
    void SendMove();
};
