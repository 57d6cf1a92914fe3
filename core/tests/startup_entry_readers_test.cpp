// Each reader as the code models it, against the real one, file by file: a disagreement that the
// shown state hides (the other reader starting the entry anyway) still shows here.
#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "startup/entry_readers.hpp"
#include "startup_reader_cases.hpp"

namespace mardelion::testing {
namespace {

TEST(StartupEntryReaders, EachReaderReadsTheTableAsTheRealOneDoes) {
  if (auto why = autostart_readers_unavailable()) GTEST_SKIP() << *why;
  ReaderTree t;
  const auto truth = t.truth();
  auto exists = [](std::string_view program) { return platform::find_program(program).has_value(); };
  auto starts = [&](const std::string& text, EntryReader reader) {
    return entry_start(read_entry_as(text, reader), reader, t.folders.desktops, exists) == EntryStart::On;
  };
  for (const auto& c : t.cases) {
    const std::string& text = c.user.empty() ? c.machine : c.user;
    const ReaderTruth& real = truth.at(c.id);
    // The generator never reads a file whose name starts with a dot.
    EXPECT_EQ(!c.id.starts_with('.') && starts(text, EntryReader::Generator), real.generator) << c.id << ": " << told(real);
    if (!c.decided_at_login) {
      EXPECT_EQ(starts(text, EntryReader::KeyFile), real.key_file) << c.id << ": " << told(real);
    }
  }
}

}  // namespace
}  // namespace mardelion::testing
