#pragma once
// The Diagnostic page's anomaly cards: one card per finding, the selected one (else the first)
// expanded with its detail panel (text, graph of the values behind the finding, actions), or
// the single "nothing found" card.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "engine/alert.hpp"
#include "theme/palette.hpp"

namespace mardelion {

// The colour of a kind on this page.
theme::Rgb alert_colour(AlertKind kind);

// "Mémoire privée (Mo)", "Handles" or "Processeur (% du total)".
std::string_view alert_graph_title(AlertKind kind);

// The value at the graph's top edge: max(1, largest value) × 1.15; NaNs are passed over.
float alert_graph_top(std::span<const float> series);

// "{title} · sommet de l'échelle : {top:.0}".
std::string alert_graph_caption(const Alert& alert);

// The index of the expanded card: the first card whose alert matches the selection (kind and
// PID), else the first card; nothing for an empty list.
std::optional<std::size_t> expanded_card(std::span<const AlertCards::Shown> cards, const AlertSelection& selection);

// What tells the cards apart from one frame to the next.
uint64_t kind_and_pid(const Alert& alert);

// The card list over the frame's own copy of the alerts, as the page's held cards arrange them:
// a card whose finding has ended meanwhile stays in place, muted, and does nothing.
void alert_cards(std::span<const AlertCards::Shown> cards, AlertSelection& selected, AppState& state);

void alert_card_content(const Alert& alert, bool ended = false);
void alert_card_header(const Alert& alert, bool ended = false);
void no_alert_card();

// The detail panel's body: the detail text, the graph when the series has 3 values or more,
// then the action row (inert when the finding has ended).
void alert_graph(const Alert& alert, const ProcessInfo* process, AppState& state, bool ended = false);

}  // namespace mardelion
