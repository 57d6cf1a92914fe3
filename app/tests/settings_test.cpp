// The settings record: strict reading, the exact file text, and the file's life on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/settings.hpp"
#include "app/settings_file.hpp"
#include "fixture_tree.hpp"
#include "platform/file_reader.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTree;

std::string text_of(const fs::path& p) { return platform::read_file(p).value_or("<absent>"); }

AccessCodeMaker fixed_code(std::string code) {
  return [code] { return code; };
}

TEST(SettingsReader, EmptyObjectGivesDefaults) {
  auto parsed = deserialize_settings("{}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, Settings{});
  const Settings d;
  EXPECT_FALSE(d.lan_enabled);
  EXPECT_EQ(d.lan_port, 7878);
  EXPECT_TRUE(d.lan_require_code);
  EXPECT_TRUE(d.lan_show_processes);
  EXPECT_TRUE(d.close_to_tray);
  EXPECT_FALSE(d.always_on_top);
  EXPECT_EQ(d.interval_ms, 1000u);
  EXPECT_TRUE(d.group_processes);
  EXPECT_TRUE(d.check_updates);
}

TEST(SettingsReader, PartialObjectKeepsDefaultsForTheRest) {
  auto parsed = deserialize_settings(R"({"lan_port": 9000})");
  ASSERT_TRUE(parsed.ok());
  Settings expected;
  expected.lan_port = 9000;
  EXPECT_EQ(*parsed, expected);
}

TEST(SettingsReader, ReadsEveryFieldInAnyOrderAndSkipsUnknownKeys) {
  auto parsed = deserialize_settings(
      "\t{\"check_updates\": false, \"extra\": {\"a\": [1, {\"b\": null}], \"a\": 2.5},\r\n"
      " \"ignored\": [\"chrome\", \"été\"], \"interval_ms\": 18446744073709551615,"
      " \"lan_tokens\": [], \"lan_code\": \"12ab56\", \"lan_enabled\": true,"
      " \"lan_port\": 65535, \"lan_require_code\": false, \"lan_show_processes\": false,"
      " \"close_to_tray\": false, \"always_on_top\": true, \"group_processes\": false,"
      " \"extra\": \"twice is fine for an unknown key\"}\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Settings& s = *parsed;
  EXPECT_TRUE(s.lan_enabled);
  EXPECT_EQ(s.lan_port, 65535);
  EXPECT_FALSE(s.lan_require_code);
  EXPECT_EQ(s.lan_code, "12ab56");
  EXPECT_FALSE(s.lan_show_processes);
  EXPECT_TRUE(s.lan_tokens.empty());
  EXPECT_FALSE(s.close_to_tray);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_EQ(s.interval_ms, UINT64_MAX);
  EXPECT_EQ(s.ignored, (std::vector<std::string>{"chrome", "été"}));
  EXPECT_FALSE(s.group_processes);
  EXPECT_FALSE(s.check_updates);
}

TEST(SettingsReader, ArrayFormFillsFieldsInOrder) {
  auto two = deserialize_settings("[true, 8080]");
  ASSERT_TRUE(two.ok());
  Settings expected;
  expected.lan_enabled = true;
  expected.lan_port = 8080;
  EXPECT_EQ(*two, expected);

  auto twelve = deserialize_settings(
      R"([false, 1, true, "000001", true, ["t"], true, false, 500, ["x"], true, false])");
  ASSERT_TRUE(twelve.ok());
  EXPECT_EQ(twelve->lan_tokens, std::vector<std::string>{"t"});
  EXPECT_EQ(twelve->interval_ms, 500u);
  EXPECT_EQ(twelve->ignored, std::vector<std::string>{"x"});
  EXPECT_FALSE(twelve->check_updates);
}

TEST(SettingsReader, RefusesAnythingThatDoesNotFitExactly) {
  const std::string deep_ok = "{\"x\": " + std::string(126, '[') + std::string(126, ']') + "}";
  ASSERT_TRUE(deserialize_settings(deep_ok).ok());
  // Keys are case-sensitive: another case is an unknown key, skipped.
  auto other_case = deserialize_settings(R"({"Lan_Port": 9000})");
  ASSERT_TRUE(other_case.ok());
  EXPECT_EQ(other_case->lan_port, 7878);

  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"white space only", " \n"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"same key twice", R"({"lan_port": 9000, "lan_port": 9000})"},
      {"port above 65535", R"({"lan_port": 70000})"},
      {"negative port", R"({"lan_port": -1})"},
      {"fraction", R"({"lan_port": 80.0})"},
      {"exponent", R"({"interval_ms": 1e3})"},
      {"beyond 64 bits", R"({"interval_ms": 18446744073709551616})"},
      {"string for a boolean", R"({"lan_enabled": "true"})"},
      {"null for a boolean", R"({"lan_enabled": null})"},
      {"number for the code", R"({"lan_code": 123456})"},
      {"number in a list", R"({"ignored": ["a", 1]})"},
      {"string for a list", R"({"lan_tokens": "abc"})"},
      {"nested list", R"({"ignored": [["a"]]})"},
      {"object for a number", R"({"lan_port": {}})"},
      {"trailing comma", R"({"lan_port": 9000,})"},
      {"text after the object", R"({"lan_port": 9000} x)"},
      {"second object", R"({} {})"},
      {"thirteen values", R"([false, 1, true, "000001", true, [], true, false, 500, [], true, false, 1])"},
      {"wrong type in array form", R"([1])"},
      {"top-level scalar", "42"},
      {"nesting beyond 128", "{\"x\": " + std::string(128, '[') + std::string(128, ']') + "}"},
      {"invalid UTF-8", "{\"lan_code\": \"\xFF\xFE\"}"},
      {"raw control character", "{\"lan_code\": \"a\tb\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(deserialize_settings(c.text).ok()) << c.why;
  }
}

TEST(SettingsWriter, WritesTheExactFileText) {
  Settings s;
  s.lan_code = "000042";
  s.lan_tokens = {"3f2a", "b\"\\\n\x01"};
  s.ignored = {"éditeur"};
  s.interval_ms = 2000;
  const std::string golden =
      "{\n"
      "  \"lan_enabled\": false,\n"
      "  \"lan_port\": 7878,\n"
      "  \"lan_require_code\": true,\n"
      "  \"lan_code\": \"000042\",\n"
      "  \"lan_show_processes\": true,\n"
      "  \"lan_tokens\": [\n"
      "    \"3f2a\",\n"
      "    \"b\\\"\\\\\\n\\u0001\"\n"
      "  ],\n"
      "  \"close_to_tray\": true,\n"
      "  \"always_on_top\": false,\n"
      "  \"interval_ms\": 2000,\n"
      "  \"ignored\": [\n"
      "    \"éditeur\"\n"
      "  ],\n"
      "  \"group_processes\": true,\n"
      "  \"check_updates\": true\n"
      "}";
  EXPECT_EQ(serialize_settings(s), golden);

  Settings empty_lists;
  empty_lists.lan_code = "123456";
  const std::string text = serialize_settings(empty_lists);
  EXPECT_NE(text.find("  \"lan_tokens\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("  \"ignored\": [],\n"), std::string::npos);

  auto back = deserialize_settings(golden);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(SettingsFolder, FollowsTheEnvironment) {
  const auto temp = [] { return Result<fs::path>(fs::path("/tmp/mardelion-1000")); };
  const auto refused = [] { return Result<fs::path>(error("Permission denied (os error 13)")); };
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/config", "/home/u", "/x/config/Mardelion"},
      {"", "/home/u", "/home/u/.config/Mardelion"},
      {"relative/config", "/home/u", "/home/u/.config/Mardelion"},
      {nullptr, "/home/u", "/home/u/.config/Mardelion"},
      {nullptr, nullptr, "/tmp/mardelion-1000/Mardelion"},
      {nullptr, "", "/tmp/mardelion-1000/Mardelion"},
      {nullptr, "relative/home", "/tmp/mardelion-1000/Mardelion"},  // would follow the working folder
  };
  for (const auto& c : cases) {
    auto folder = settings_folder_for(c.xdg, c.home, temp);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder.value(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
  auto none = settings_folder_for(nullptr, nullptr, refused);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Permission denied (os error 13)");
}

TEST(SettingsFolder, ProgramLoadAndSaveUseXdgConfigHome) {
  FixtureTree tree;
  ::setenv("XDG_CONFIG_HOME", tree.root().c_str(), 1);
  Settings s = load_settings();
  EXPECT_EQ(s.lan_code.size(), 6u);
  s.lan_port = 9100;
  const Status saved = save_settings(s);
  const Settings again = load_settings();
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(text_of(tree.path("Mardelion/settings.json")), serialize_settings(s));
  EXPECT_EQ(again, s);
}

class SettingsFile : public ::testing::Test {
 protected:
  FixtureTree tree;
  fs::path folder = tree.path("config/Mardelion");
  fs::path file = folder / "settings.json";
  fs::path aside = folder / "settings.json.invalid";
};

TEST_F(SettingsFile, MissingFileGivesDefaultsWithNewCodeAndWritesNothing) {
  const Settings s = load_settings_from(folder, fixed_code("314159"));
  Settings expected;
  expected.lan_code = "314159";
  EXPECT_EQ(s, expected);
  EXPECT_FALSE(fs::exists(tree.path("config")));
}

TEST_F(SettingsFile, SaveThenLoadKeepsEverythingAndDropsUnknownKeys) {
  tree.write("config/Mardelion/settings.json", R"({"lan_code": "000042", "lan_port": 9000, "old": 1})");
  Settings s = load_settings_from(folder, fixed_code("999999"));
  EXPECT_EQ(s.lan_code, "000042");
  EXPECT_EQ(s.lan_port, 9000);
  s.lan_tokens = {"digest-1"};
  ASSERT_TRUE(save_settings_to(folder, s).ok());
  EXPECT_EQ(text_of(file), serialize_settings(s));
  EXPECT_EQ(text_of(file).find("old"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
  EXPECT_EQ(load_settings_from(folder, fixed_code("999999")), s);
}

TEST_F(SettingsFile, CodeOfWrongLengthIsReplacedAnySixBytesKept) {
  const struct {
    const char* stored;
    const char* loaded;
  } cases[] = {{"12345", "271828"}, {"1234567", "271828"}, {"", "271828"}, {"abcdef", "abcdef"}, {"000007", "000007"}};
  for (const auto& c : cases) {
    tree.write("config/Mardelion/settings.json", std::string("{\"lan_code\": \"") + c.stored + "\"}");
    EXPECT_EQ(load_settings_from(folder, fixed_code("271828")).lan_code, c.loaded) << c.stored;
  }
}

TEST_F(SettingsFile, UnparsableFileIsMovedAsideNotDestroyed) {
  tree.write("config/Mardelion/settings.json.invalid", "older");
  const std::string broken = R"({"lan_port": 9000, "lan_port": 9001})";
  tree.write("config/Mardelion/settings.json", broken);
  const Settings s = load_settings_from(folder, fixed_code("111111"));
  EXPECT_EQ(s.lan_port, 7878);  // nothing of a partly readable file is kept
  EXPECT_EQ(text_of(aside), broken);
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(save_settings_to(folder, s).ok());
  EXPECT_EQ(text_of(aside), broken);
  EXPECT_EQ(load_settings_from(folder, fixed_code("222222")), s);
}

TEST_F(SettingsFile, UnreadableEntryIsMovedAsideToo) {
  tree.mkdir("config/Mardelion/settings.json");  // a folder where the file should be
  const Settings s = load_settings_from(folder, fixed_code("111111"));
  EXPECT_EQ(s.lan_port, 7878);
  EXPECT_TRUE(fs::is_directory(aside));
  EXPECT_TRUE(save_settings_to(folder, s).ok());
}

// Settings kept with the user's other configuration files and linked into place.
TEST_F(SettingsFile, LinkToTheUsersOwnFileIsReadAndWrittenThrough) {
  tree.write("dotfiles/mardelion.json", R"({"lan_code": "000042", "lan_tokens": ["digest-1"]})");
  tree.mkdir("config/Mardelion");
  fs::create_symlink(tree.path("dotfiles/mardelion.json"), file);
  Settings s = load_settings_from(folder, fixed_code("999999"));
  EXPECT_EQ(s.lan_code, "000042");
  EXPECT_EQ(s.lan_tokens, std::vector<std::string>{"digest-1"});
  EXPECT_FALSE(fs::exists(aside));

  s.lan_port = 9100;
  ASSERT_TRUE(save_settings_to(folder, s).ok());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(text_of(tree.path("dotfiles/mardelion.json")), serialize_settings(s));
  EXPECT_FALSE(fs::exists(tree.path("dotfiles/mardelion.json.tmp")));
  EXPECT_EQ(load_settings_from(folder, fixed_code("999999")), s);
}

TEST_F(SettingsFile, LinkToAnythingButTheUsersOwnFileCountsAsUnreadable) {
  tree.write("elsewhere/other.json", R"({"lan_port": 9000})");
  ASSERT_EQ(::chown(tree.path("elsewhere/other.json").c_str(), ::getuid() + 4242, ::getgid()), 0);
  tree.mkdir("elsewhere/folder");
  for (const char* target : {"elsewhere/other.json", "elsewhere/folder", "elsewhere/missing"}) {
    fs::remove_all(tree.path("config"));
    tree.mkdir("config/Mardelion");
    fs::create_symlink(tree.path(target), file);
    EXPECT_EQ(load_settings_from(folder, fixed_code("111111")).lan_port, 7878) << target;
    EXPECT_TRUE(fs::is_symlink(aside)) << target;  // the link moved aside, what it names untouched
  }
  EXPECT_EQ(text_of(tree.path("elsewhere/other.json")), R"({"lan_port": 9000})");
}

TEST_F(SettingsFile, LeavingTheFileAloneNeverMovesIt) {
  tree.write("config/Mardelion/settings.json", "{broken");
  const Settings s = load_settings_from(folder, fixed_code("111111"), SettingsRead::LeaveTheFileAlone);
  EXPECT_EQ(s.lan_port, 7878);
  EXPECT_EQ(text_of(file), "{broken");
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(SettingsFile, WritesPrivateFolderAndFile) {
  const mode_t old_mask = ::umask(022);
  Settings s;
  s.lan_code = "123456";
  // A leftover temporary file with looser rights must not keep them.
  tree.write("config/Mardelion/settings.json.tmp", "stale");
  fs::permissions(folder / "settings.json.tmp", fs::perms(0644));
  ASSERT_TRUE(save_settings_to(tree.path("fresh/deeper/Mardelion"), s).ok());
  ASSERT_TRUE(save_settings_to(folder, s).ok());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("fresh/deeper/Mardelion").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(tree.path("fresh/deeper/Mardelion/settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, FailingSaveReturnsTheSystemErrorText) {
  Settings s;
  s.lan_code = "123456";

  tree.write("blocker", "a file where a folder is needed");
  auto no_folder = save_settings_to(tree.path("blocker/Mardelion"), s);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_TRUE(no_folder.error().ends_with(" (os error 20)")) << no_folder.error();

  // The temporary file is never written through a symbolic link.
  tree.write("victim", "keep");
  tree.symlink("config/Mardelion/settings.json.tmp", tree.path("victim").string());
  auto linked = save_settings_to(folder, s);
  ASSERT_FALSE(linked.ok());
  EXPECT_TRUE(linked.error().ends_with(" (os error 40)")) << linked.error();
  EXPECT_EQ(text_of(tree.path("victim")), "keep");
  tree.remove("config/Mardelion/settings.json.tmp");

  // The rename cannot replace a folder: the error comes back and the temporary file stays.
  tree.mkdir("config/Mardelion/settings.json/inside");
  auto not_replaced = save_settings_to(folder, s);
  ASSERT_FALSE(not_replaced.ok());
  EXPECT_TRUE(not_replaced.error().ends_with(" (os error 21)")) << not_replaced.error();
  EXPECT_EQ(text_of(folder / "settings.json.tmp"), serialize_settings(s));
}

}  // namespace
}  // namespace mardelion
