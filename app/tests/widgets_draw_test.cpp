/*
 * Checks the drawing helpers: fitting text into cells, wrapping with or without a line cap,
 * placing and painting graph points, progress bars, toggles, buttons and label-over-value rows.
 * Most tests draw inside harness frames, then look at the texts and solid-colour areas the harness
 * recorded; fit_text and graph_points are called directly. The harness's texts() reflects only the
 * latest frame, so each count refers to a single frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "support/imgui_harness.hpp"
#include "text/utf8.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/graph.hpp"

namespace mardelion::ui {
namespace {

// The accent colour is used as the graph line so its drawn area can be found by colour.
constexpr ImU32 kLine = theme::kAccent.u32();

TEST(CellText, CutsWithEllipsisInsideTheCell) {
  testing::ImGuiHarness h;
  // The cell is 80 × 26 points, far narrower than the path drawn into it.
  const Rect cell(ImVec2(100, 100), ImVec2(180, 126));
  h.frame([&] {
    cell_text(cell, {HAlign::Left, VAlign::Center}, "C:\\Programmes\\Un très long chemin\\outil.exe",
              FontSpec{}, theme::kText.u32());
  });
  ASSERT_EQ(h.texts().size(), 1u);
  const auto& drawn = h.texts()[0];
  EXPECT_TRUE(drawn.text.ends_with("…")) << drawn.text;
  EXPECT_GT(drawn.text.size(), std::string("…").size());  // part of the text is kept
  // The small tolerance allows for float rounding at the right edge.
  EXPECT_LE(drawn.max.x, cell.Max.x + 0.01f);
  EXPECT_GE(drawn.min.x, cell.Min.x);

  // A text that fits is kept whole; line breaks do not start a new line.
  h.frame([&] { cell_text_13(Rect(ImVec2(0, 200), ImVec2(400, 224)), true, "12\n34", theme::kText.u32()); });
  ASSERT_EQ(h.texts().size(), 1u);
  // The newline is drawn as a space, so the text stays on one line.
  EXPECT_EQ(h.texts()[0].text, "12 34");
  // The true argument draws the text right-aligned, so it ends near x = 400, while cell_text_13
  // fixes the size at 13.
  EXPECT_NEAR(h.texts()[0].max.x, 400, 2.0);  // numeric: ends at the right edge
  EXPECT_NEAR(h.texts()[0].size, 13.0, 0.01);

  // Nothing for an empty text or a cell narrower than 4.
  h.frame([&] {
    // A width of 3.9 is below the 4-point minimum, so nothing is drawn.
    cell_text(Rect(ImVec2(0, 0), ImVec2(3.9f, 20)), {}, "abc", FontSpec{}, theme::kText.u32());
    cell_text(Rect(ImVec2(0, 50), ImVec2(300, 70)), {}, "", FontSpec{}, theme::kText.u32());
  });
  EXPECT_TRUE(h.texts().empty());
}

TEST(CellText, FitTextKeepsWholeCharacters) {
  testing::ImGuiHarness h;
  const FontSpec font{};
  // Each "é" is two bytes in UTF-8, so a cut on a character boundary leaves an even number of
  // bytes before the ellipsis.
  const std::string fitted = fit_text("ééééééééééééééééééééé", font, 40);
  EXPECT_TRUE(fitted.ends_with("…"));
  // Only whole two-byte "é" before the ellipsis.
  EXPECT_EQ((fitted.size() - std::string("…").size()) % 2, 0u);
  EXPECT_EQ(fit_text("court", font, 500), "court");
  const float ellipsis = text_width("…", font);
  // With half a point to spare beyond the ellipsis, no character fits, and only "…" is returned.
  EXPECT_EQ(fit_text("abcdef", font, ellipsis + 0.5f), "…");  // not even one character fits
  // Not even "…": nothing, since a "…" cut at the edge reads "..".
  EXPECT_EQ(fit_text("abcdef", font, ellipsis - 0.5f), "");
  // Even a single dash does not fit in 1 point, so the result is empty.
  EXPECT_EQ(fit_text("—", font, 1), "");
}

TEST(WrapText, LinesFitPreferBreakPointsAndKeepEveryCharacter) {
  testing::ImGuiHarness h;
  h.frame([] {});
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const auto width_of = [&](std::string_view line) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
  };
  // Splits on '\n' and keeps the final piece, which can be empty.
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
  };
  const std::string path = "/usr/lib/x86_64-linux-gnu/un-dossier-très-long/encore/plus/loin/programme-éditeur";
  const std::string wrapped = wrap_text(path, font, size, 120);
  const auto lines = lines_of(wrapped);
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (const auto& line : lines) {
    // Every line must fit within 120 points when measured with the same font and size.
    EXPECT_LE(width_of(line), 120.0f) << line;
    joined += line;
  }
  // Joining the lines gives back the input, so the wrap only inserts line breaks and removes no
  // characters.
  EXPECT_EQ(joined, path);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // Every line but the last ends at a '/' or a '-'.
    EXPECT_TRUE(lines[i].ends_with("/") || lines[i].ends_with("-")) << lines[i];
  }

  // A path in a sentence goes to the next line whole rather than leave its first '/' behind.
  const std::string sentence = "dans le dossier /tmp/mardelion-fixture";
  // The width runs from where "dans le dossier /" fits to just below where "…/tmp/" fits, in steps
  // of 2. Across that whole range the path is moved to the next line whole.
  for (float width = width_of("dans le dossier /"); width < width_of("dans le dossier /tmp/"); width += 2) {
    const auto in_sentence = lines_of(wrap_text(sentence, font, size, width));
    EXPECT_EQ(in_sentence[0], "dans le dossier ") << width;
  }

  // No break point: cut between characters, never inside one; a too narrow width still moves on.
  const auto cut = lines_of(wrap_text(std::string(40, 'e') + "ééé", font, size, 50));
  // The forty 'e' have no break point, so the cut falls between characters and each line stays
  // valid UTF-8.
  for (const auto& line : cut) EXPECT_TRUE(is_valid_utf8(line)) << line;
  // At width 0 each line still takes one character, so the wrap always moves forward.
  EXPECT_EQ(lines_of(wrap_text("abc", font, size, 0)), (std::vector<std::string>{"a", "b", "c"}));
  // Its own line breaks are not kept: every break in the result is one of the wrap's.
  EXPECT_EQ(wrap_text("deux\nlignes", font, size, 1000), "deux lignes");
}

TEST(WrapText, CappedKeepsParagraphsAndEndsTheLastLineWithAnEllipsis) {
  testing::ImGuiHarness h;
  h.frame([] {});
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  // Returns the wrapped text plus a cut flag, for a width of 200 and a cap on the number of lines.
  const auto capped = [&](std::string_view text, std::size_t lines) { return wrap_text_capped(text, font, size, 200, lines); };

  // The colons keep to the word before them (a no-break space).
  EXPECT_EQ(capped("Export : /tmp/x.csv\nÉchec : non", 3).text, "Export\u00A0: /tmp/x.csv\nÉchec\u00A0: non");
  // Both paragraphs fit within 3 lines, so nothing is cut.
  EXPECT_FALSE(capped("Export : /tmp/x.csv\nÉchec : non", 3).cut);
  const WrappedText four = capped("un\ndeux\ntrois\nquatre", 3);
  EXPECT_TRUE(four.cut);
  // Four paragraphs go into 3 lines: the last two share a line joined by a space, and cut is set.
  EXPECT_EQ(four.text, "un\ndeux\ntrois quatre");  // what follows fills the last line when it fits

  std::string words;
  // Sixty "mot " make 240 bytes, far more than 3 lines of 200 points hold.
  for (int i = 0; i < 60; ++i) words += "mot ";
  const WrappedText many = capped(words, 3);
  EXPECT_TRUE(many.cut);
  // Exactly 3 lines means exactly 2 newlines.
  EXPECT_EQ(std::count(many.text.begin(), many.text.end(), '\n'), 2);
  EXPECT_TRUE(many.text.ends_with("…"));
  const std::string last = many.text.substr(many.text.rfind('\n') + 1);
  // The last line, ellipsis included, still fits within 200 points.
  EXPECT_LE(font->CalcTextSizeA(size, FLT_MAX, 0, last.c_str()).x, 200.0f);
  // A cap of 0 still yields one line.
  EXPECT_EQ(capped(words, 0).text.find('\n'), std::string::npos);  // at least one line
}

TEST(Graph, PointPlacement) {
  const Rect rect(ImVec2(0, 0), ImVec2(590, 102));
  // 30 values on a scale of 60 points: the newest on the right edge, the line over the right half.
  std::vector<float> values(30, 50.0f);
  // With room for 60 values across 590 points, the spacing is 590 / 59 = 10, so 30 values run from
  // x = 300 to x = 590. The usable height is 100, with a 1-point inset at top and bottom, so a
  // value of 50 out of 100 lands at y = 102 - 50 - 1 = 51.
  auto points = graph_points(rect, values, 60, 100);
  ASSERT_EQ(points.size(), 30u);
  EXPECT_FLOAT_EQ(points.back().x, 590);
  EXPECT_FLOAT_EQ(points.front().x, 590 - 29 * 10.0f);
  EXPECT_FLOAT_EQ(points.front().y, 102 - 0.5f * 100 - 1);

  // Above the top sits on the top edge; negative and NaN values on the bottom.
  const float odd[] = {250, -5, std::numeric_limits<float>::quiet_NaN(), 100};
  // A capacity of 0 spreads the 4 values across the full width, so the oldest value sits at x = 0.
  points = graph_points(rect, odd, 0, 100);
  ASSERT_EQ(points.size(), 4u);
  // 250 is clamped to the top at y = 1, and 100 reaches the same point; -5 and NaN both go to the
  // bottom at y = 101.
  EXPECT_FLOAT_EQ(points[0].y, 1);
  EXPECT_FLOAT_EQ(points[1].y, 101);
  EXPECT_FLOAT_EQ(points[2].y, 101);
  EXPECT_FLOAT_EQ(points[3].y, 1);
  EXPECT_FLOAT_EQ(points[0].x, 0);  // more values than points: the series spans the width

  const float one[] = {5};
  // A single value yields no points, and so does a maximum of 0.
  EXPECT_TRUE(graph_points(rect, one, 60, 100).empty());
  EXPECT_TRUE(graph_points(rect, odd, 60, 0).empty());
}

TEST(Graph, FillColourAndDrawing) {
  // Each channel comes out scaled by 41/255 and rounded down, with alpha set to 41: 240 · 41 / 255
  // ≈ 38.6 gives 38, and white gives 41 on every channel.
  EXPECT_EQ(graph_fill_color(IM_COL32(76, 201, 240, 255)), IM_COL32(12, 32, 38, 41));
  EXPECT_EQ(graph_fill_color(IM_COL32(255, 255, 255, 255)), IM_COL32(41, 41, 41, 41));

  testing::ImGuiHarness h;
  const Rect rect(ImVec2(100, 100), ImVec2(400, 200));
  const float one[] = {5};
  // One value draws no line; the true argument draws the grid, whose lines lie between y = 125 and
  // 176 inside the rectangle from 100 to 200.
  h.frame([&] { paint_graph(rect, one, 60, 100, kLine, true); });
  EXPECT_EQ(h.solid_vertex_count(kLine), 0);  // a single value: the grid only
  const auto grid = h.solid_bounds(theme::kSeparator.u32());
  ASSERT_TRUE(grid);
  EXPECT_FLOAT_EQ(grid->min.y, 125);
  EXPECT_FLOAT_EQ(grid->max.y, 176);

  std::vector<float> values(30, 50.0f);
  h.frame([&] { paint_graph(rect, values, 60, 100, kLine, false); });
  // Passing false draws no grid.
  EXPECT_FALSE(h.solid_bounds(theme::kSeparator.u32()));
  const auto fill = h.solid_bounds(graph_fill_color(kLine));
  ASSERT_TRUE(fill);
  // 30 values out of a capacity of 60 fill the right half, starting near x = 250 within the range
  // 100 to 400.
  EXPECT_NEAR(fill->min.x, 250, 6);  // the right half
  EXPECT_FLOAT_EQ(fill->max.x, 400);
  EXPECT_FLOAT_EQ(fill->max.y, 200);
  const auto line = h.solid_bounds(kLine);
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->min.x, 250, 6);
  // The 98-point usable height puts the value 50 at 200 - 49 - 1 = 150.
  EXPECT_NEAR(line->min.y, 200 - 0.5f * 98 - 1, 1.5);

  Response r;
  h.frame([&] { r = graph_widget(80, values, 60, 100, kLine); });
  // The height is the one requested, and the width fills the available row.
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), 80);
  EXPECT_FLOAT_EQ(r.rect.GetWidth(), 1360 - 16);
}

TEST(ProgressBar, FilledShare) {
  testing::ImGuiHarness h;
  // The bar is 200 points wide, so a fraction of 0.5 should fill about 100 of them.
  const Rect bar(ImVec2(10, 10), ImVec2(210, 20));
  const ImU32 color = theme::kMemory.u32();
  const struct {
    float fraction;
    float filled;  // 0: background only
  } cases[] = {
      {0, 0}, {-0.5f, 0}, {0.004f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.5f, 100}, {1, 200}, {3, 200},
  };
  // Zero, negative, NaN and tiny fractions draw only the background; 0.004 would be 0.8 points.
  // Fractions of 1 or more are clamped to the full 200.
  for (const auto& c : cases) {
    h.frame([&] { progress_bar(bar, c.fraction, color); });
    // The background, drawn in the separator colour, appears in every case.
    EXPECT_TRUE(h.solid_bounds(theme::kSeparator.u32())) << c.fraction;
    const auto filled = h.solid_bounds(color);
    if (c.filled == 0) {
      EXPECT_FALSE(filled) << c.fraction;
    } else {
      ASSERT_TRUE(filled) << c.fraction;
      EXPECT_NEAR(filled->width(), c.filled, 1.5) << c.fraction;  // anti-aliased edges
    }
  }
}

TEST(ToggleSwitch, ClickFlipsAndMovesTheKnob) {
  testing::ImGuiHarness h;
  bool on = false;
  Response r;
  bool changed = false;
  auto draw = [&] {
    r = toggle_switch(on);
    changed |= r.changed;
  };
  h.frame(draw);
  // The switch is 40 × 22, and the knob centre sits 11 points in from the edge on the off side.
  EXPECT_FLOAT_EQ(r.rect.GetWidth(), 40);
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), 22);
  const auto knob_off = h.solid_bounds(IM_COL32_WHITE);
  ASSERT_TRUE(knob_off);
  EXPECT_NEAR((knob_off->min.x + knob_off->max.x) / 2, r.rect.Min.x + 11, 0.6);
  // The track colour differs when off and when on.
  EXPECT_TRUE(h.solid_bounds((theme::Rgb{58, 66, 80}.u32())));
  EXPECT_FALSE(changed);

  h.click(r.rect.GetCenter(), draw);
  EXPECT_TRUE(on);
  EXPECT_TRUE(changed);
  h.frame(draw);
  // changed is true only in the frame of the click.
  EXPECT_FALSE(r.changed);  // only the frame of the click
  const auto knob_on = h.solid_bounds(IM_COL32_WHITE);
  ASSERT_TRUE(knob_on);
  EXPECT_NEAR((knob_on->min.x + knob_on->max.x) / 2, r.rect.Max.x - 11, 0.6);
  EXPECT_TRUE(h.solid_bounds((theme::Rgb{27, 143, 184}.u32())));
}

TEST(ToggleSwitch, NeighboursAreIndependent) {
  testing::ImGuiHarness h;
  bool first = false, second = true;
  Response a, b;
  auto draw = [&] {
    a = toggle_switch(first);
    b = toggle_switch(second);
  };
  h.frame(draw);
  // Clicking b turns second from true to false and leaves first alone.
  h.click(b.rect.GetCenter(), draw);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  h.click(a.rect.GetCenter(), draw);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST(Buttons, ChipAndColouredButtons) {
  testing::ImGuiHarness h;
  bool chip_clicked = false;
  Response coloured;
  auto draw = [&] {
    chip_clicked |= chip_button(true, "Tous");
    coloured = colored_button("Installer", theme::kSuccess.u32());
  };
  h.frame(draw);
  ASSERT_NE(h.find_text("Tous"), nullptr);
  // An active chip is drawn with the selection fill.
  EXPECT_TRUE(h.solid_bounds(theme::kSelectionFill.u32()));  // active chip
  ASSERT_NE(h.find_text("Installer"), nullptr);
  // The coloured button's label uses a fixed dark colour.
  EXPECT_EQ(h.find_text("Installer")->color, (theme::Rgb{8, 20, 26}.u32()));
  EXPECT_TRUE(h.solid_bounds(theme::kSuccess.u32()));
  EXPECT_GE(coloured.rect.GetHeight(), theme::kWidgetMinHeight);

  const testing::DrawnText chip = *h.find_text("Tous");
  // After the click the pointer stays over the chip, so the next check sees the hovered accent
  // border.
  h.click(ImVec2((chip.min.x + chip.max.x) / 2, (chip.min.y + chip.max.y) / 2), draw);
  EXPECT_TRUE(chip_clicked);
  // Hovered: the accent border.
  EXPECT_GT(h.solid_vertex_count(theme::kAccent.u32()), 0);
}

TEST(InfoRow, LabelOverValue) {
  testing::ImGuiHarness h;
  ImVec2 size;
  h.frame([&] {
    // The muted, small label is drawn above the value at size 18, and the row is at least 130
    // points wide.
    info_row("Vitesse", "3,60 GHz");
    size = ImGui::GetItemRectSize();
  });
  const auto* label = h.find_text("Vitesse");
  const auto* value = h.find_text("3,60 GHz");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(label->color, theme::kMutedText.u32());
  EXPECT_NEAR(label->size, theme::kSmallTextSize, 0.01);
  EXPECT_NEAR(value->size, 18, 0.01);
  EXPECT_GT(value->min.y, label->max.y - 1);
  EXPECT_GE(size.x, 130);
}

}  // namespace
}  // namespace mardelion::ui
