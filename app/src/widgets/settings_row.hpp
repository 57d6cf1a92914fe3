#pragma once
// The rows of the Réglages page's cards: a thin line across the card, and a toggle row whose
// title and muted description wrap on the left with the switch at the right end.

namespace mardelion::ui {

// A 1-point line in the separator colour across the available width.
void card_separator();

// A separator, then the row. True when the user flipped the switch this frame (the flag has
// changed already).
bool settings_row(const char* title, const char* description, bool& flag);

}  // namespace mardelion::ui
