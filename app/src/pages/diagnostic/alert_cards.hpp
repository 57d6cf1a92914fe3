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

// The index of the expanded card: the first alert matching the selection (kind and PID),
// else the first alert; nothing for an empty list.
std::optional<std::size_t> expanded_alert(std::span<const Alert> alerts, const AlertSelection& selection);

// The card list over the frame's own copy of the alerts.
void alert_cards(std::span<const Alert> alerts, AlertSelection& selected, AppState& state);

void alert_card_content(const Alert& alert);
void alert_card_header(const Alert& alert);
void no_alert_card();

// The detail panel's body: the detail text, the graph when the series has 3 values or more,
// then the action row.
void alert_graph(const Alert& alert, const ProcessInfo* process, AppState& state);

}  // namespace mardelion
