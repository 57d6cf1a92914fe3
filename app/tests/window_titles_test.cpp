// Titles of the window, headless: a "?" never wraps alone onto a line of its own, a long name is
// cut with "…" rather than broken mid-word, and the inspector's title ends before its "×".
#include <gtest/gtest.h>

#include <string>

#include "pages/processes/processes_page.hpp"
#include "processes_page_fixture.hpp"
#include "theme/theme.hpp"

namespace mardelion::testing {
namespace {

// The runs of the dialog's heading, top to bottom.
std::vector<std::string> heading_lines(const ImGuiHarness& h) {
  std::vector<std::string> lines;
  for (const auto& t : h.texts())
    if (std::abs(t.size - theme::kHeadingSize) < 0.01f) lines.push_back(t.text);
  return lines;
}

void show(PageFixture& f, PendingConfirm pending) {
  f.state.pending = std::move(pending);
  for (int i = 0; i < 3; ++i) f.harness.bare_frame([&] { host_dialogs(f.state); });
}

// Seen: "Terminer {} ?" with a name of the right length put the "?" alone on the second line.
TEST(DialogTitles, TheQuestionMarkStaysWithTheLastWord) {
  PageFixture f;
  f.state.snapshot = snapshot_of({});
  for (std::size_t n = 8; n <= 40; ++n) {
    for (ConfirmKind kind : {ConfirmKind::EndTask, ConfirmKind::LogOff}) {
      show(f, PendingConfirm{kind, 42, std::string(n, 'm'), std::nullopt});
      const auto lines = heading_lines(f.harness);
      ASSERT_FALSE(lines.empty()) << n;
      for (const auto& line : lines) EXPECT_NE(line, "?") << "a name of " << n << " letters";
    }
  }
}

TEST(DialogTitles, ALongNameIsCutWithAnEllipsisNotMidWord) {
  PageFixture f;
  f.state.snapshot = snapshot_of({});
  const std::string name = "processus-dont-le-nom-ne-tient-pas-sur-une-ligne-du-dialogue";
  show(f, PendingConfirm{ConfirmKind::EndTask, 42, name, std::nullopt});
  const auto lines = heading_lines(f.harness);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Terminer");
  EXPECT_TRUE(lines[1].starts_with("processus-dont")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("… ?")) << lines[1];  // the no-break space reads as a space

  // A name of several words still wraps between its words.
  show(f, PendingConfirm{ConfirmKind::LogOff, 3, "alice avec un nom de plusieurs mots assez long", std::nullopt});
  for (const auto& line : heading_lines(f.harness)) EXPECT_EQ(line.find("…"), std::string::npos) << line;
}

TEST(InspectorTitle, ALongNameEndsWithAnEllipsisBeforeTheCross) {
  PageFixture f;
  const std::string name = "un-programme-au-nom-vraiment-beaucoup-trop-long-pour-le-panneau";
  f.state.snapshot = snapshot_of({made_up(7, name, 1)});
  ProcessesPageState page;
  page.selected = 7u;
  ProcessCpuHistory history;
  f.harness.frames(2, [&] { processes_page(page, f.state, history); });
  const DrawnText* title = nullptr;
  for (const auto& t : f.harness.texts())
    if (std::abs(t.size - 17) < 0.01f) title = &t;
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->text.starts_with("un-programme")) << title->text;
  EXPECT_TRUE(title->text.ends_with("…")) << title->text;
  const DrawnText* cross = f.harness.find_text("×");
  ASSERT_NE(cross, nullptr);
  EXPECT_LT(title->max.x, cross->min.x);
  EXPECT_NEAR((title->min.y + title->max.y) / 2, (cross->min.y + cross->max.y) / 2, 3);
}

}  // namespace
}  // namespace mardelion::testing
