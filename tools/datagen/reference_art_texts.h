#pragma once
// The words of the reference section: the documents the viewer shows (the instructions among
// them), the timeline's entries and the credits. Written for this game, short and plain.

#include <vector>

namespace datagen::reference {

// A document: its entry name in the viewer's art set, a title, a line under it, and paragraphs
// (one starting with "## " is a heading).
struct Document {
    const char* name;
    const char* title;
    const char* subtitle;
    std::vector<const char*> paragraphs;
};

const std::vector<Document>& Documents();

// A month of the timeline: its element name (as the screens spell it), the date shown on its
// button and what happened.
struct MonthEntry {
    const char* element;
    const char* label;
    const char* text;
};

// Page 1 or 2, in the order the screens give the ids.
const std::vector<MonthEntry>& TimelineMonths(int page);

// The credits, line by line; a line starting with "# " is a heading, an empty one a gap.
const std::vector<const char*>& CreditLines();

} // namespace datagen::reference
