#include "tab_column.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion {

namespace {

constexpr float kTabWidth = 80;
constexpr float kTabHeight = 40;
// Tabs give up height down to this before the column would leave the window: at the smallest
// window (380 high) the nine tabs, both badges and "Mini" still fit.
constexpr float kMinTabHeight = 24;
constexpr float kItemGap = 4;
constexpr float kMiniHeight = 30;
constexpr float kTabTextSize = 12;
constexpr float kLineSpacing = 1.2f;  // a line of a button's text, in times its size
constexpr theme::Rgb kCurrentTabFill{23, 42, 51};

// A button of an exact size whose text is drawn at an exact size, with one fill in every state.
bool framed_button(const char* id, ImVec2 size, std::string_view text, float text_size, ImU32 text_color,
                   std::optional<ImU32> fill) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const ui::Rect rect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  const ImGuiID item = window->GetID(id);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(rect, item)) return false;
  const ui::Response r = ui::item_response(rect, item, true);
  if (fill) window->DrawList->AddRectFilled(rect.Min, rect.Max, *fill, theme::kWidgetRounding);
  // The text may hold several lines: each is centred on its own.
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const float line_height = text_size * kLineSpacing;
  float top = rect.Min.y + (size.y - line_height * lines.size()) / 2;
  for (auto line : lines) {
    ui::cell_text(ui::Rect(ImVec2(rect.Min.x, top), ImVec2(rect.Max.x, top + line_height)),
                  {ui::HAlign::Center, ui::VAlign::Center}, line, {theme::FontFamily::Proportional, text_size},
                  text_color);
    top += line_height;
  }
  return r.clicked;
}

float centred_x(float item_width) {
  return ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - item_width) / 2);
}

// The LAN badge and the height of the actions at the column's foot, worked out once a frame:
// the tabs' height depends on it too, and the viewer count takes the server's lock.
struct ColumnFoot {
  std::string lan_text;
  ImVec2 lan_size;
  float height = kMiniHeight;
};

ColumnFoot column_foot(const TabColumnExtras& extras) {
  ColumnFoot foot;
  if (extras.offered_update) foot.height += kTabHeight + kItemGap;
  if (extras.lan) {
    foot.lan_text = fmt::format("LAN · {}", extras.lan->viewer_count());
    if (ImFont* small = theme::font(theme::FontFamily::Proportional, theme::kSmallTextSize))
      foot.lan_size = small->CalcTextSizeA(theme::kSmallTextSize, FLT_MAX, 0, foot.lan_text.c_str());
    foot.height += foot.lan_size.y + kItemGap;
  }
  return foot;
}

// The foot of the column, lowest item first: "Mini", the update badge, the LAN badge.
void tab_column_actions(AppState& state, const TabColumnExtras& extras, const ColumnFoot& foot) {
  // Laid out top-down, ending exactly at the column's foot.
  ImFont* small = theme::font(theme::FontFamily::Proportional, theme::kSmallTextSize);
  const float bottom = ImGui::GetCursorPosY() + ImGui::GetContentRegionAvail().y;
  if (bottom - foot.height > ImGui::GetCursorPosY()) ImGui::SetCursorPosY(bottom - foot.height);

  if (extras.lan) {
    ImGui::SetCursorPosX(centred_x(foot.lan_size.x));
    if (small) ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kNetwork.vec4());
    ImGui::TextUnformatted(foot.lan_text.c_str());
    ImGui::PopStyleColor();
    if (small) ImGui::PopFont();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Partage actif · nombre de spectateurs");
  }
  if (extras.offered_update) {
    ImGui::SetCursorPosX(centred_x(kTabWidth));
    const std::string text = fmt::format("Mise à jour\n{}", *extras.offered_update);
    if (framed_button("##update", ImVec2(kTabWidth, kTabHeight), text, theme::kSmallTextSize,
                      theme::kSuccess.u32(), std::nullopt)) {
      state.page = Page::Settings;
    }
  }
  ImGui::SetCursorPosX(centred_x(kTabWidth));
  if (ImGui::Button("Mini", ImVec2(kTabWidth, kMiniHeight))) {
    state.mini = true;
    if (state.ctx) {
      state.ctx->send(host::command::SetInnerSize{360, 430});
      state.ctx->send(host::command::SetLevel{host::WindowLevel::AlwaysOnTop});
    }
  }
}

}  // namespace

std::string tab_text(Page page, std::size_t alert_count) {
  if (page == Page::Diagnostic && alert_count > 0) return fmt::format("Diagnostic · {}", alert_count);
  return std::string(page_title(page));
}

std::string tab_label(Page page, std::size_t alert_count, float height) {
  const std::string text = tab_text(page, alert_count);
  const ui::FontSpec font{theme::FontFamily::Proportional, kTabTextSize};
  if (page != Page::Diagnostic || alert_count == 0 || ui::text_width(text, font) <= kTabWidth) return text;
  const std::string title(page_title(page));
  const std::string count = fmt::format("· {}", alert_count);
  if (height >= 2 * kTabTextSize * kLineSpacing) return title + "\n" + count;
  const std::string word = ui::fit_text(title, font, kTabWidth - ui::text_width(" " + count, font));
  return word.empty() ? count : word + " " + count;
}

float tab_height_for(float available) {
  const float pages = static_cast<float>(kAllPages.size());
  const float share = (available - pages * kItemGap) / pages;
  if (!(share > kMinTabHeight)) return kMinTabHeight;  // NaN too
  return std::min(share, kTabHeight);
}

void tab_bar(AppState& state, const TabColumnExtras& extras) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, kItemGap));
  const ColumnFoot foot = column_foot(extras);
  const float tab_height = tab_height_for(ImGui::GetContentRegionAvail().y - foot.height);
  const bool alerts = !state.alerts.empty();
  for (Page page : kAllPages) {
    const bool current = state.page == page;
    theme::Rgb color = theme::kMutedText;
    if (current) {
      color = theme::kAccent;
    } else if (page == Page::Diagnostic && alerts) {
      color = theme::kWarning;
    }
    const std::string text = tab_label(page, state.alerts.size(), tab_height);
    ImGui::PushID(static_cast<int>(page));
    if (framed_button("##tab", ImVec2(kTabWidth, tab_height), text, kTabTextSize, color.u32(),
                      current ? std::optional<ImU32>(kCurrentTabFill.u32()) : std::nullopt)) {
      state.page = page;
    }
    ImGui::PopID();
  }
  tab_column_actions(state, extras, foot);
  ImGui::PopStyleVar();
}

}  // namespace mardelion
