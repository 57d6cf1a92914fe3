/*
 * Draws the inspector for one process from its ProcessInfo record on every frame.
 * process_inspector stacks the header (the fitted name and a close button), the subtitle, the
 * action buttons, and then a muted label and a selectable value for each entry of
 * inspector_properties. inspector_panel wraps all of this in a scrolling child. Closing only
 * clears page.selected, ending a process only stores a PendingConfirm, and "Plus…" opens the
 * shared process context menu in a popup. Values are shown in read-only multi-line fields, so they
 * can be selected and copied.
 */
#include "pages/processes/process_inspector.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "actions/process_actions.hpp"
#include "pages/processes/process_context_menu.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"
#include "text/one_line.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"

namespace mardelion {

namespace {

// port_texts keeps at most this many ports: a process with 15 listening ports shows only the first
// 12.
constexpr std::size_t kMaxPorts = 12;
constexpr float kTitleSize = 17;

// A label that wraps at the panel's width and whose text can be selected: a read-only,
// frameless multi-line field as tall as its lines. The toolkit's field does not wrap, so the
// breaks are put into the shown text, and taken out again of what is copied from it.
void selectable_value(const std::string& id, const std::string& value) {
  const float width = ImGui::GetContentRegionAvail().x;
  // A pixel to spare: the field's text must not touch its clipping edge.
  std::string shown = ui::wrap_text(value, ImGui::GetFont(), ImGui::GetFontSize(), width - 1);
  // The extra four pixels add the two-pixel top and bottom frame padding, pushed below, to the
  // height of the wrapped text.
  const float height = ImGui::CalcTextSize(shown.c_str()).y + 4;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  // The buffer is the string's own storage including its terminator; ReadOnly stops the field from
  // writing into it.
  ImGui::InputTextMultiline(id.c_str(), shown.data(), shown.size() + 1, ImVec2(width, height),
                            ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_NoHorizontalScroll);
  // These pops match the two style variables and the one colour pushed above.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  const ImGuiIO& io = ImGui::GetIO();
  // A copy or cut shortcut while the field is active means the clipboard may now hold the field's
  // selection, with the line breaks that wrap_text inserted.
  const bool copied = io.KeyCtrl && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C)) ||
                                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_X)) ||
                                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Insert)));
  if (copied && ImGui::IsItemActive()) {
    if (const char* clipboard = ImGui::GetClipboardText()) {
      std::string text(clipboard);
      std::erase(text, '\n');  // the shown text has no line break of its own (one_line)
      ImGui::SetClipboardText(text.c_str());
    }
  }
}

}  // namespace

std::vector<std::string> port_texts(std::span<const uint16_t> ports) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < ports.size() && i < kMaxPorts; ++i) texts.push_back(std::to_string(ports[i]));
  return texts;
}

std::vector<std::pair<std::string, std::string>> inspector_properties(const ProcessInfo& p) {
  std::vector<std::pair<std::string, std::string>> all = {
      {"PID", std::to_string(p.pid)},
      {"Parent", std::to_string(p.parent_pid)},
      {"Utilisateur", p.user},
      {"Architecture", p.arch},
      {"Démarré", fmt::format("il y a {}", format_duration(p.age_secs))},
      {"Temps CPU", format_duration(p.cpu_time_ms / 1000)},
      {"Mémoire privée", format_known(p.private_bytes, format_bytes)},
      {"Threads", std::to_string(p.threads)},
      {"Handles", format_count(p.handles)},
      {"Thread actif", p.hot_thread ? fmt::format("{} ({:.0f} % d'un cœur)", p.hot_thread->tid, p.hot_thread->percent)
                                    : std::string()},
      {"Connexions", format_count(p.connections)},
      // Unknown ports read "—"; no port at all leaves the line out.
      {"Ports ouverts", format_known(p.listening_ports, [](const std::vector<uint16_t>& ports) {
         // The ports are joined with ", ", for example "80, 443".
         return fmt::format("{}", fmt::join(port_texts(ports), ", "));
       })},
      {"Chemin", p.path},
      {"Commande", p.command_line},
  };
  // Removing empty values also removes a missing hot thread, an empty path or command line, and
  // any other empty field.
  std::erase_if(all, [](const auto& property) { return property.second.empty(); });
  return all;
}

std::string inspector_subtitle(const ProcessInfo& p) {
  if (p.description.empty()) return p.company;
  if (p.company.empty()) return p.description;
  return fmt::format("{} · {}", p.description, p.company);
}

void inspector_panel(const ProcessInfo& process, ProcessesPageState& page, AppState& state) {
  // EndChild is called whether or not BeginChild returned true, as the toolkit requires.
  if (ImGui::BeginChild("inspecteur-defilement", ImVec2(0, 0), false)) process_inspector(process, page, state);
  ImGui::EndChild();
}

void process_inspector(const ProcessInfo& process, ProcessesPageState& page, AppState& state) {
  inspector_header(process, page);
  ImGui::TextColored(theme::kMutedText.vec4(), "%s", inspector_subtitle(process).c_str());
  inspector_actions(process, state);
  ImGui::Separator();
  int index = 0;
  for (const auto& [label, value] : inspector_properties(process)) {
    ImGui::TextColored(theme::kMutedText.vec4(), "%s", label.c_str());
    selectable_value(fmt::format("##propriete{}", index++), value);
  }
}

void inspector_header(const ProcessInfo& process, ProcessesPageState& page) {
  // A long name ends with "…" before the "×", which keeps its place at the row's right end.
  const ImGuiStyle& style = ImGui::GetStyle();
  // The close button's width is its glyph plus the frame padding on both sides.
  const float close_width = ImGui::CalcTextSize("×").x + style.FramePadding.x * 2;
  // The button's x is clamped at zero, so a very narrow panel cannot push it left of the start of
  // the content.
  const float close_x = std::max(ImGui::GetWindowContentRegionMax().x - close_width, 0.0f);
  // The room for the name stops one item spacing before the button, and it is clamped at zero
  // before the name is fitted.
  const float room = close_x - ImGui::GetCursorPosX() - style.ItemSpacing.x;
  ImGui::AlignTextToFramePadding();
  ui::strong_text(ui::fit_text(process.name, {theme::FontFamily::Strong, kTitleSize}, std::max(room, 0.0f)), kTitleSize);
  // SameLine with an x position pins the button at close_x, whatever the width of the name.
  ImGui::SameLine(close_x);
  inspector_close_button(page);
}

void inspector_close_button(ProcessesPageState& page) {
  // Clicking the button only clears page.selected.
  if (ImGui::Button("×")) page.selected.reset();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fermer le panneau");
}

void inspector_actions(const ProcessInfo& process, AppState& state) {
  // The right edge is in screen coordinates, the same space as the GetItemRectMax value that place
  // reads.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  // Buttons flow left to right and wrap onto a new line when the next would not fit.
  bool first = true;
  // Called before each button. The first button stays where the cursor is. A later button joins
  // the previous line only if the previous button's right edge, plus spacing, plus its own
  // estimated width fits before `right`; otherwise it starts a new line.
  auto place = [&](const char* label) {
    if (first) {
      first = false;
      return;
    }
    const float width = ImGui::CalcTextSize(label).x + style.FramePadding.x * 2;
    const float next = ImGui::GetItemRectMax().x + style.ItemSpacing.x + width;
    if (next <= right) ImGui::SameLine();
  };

  place("Terminer");
  if (ui::colored_button("Terminer", theme::kError.u32()).clicked)
    state.pending = end_request(ConfirmKind::EndTask, *state.snapshot, process);
  place("Terminer l'arbre");
  if (ui::button("Terminer l'arbre").clicked) state.pending = end_request(ConfirmKind::EndTree, *state.snapshot, process);
  const char* suspend_label = process.suspended ? "Reprendre" : "Suspendre";
  place(suspend_label);
  if (ui::button(suspend_label).clicked)
    post_result(state.results_tx, "État du processus modifié",
                set_process_suspended(target_of(*state.snapshot, process), !process.suspended));
  place("Plus…");
  // The popup id is local to this window, so it opens the menu begun just below.
  if (ui::button("Plus…").clicked) ImGui::OpenPopup("plus");
  if (ImGui::BeginPopup("plus")) {
    process_context_menu(state, process);
    ImGui::EndPopup();
  }
}

}  // namespace mardelion
