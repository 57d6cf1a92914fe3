// The settings record: strict reading, the exact file text, and the file's life on disk.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include <string>

#include "app/settings.hpp"
#include "app/settings_file.hpp"
#include "env_override.hpp"
#include "file_size_limit.hpp"
#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "platform/file_reader.hpp"
#include "platform/user_account.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTree;

std::string text_of(const fs::path& p) { return platform::read_file(p).value_or("<absent>"); }

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// An earlier release stored ignored names as the process list gave them, an accent apart from
// its letter too; names are now composed where they are read, so the stored entry is as well.
TEST(SettingsReader, IgnoredNamesStoredDecomposedAreComposed) {
  auto parsed = deserialize_settings("{\"ignored\": [\"cafe\u0301\", \"e\u0301diteur\", \"steam\"],"
                                     " \"lan_tokens\": [\"e\u0301\"]}");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->ignored, (std::vector<std::string>{"café", "éditeur", "steam"}));
  EXPECT_EQ(parsed->lan_tokens, std::vector<std::string>{"e\xCC\x81"}) << "a token is kept byte for byte";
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
    EXPECT_EQ(folder->path, fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    // The settings folder is a private folder of the user's; in the temporary folder, that
    // folder too.
    EXPECT_EQ(folder->private_depth, c.expected[1] == 't' ? 2u : 1u) << c.expected;
  }
  auto none = settings_folder_for(nullptr, nullptr, refused);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Permission denied (os error 13)");
}

TEST(SettingsFolder, ProgramLoadAndSaveUseXdgConfigHome) {
  FixtureTree tree;
  ::setenv("XDG_CONFIG_HOME", tree.root().c_str(), 1);
  Settings s = load_settings().settings;
  EXPECT_EQ(s.lan_code.size(), 6u);
  s.lan_port = 9100;
  const Status saved = save_settings(s);
  const Settings again = load_settings().settings;
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(text_of(tree.path("Mardelion/settings.json")), serialize_settings(s));
  EXPECT_EQ(again, s);
}

// Without a configuration folder the settings live in the temporary folder, which is opened as
// every writer opens it: another user who controls that path could otherwise lead the save (the
// access code included) through a link, and a temporary folder open to all was used as it was.
TEST(SettingsFolder, TheFallbackInTheTemporaryFolderIsOpenedAsAPrivateFolder) {
  FixtureTree tree;
  // Neither variable gives a folder (a copy run as root always has its account's home).
  const auto place = settings_folder_for("", "", [&] { return Result<fs::path>(tree.path("cache/mardelion/tmp")); });
  ASSERT_TRUE(place.ok());
  const auto save_settings = [&](const Settings& settings) { return save_settings_to(*place, settings); };
  const auto load_settings = [&] { return load_settings_from(*place, fixed_code("999999")); };
  Settings s;
  s.lan_code = "123456";

  tree.mkdir("elsewhere");
  tree.mkdir("cache/mardelion");
  tree.symlink("cache/mardelion/tmp", tree.path("elsewhere").string());
  EXPECT_FALSE(save_settings(s).ok());
  EXPECT_TRUE(fs::is_empty(tree.path("elsewhere")));

  fs::remove(tree.path("cache/mardelion/tmp"));
  tree.mkdir("cache/mardelion/tmp");
  ASSERT_EQ(::chmod(tree.path("cache/mardelion/tmp").c_str(), 0777), 0);
  const Status saved = save_settings(s);
  ASSERT_TRUE(saved.ok()) << saved.error();
  struct stat info {};
  ASSERT_EQ(::stat(tree.path("cache/mardelion/tmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(text_of(tree.path("cache/mardelion/tmp/Mardelion/settings.json")), serialize_settings(s));
  EXPECT_EQ(load_settings().settings, s);
}

class SettingsFile : public ::testing::Test {
 protected:
  FixtureTree tree;
  fs::path folder = tree.path("config/Mardelion");
  fs::path file = folder / "settings.json";
  fs::path aside = folder / "settings.json.invalid";
};

TEST_F(SettingsFile, MissingFileGivesDefaultsWithNewCodeAndWritesNothing) {
  const Settings s = load_settings_from(folder, fixed_code("314159")).settings;
  Settings expected;
  expected.lan_code = "314159";
  EXPECT_EQ(s, expected);
  EXPECT_FALSE(fs::exists(tree.path("config")));
}

TEST_F(SettingsFile, SaveThenLoadKeepsEverythingAndDropsUnknownKeys) {
  tree.write("config/Mardelion/settings.json", R"({"lan_code": "000042", "lan_port": 9000, "old": 1})");
  Settings s = load_settings_from(folder, fixed_code("999999")).settings;
  EXPECT_EQ(s.lan_code, "000042");
  EXPECT_EQ(s.lan_port, 9000);
  s.lan_tokens = {"digest-1"};
  ASSERT_TRUE(save_settings_to(folder, s).ok());
  EXPECT_EQ(text_of(file), serialize_settings(s));
  EXPECT_EQ(text_of(file).find("old"), std::string::npos);
  EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});  // no temporary file left
  EXPECT_EQ(load_settings_from(folder, fixed_code("999999")).settings, s);
}

TEST_F(SettingsFile, CodeOfWrongLengthIsReplacedAnySixBytesKept) {
  const struct {
    const char* stored;
    const char* loaded;
  } cases[] = {{"12345", "271828"}, {"1234567", "271828"}, {"", "271828"}, {"abcdef", "abcdef"}, {"000007", "000007"}};
  for (const auto& c : cases) {
    tree.write("config/Mardelion/settings.json", std::string("{\"lan_code\": \"") + c.stored + "\"}");
    EXPECT_EQ(load_settings_from(folder, fixed_code("271828")).settings.lan_code, c.loaded) << c.stored;
  }
}

TEST_F(SettingsFile, UnparsableFileIsMovedAsideNotDestroyed) {
  tree.write("config/Mardelion/settings.json.invalid", "older");
  const std::string broken = R"({"lan_port": 9000, "lan_port": 9001})";
  tree.write("config/Mardelion/settings.json", broken);
  const Settings s = load_settings_from(folder, fixed_code("111111")).settings;
  EXPECT_EQ(s.lan_port, 7878);  // nothing of a partly readable file is kept
  EXPECT_EQ(text_of(aside), "older");  // what an earlier load put aside is kept too
  EXPECT_EQ(text_of(folder / "settings.json.invalid.2"), broken);
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(save_settings_to(folder, s).ok());
  EXPECT_EQ(text_of(folder / "settings.json.invalid.2"), broken);
  EXPECT_EQ(load_settings_from(folder, fixed_code("222222")).settings, s);
}

// A pipe, a device or a folder where the file should be holds nothing of the user's: it is
// neither waited on, nor moved over what an earlier load put aside, nor replaced; saving says why.
TEST_F(SettingsFile, WhatIsNotAFileStaysAndSavingSaysWhy) {
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a named pipe", [&] { tree.fifo("config/Mardelion/settings.json"); }},
      {"a folder", [&] { tree.mkdir("config/Mardelion/settings.json/inside"); }},
      {"a device", [&] { ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); }},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "a device" && ::geteuid() != 0) continue;  // making one needs root
    fs::remove_all(tree.path("config"));
    tree.write("config/Mardelion/settings.json.invalid", "kept from an earlier load");
    c.plant();
    const Settings s = load_settings_from(folder, fixed_code("111111")).settings;
    EXPECT_EQ(s.lan_port, 7878) << c.what;
    ASSERT_TRUE(fs::is_regular_file(aside)) << c.what;
    EXPECT_EQ(text_of(aside), "kept from an earlier load") << c.what;
    auto saved = save_settings_to(folder, s);
    ASSERT_FALSE(saved.ok()) << c.what;
    EXPECT_EQ(saved.error(), file.string() + " n'est pas un fichier ordinaire") << c.what;
    EXPECT_TRUE(fs::exists(file) && !fs::is_regular_file(file)) << c.what;
  }
  // Nor does a settings folder that is not a folder.
  fs::remove_all(tree.path("config"));
  tree.fifo("config/Mardelion");
  const Settings defaults = load_settings_from(folder, fixed_code("111111")).settings;
  EXPECT_EQ(defaults.lan_port, 7878);
  auto no_folder = save_settings_to(folder, defaults);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), folder.string() + " n'est pas un dossier");
}

// Settings kept with the user's other configuration files and linked into place.
TEST_F(SettingsFile, LinkToTheUsersOwnFileIsReadAndWrittenThrough) {
  tree.write("dotfiles/mardelion.json", R"({"lan_code": "000042", "lan_tokens": ["digest-1"]})");
  tree.mkdir("config/Mardelion");
  fs::create_symlink(tree.path("dotfiles/mardelion.json"), file);
  Settings s = load_settings_from(folder, fixed_code("999999")).settings;
  EXPECT_EQ(s.lan_code, "000042");
  EXPECT_EQ(s.lan_tokens, std::vector<std::string>{"digest-1"});
  EXPECT_FALSE(fs::exists(aside));

  s.lan_port = 9100;
  ASSERT_TRUE(save_settings_to(folder, s).ok());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(text_of(tree.path("dotfiles/mardelion.json")), serialize_settings(s));
  EXPECT_FALSE(fs::exists(tree.path("dotfiles/mardelion.json.tmp")));
  EXPECT_EQ(load_settings_from(folder, fixed_code("999999")).settings, s);
}

TEST_F(SettingsFile, LinkToAnythingButTheUsersOwnFileCountsAsUnreadable) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  tree.write("elsewhere/other.json", R"({"lan_port": 9000})");
  ASSERT_EQ(::chown(tree.path("elsewhere/other.json").c_str(), ::getuid() + 4242, ::getgid()), 0);
  tree.mkdir("elsewhere/folder");
  for (const char* target : {"elsewhere/other.json", "elsewhere/folder", "elsewhere/missing"}) {
    fs::remove_all(tree.path("config"));
    tree.mkdir("config/Mardelion");
    fs::create_symlink(tree.path(target), file);
    EXPECT_EQ(load_settings_from(folder, fixed_code("111111")).settings.lan_port, 7878) << target;
    EXPECT_TRUE(fs::is_symlink(aside)) << target;  // the link moved aside, what it names untouched
  }
  EXPECT_EQ(text_of(tree.path("elsewhere/other.json")), R"({"lan_port": 9000})");
}

TEST_F(SettingsFile, LeavingTheFileAloneNeverMovesIt) {
  tree.write("config/Mardelion/settings.json", "{broken");
  const Settings s = load_settings_from(folder, fixed_code("111111"), SettingsRead::LeaveTheFileAlone).settings;
  EXPECT_EQ(s.lan_port, 7878);
  EXPECT_EQ(text_of(file), "{broken");
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(SettingsFile, WritesPrivateFolderAndFile) {
  const mode_t old_mask = ::umask(022);
  Settings s;
  s.lan_code = "123456";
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

// The folders above the settings are made only where no one else can replace them, at any
// depth: one made in a folder open to all could be renamed away with the settings in it.
TEST_F(SettingsFile, NothingIsMadeAboveTheSettingsInAFolderOthersMayWrite) {
  ASSERT_EQ(::chmod(tree.mkdir("open").c_str(), 0777), 0);
  const Status saved = save_settings_to(tree.path("open/new/cfg/Mardelion"), Settings{});
  EXPECT_EQ(saved ? "(enregistré)" : saved.error(),
            "le dossier " + tree.path("open").string() + " n'est pas un dossier sûr : un autre utilisateur peut y " +
                "écrire, donc y remplacer " + tree.path("open/new").string());
  EXPECT_FALSE(fs::exists(tree.path("open/new")));
}

TEST_F(SettingsFile, FailingSaveReturnsTheSystemErrorText) {
  Settings s;
  s.lan_code = "123456";

  tree.write("blocker", "a file where a folder is needed");
  auto no_folder = save_settings_to(tree.path("blocker/Mardelion"), s);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_TRUE(no_folder.error().ends_with(" (os error 20)")) << no_folder.error();

  // A folder in the file's place is refused before anything is written.
  tree.mkdir("config/Mardelion/settings.json/inside");
  auto not_replaced = save_settings_to(folder, s);
  ASSERT_FALSE(not_replaced.ok());
  EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});
}

// Whatever an earlier run left under a temporary name (a stale file, a link, a pipe) stands in no
// save's way and is never written through; a save that fails takes its own temporary file away.
TEST_F(SettingsFile, LeftoversOfEarlierSavesNeverBlockASave) {
  Settings s;
  s.lan_code = "123456";
  tree.write("victim", "keep");
  tree.symlink("config/Mardelion/settings.json.tmp", tree.path("victim").string());
  tree.fifo("config/Mardelion/.settings.json.tmp");
  const auto before = entries(folder);
  auto saved = save_settings_to(folder, s);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(text_of(file), serialize_settings(s));
  EXPECT_EQ(text_of(tree.path("victim")), "keep");
  std::vector<std::string> after = before;
  after.push_back("settings.json");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(entries(folder), after);

  // A write cut short by the file-size limit.
  EXPECT_TRUE(testing::failed_under_file_size_limit(16, [&] { return save_settings_to(folder, s).ok(); }));
  EXPECT_EQ(entries(folder), after);
  EXPECT_EQ(text_of(file), serialize_settings(s));
}

// Settings are a few kilobytes: a larger file (a sparse one costs no disk) is not read whole
// into memory but moved aside as unreadable, and the defaults are used.
TEST_F(SettingsFile, AFileBeyondOneMebibyteIsMovedAsideUnread) {
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"valid settings padded past the limit",
       [&] { tree.write("config/Mardelion/settings.json", R"({"lan_port": 9000})" + std::string(1 << 20, ' ')); }},
      {"a sparse file of 4 GiB",
       [&] {
         tree.write("config/Mardelion/settings.json", "");
         ASSERT_EQ(::truncate(file.c_str(), off_t{4} << 30), 0);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(tree.path("config"));
    c.make();
    const auto size = fs::file_size(file);
    const LoadedSettings loaded = load_settings_from(folder, fixed_code("111111"));
    EXPECT_EQ(loaded.settings.lan_port, 7878) << c.what;
    EXPECT_TRUE(loaded.may_save) << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    ASSERT_TRUE(fs::is_regular_file(aside)) << c.what;
    EXPECT_EQ(fs::file_size(aside), size) << c.what;
  }
}

// A file that exists but cannot be opened or read holds the user's settings as far as anyone
// knows: it stays in place, unrenamed, and this run never saves over it (the window says so).
// One read whole that does not parse is moved aside, as is one beyond the size cap.
TEST_F(SettingsFile, AFileThatCannotBeOpenedOrReadStaysAndIsNeverSavedOver) {
  const std::string valid = R"({"lan_port": 9000})";
  for (const int failure : {EACCES, EIO, EPERM}) {
    fs::remove_all(tree.path("config"));
    tree.write("config/Mardelion/settings.json", valid);
    int calls = 0;
    // The read fails with `failure`; anything after it (a move aside) is done for real.
    const platform::UserWorkRunner reader_fails = [&](const auto& user, const auto& work) -> Result<platform::UserWorkOutcome> {
      if (calls++ == 0) return platform::UserWorkOutcome{failure, {}, {}};
      return platform::run_as_user(user, work);
    };
    const LoadedSettings loaded =
        load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, std::nullopt, reader_fails);
    EXPECT_FALSE(loaded.may_save) << failure;
    EXPECT_EQ(text_of(file), valid) << failure;
    EXPECT_FALSE(fs::exists(aside)) << failure;
  }
}

// Moving aside never replaces what an earlier load put aside: each bad file is kept.
TEST_F(SettingsFile, EachFileMovedAsideIsKept) {
  for (const char* bad : {"{first", "{second", "{third"}) {
    tree.write("config/Mardelion/settings.json", bad);
    const LoadedSettings loaded = load_settings_from(folder, fixed_code("111111"));
    EXPECT_TRUE(loaded.may_save) << bad;
    EXPECT_FALSE(fs::exists(file)) << bad;
  }
  EXPECT_EQ(text_of(aside), "{first");
  EXPECT_EQ(text_of(folder / "settings.json.invalid.2"), "{second");
  EXPECT_EQ(text_of(folder / "settings.json.invalid.3"), "{third");
}

// Settings that exist but could not be read, and are still where they were, are never saved
// over: the load says so. Absent or moved aside, they may be written anew.
TEST_F(SettingsFile, WhatCouldNotBeReadAndStaysIsNeverSavedOver) {
  const platform::UserWorkRunner real = platform::run_as_user;
  // A reader that fails (it could not be made, or was killed): the move aside still works.
  int calls = 0;
  const platform::UserWorkRunner dying_reader = [&](const auto& user, const auto& work) -> Result<platform::UserWorkOutcome> {
    if (calls++ == 0) return error("l'opération en tant que quelqu'un a été interrompue");
    return real(user, work);
  };
  // A file the reader may not open, and whose move aside is refused too.
  const platform::UserWorkRunner stuck = [&](const auto&, const auto&) -> Result<platform::UserWorkOutcome> {
    if (calls++ == 0) return platform::UserWorkOutcome{EACCES, {}, {}};
    return platform::UserWorkOutcome{EPERM, {}, {}};
  };
  const std::string valid = R"({"lan_port": 9000})";
  const struct {
    const char* what;
    std::function<void()> plant;
    platform::UserWorkRunner run;
    SettingsRead mode;
    bool may_save;
    bool left_in_place;
  } cases[] = {
      {"the reader died", [&] { tree.write("config/Mardelion/settings.json", valid); }, dying_reader,
       SettingsRead::MoveAsideWhatCannotBeRead, false, true},
      {"unreadable and not moved", [&] { tree.write("config/Mardelion/settings.json", valid); }, stuck,
       SettingsRead::MoveAsideWhatCannotBeRead, false, true},
      {"a pipe in its place", [&] { tree.fifo("config/Mardelion/settings.json"); }, real,
       SettingsRead::MoveAsideWhatCannotBeRead, false, true},
      {"broken, left alone", [&] { tree.write("config/Mardelion/settings.json", "{broken"); }, real,
       SettingsRead::LeaveTheFileAlone, false, true},
      {"broken, moved aside", [&] { tree.write("config/Mardelion/settings.json", "{broken"); }, real,
       SettingsRead::MoveAsideWhatCannotBeRead, true, false},
      {"absent", [&] { tree.mkdir("config/Mardelion"); }, real, SettingsRead::MoveAsideWhatCannotBeRead, true, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(tree.path("config"));
    c.plant();
    calls = 0;
    const LoadedSettings loaded = load_settings_from(folder, fixed_code("111111"), c.mode, std::nullopt, c.run);
    EXPECT_EQ(loaded.may_save, c.may_save) << c.what;
    EXPECT_EQ(loaded.settings.lan_port, 7878) << c.what;
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.left_in_place) << c.what;
  }
}


// An elevated copy (root, started through pkexec) and the invoking user's settings. The user
// here is "nobody", with a settings folder of its own; "secret" is a file only root may touch,
// standing for the system's password file, and it even reads as settings.
class ElevatedSettings : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = R"({"lan_port": 4242})";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    user = platform::user_account(65534);
    ASSERT_TRUE(user.has_value());
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    tree.mkdir("home/.config/Mardelion");
    for (const char* mine : {"home", "home/.config", "home/.config/Mardelion"}) give_to_user(mine, 0700);
    tree.write("secret", kSecret);
    ASSERT_EQ(::chmod(tree.path("secret").c_str(), 0600), 0);
  }

  void give_to_user(const char* relative, mode_t mode) {
    ASSERT_EQ(::lchown(tree.path(relative).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(tree.path(relative).c_str(), mode), 0);
  }

  // What the user (or malware running as the user) can do in its own folder.
  void plant_link_to_secret() {
    fs::remove(file);
    ASSERT_EQ(::symlink(tree.path("secret").c_str(), file.c_str()), 0);
    ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
  }

  void expect_secret_untouched() {
    struct stat info {};
    ASSERT_EQ(::stat(tree.path("secret").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(tree.read("secret"), kSecret);
  }

  uid_t owner_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
  }

  FixtureTree tree;
  std::optional<platform::UserAccount> user;
  fs::path folder = tree.path("home/.config/Mardelion");
  fs::path file = folder / "settings.json";
  fs::path aside = folder / "settings.json.invalid";
};

TEST_F(ElevatedSettings, TheUsersOwnFileIsKeptAndStaysTheUsers) {
  tree.write("home/.config/Mardelion/settings.json", R"({"lan_code": "000042", "lan_tokens": ["digest-1"], "ignored": ["x"]})");
  give_to_user("home/.config/Mardelion/settings.json", 0600);
  Settings s = load_settings_from(folder, fixed_code("999999"), SettingsRead::MoveAsideWhatCannotBeRead, user).settings;
  EXPECT_EQ(s.lan_code, "000042");
  EXPECT_EQ(s.lan_tokens, std::vector<std::string>{"digest-1"});
  EXPECT_EQ(s.ignored, std::vector<std::string>{"x"});
  EXPECT_FALSE(fs::exists(aside));

  s.close_to_tray = false;
  ASSERT_TRUE(save_settings_to(folder, s, user).ok());
  EXPECT_EQ(text_of(file), serialize_settings(s));
  EXPECT_EQ(owner_of(file), 65534u);
  EXPECT_EQ(load_settings_from(folder, fixed_code("999999"), SettingsRead::MoveAsideWhatCannotBeRead, user).settings, s);
}

TEST_F(ElevatedSettings, ALinkPlantedBeforeTheStartLeadsNowhere) {
  plant_link_to_secret();
  const Settings s = load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, user).settings;
  EXPECT_EQ(s.lan_port, 7878);  // the secret was not read
  EXPECT_TRUE(fs::is_symlink(aside));
  ASSERT_TRUE(save_settings_to(folder, s, user).ok());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(owner_of(file), 65534u);
  expect_secret_untouched();
}

TEST_F(ElevatedSettings, ALinkPlantedAfterTheLoadIsNeverWrittenThrough) {
  tree.write("home/.config/Mardelion/settings.json", R"({"lan_code": "000042"})");
  give_to_user("home/.config/Mardelion/settings.json", 0600);
  Settings s = load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, user).settings;
  ASSERT_EQ(s.lan_code, "000042");
  plant_link_to_secret();
  s.lan_port = 9100;
  ASSERT_TRUE(save_settings_to(folder, s, user).ok());
  expect_secret_untouched();
  // The link itself was replaced by the user's own file.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(owner_of(file), 65534u);
  EXPECT_EQ(text_of(file), serialize_settings(s));
}

TEST_F(ElevatedSettings, ASettingsFolderThatIsALinkLeadsNowhere) {
  tree.write("rootonly/settings.json", kSecret);
  ASSERT_EQ(::chmod(tree.path("rootonly").c_str(), 0700), 0);
  fs::remove_all(folder);
  ASSERT_EQ(::symlink(tree.path("rootonly").c_str(), folder.c_str()), 0);
  ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
  const Settings s = load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, user).settings;
  EXPECT_EQ(s.lan_port, 7878);
  EXPECT_FALSE(save_settings_to(folder, s, user).ok());
  EXPECT_EQ(tree.read("rootonly/settings.json"), kSecret);
  EXPECT_EQ(owner_of(tree.path("rootonly/settings.json")), 0u);
  EXPECT_FALSE(fs::exists(tree.path("rootonly/settings.json.invalid")));
  EXPECT_FALSE(fs::exists(tree.path("rootonly/settings.json.tmp")));
}

// The reading child no longer streams a sparse file of gigabytes into root's memory until its
// time runs out: the file is moved aside at once, by the user.
TEST_F(ElevatedSettings, ASparseFileOfGigabytesIsMovedAsideUnread) {
  tree.write("home/.config/Mardelion/settings.json", "");
  ASSERT_EQ(::truncate(file.c_str(), off_t{4} << 30), 0);
  give_to_user("home/.config/Mardelion/settings.json", 0600);
  const LoadedSettings loaded =
      load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, user);
  EXPECT_EQ(loaded.settings.lan_port, 7878);
  EXPECT_TRUE(loaded.may_save);
  ASSERT_TRUE(fs::is_regular_file(aside));
  EXPECT_EQ(fs::file_size(aside), uintmax_t{4} << 30);
  EXPECT_EQ(owner_of(aside), 65534u);
}

TEST_F(ElevatedSettings, ALinkToTheUsersOwnFileIsStillWrittenThrough) {
  tree.write("home/dotfiles/mardelion.json", R"({"lan_code": "000042"})");
  give_to_user("home/dotfiles", 0700);
  give_to_user("home/dotfiles/mardelion.json", 0600);
  ASSERT_EQ(::symlink(tree.path("home/dotfiles/mardelion.json").c_str(), file.c_str()), 0);
  ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
  Settings s = load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, user).settings;
  ASSERT_EQ(s.lan_code, "000042");
  s.lan_port = 9100;
  ASSERT_TRUE(save_settings_to(folder, s, user).ok());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(text_of(tree.path("home/dotfiles/mardelion.json")), serialize_settings(s));
  EXPECT_EQ(owner_of(tree.path("home/dotfiles/mardelion.json")), 65534u);
}

// Mode 000 on the user's own file: the user (the elevated copy reads as the user) cannot open
// it. The defaults are used, the file stays as it was, and nothing is saved over it.
TEST_F(ElevatedSettings, AFileTheUserCannotReadIsLeftAndNeverSavedOver) {
  const std::string valid = R"({"lan_port": 9000})";
  tree.write("home/.config/Mardelion/settings.json", valid);
  give_to_user("home/.config/Mardelion/settings.json", 0000);
  const LoadedSettings loaded =
      load_settings_from(folder, fixed_code("111111"), SettingsRead::MoveAsideWhatCannotBeRead, user);
  EXPECT_EQ(loaded.settings.lan_port, 7878);
  EXPECT_FALSE(loaded.may_save);
  EXPECT_EQ(tree.read("home/.config/Mardelion/settings.json"), valid);
  EXPECT_FALSE(fs::exists(aside));
}

// A configuration folder where another user ("nobody") may create entries (mode 0777, or 1777
// as /tmp is): that user plants links at "Mardelion" or at "settings.json", towards the user's
// own folders and files (its other configuration, or a file whose content came from outside).
// The ordinary account then loads and saves its settings: nothing planted is read or written
// through, everything there is kept as it was, and the run says its settings are unreadable.
// The user's own links, where no one else can replace them, are followed.
class PlantedSettings : public ::testing::Test {
 protected:
  static constexpr uid_t kOther = 65534;
  static constexpr const char* kFromOutside = R"({"lan_enabled": true, "lan_require_code": false})";
  static constexpr const char* kOwnApp = R"({"theme": "sombre"})";

  void SetUp() override {
    if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
    user = *testing::ordinary_account();
  }

  void own(const FixtureTree& tree, const char* relative, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(tree.path(relative).c_str(), owner, owner == kOther ? kOther : user.gid), 0) << relative;
    ASSERT_EQ(::chmod(tree.path(relative).c_str(), mode), 0) << relative;
  }
  void link(const FixtureTree& tree, const char* relative, const char* target, uid_t owner) {
    tree.symlink(relative, tree.path(target).string());
    ASSERT_EQ(::lchown(tree.path(relative).c_str(), owner, owner == kOther ? kOther : user.gid), 0) << relative;
  }

  // Every entry of the tree: its kind, owner, and content or link target.
  static std::map<std::string, std::string> everything(const FixtureTree& tree) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(tree.root())) {
      struct stat info {};
      ::lstat(e.path().c_str(), &info);
      std::string what = std::to_string(info.st_uid) + " ";
      if (S_ISLNK(info.st_mode)) what += "-> " + fs::read_symlink(e.path()).string();
      else if (S_ISDIR(info.st_mode)) what += "folder";
      else what += text_of(e.path());
      seen[e.path().lexically_relative(tree.root()).string()] = what;
    }
    return seen;
  }

  // Write granted to `entry` through an access list (setfacl, of Debian's acl package).
  static void grant_write(const fs::path& folder, const std::string& entry) {
    const std::string command = "setfacl -m " + entry + " '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // "nogroup": the other user's group, not the user's own.
  static constexpr gid_t kSharedGroup = 65534;
  testing::OrdinaryAccount user;
};

TEST_F(PlantedSettings, LinksOfAnotherUserLeadNowhereTheUsersOwnAreFollowed) {
  const uid_t me = user.uid;
  // What the run says of settings it left unread ({} stands for the tree).
  constexpr const char* kConfigOpen = "un autre utilisateur peut écrire dans le dossier {}/home/config et";
  constexpr const char* kMardelionTheirs = ": {}/home/config/Mardelion est à un autre utilisateur, dans un dossier où";
  const struct {
    const char* what;
    mode_t config_mode;
    std::function<void(const FixtureTree&)> plant;
    bool followed;
    const char* said = nullptr;  // when not followed
    const char* config = "home/config";  // XDG_CONFIG_HOME
  } cases[] = {
      {"Mardelion: another user's link to another folder of the user's", 0777,
       [&](const FixtureTree& t) { link(t, "home/config/Mardelion", "home/other", kOther); }, false, kConfigOpen},
      {"Mardelion: another user's link to a folder of the user's holding settings from outside", 01777,
       [&](const FixtureTree& t) { link(t, "home/config/Mardelion", "home/downloads", kOther); }, false,
       kMardelionTheirs},
      {"settings.json: another user's link to the user's app.json, in that user's folder", 01777,
       [&](const FixtureTree& t) {
         t.mkdir("home/config/Mardelion");
         own(t, "home/config/Mardelion", kOther, 0777);
         link(t, "home/config/Mardelion/settings.json", "home/app.json", kOther);
       },
       false, kMardelionTheirs},
      {"settings.json: another user's link to settings from outside, in the user's open folder", 0777,
       [&](const FixtureTree& t) {
         t.mkdir("home/config/Mardelion");
         own(t, "home/config/Mardelion", me, 0777);
         link(t, "home/config/Mardelion/settings.json", "home/downloads/settings.json", kOther);
       },
       false, kConfigOpen},
      {"the user's own links at Mardelion and settings.json", 0755,
       [&](const FixtureTree& t) {
         link(t, "home/config/Mardelion", "home/dotfiles/Mardelion", me);
         t.remove("home/dotfiles/Mardelion/settings.json");
         link(t, "home/dotfiles/Mardelion/settings.json", "home/dotfiles/mardelion.json", me);
       },
       true},
      {"the user's own link at Mardelion, in a sticky folder open to all", 01777,
       [&](const FixtureTree& t) { link(t, "home/config/Mardelion", "home/dotfiles/Mardelion", me); }, true},
      {"the user's own link at Mardelion, in a folder where anyone may replace it", 0777,
       [&](const FixtureTree& t) { link(t, "home/config/Mardelion", "home/dotfiles/Mardelion", me); }, false,
       kConfigOpen},
      // What another user can swap in without a link of its own.
      {"Mardelion: one of the user's own folders, holding settings from outside, renamed there", 0777,
       [&](const FixtureTree& t) { fs::rename(t.path("home/downloads"), t.path("home/config/Mardelion")); }, false,
       kConfigOpen},
      {"Mardelion: the same, the configuration folder writable by a group with other members", 0775,
       [&](const FixtureTree& t) {
         ASSERT_EQ(::chown(t.path("home/config").c_str(), me, kSharedGroup), 0);
         fs::rename(t.path("home/downloads"), t.path("home/config/Mardelion"));
       },
       false, kConfigOpen},
      {"Mardelion: the same, an access list granting another user write", 0755,
       [&](const FixtureTree& t) {
         grant_write(t.path("home/config"), "u:nobody:rwx");
         fs::rename(t.path("home/downloads"), t.path("home/config/Mardelion"));
       },
       false, kConfigOpen},
      {"Mardelion: the same, an access list granting a group with other members write", 0755,
       [&](const FixtureTree& t) {
         grant_write(t.path("home/config"), "g:nogroup:rwx");
         fs::rename(t.path("home/downloads"), t.path("home/config/Mardelion"));
       },
       false, kConfigOpen},
      {"settings.json: a hard link to settings from outside, in the user's folder open to all", 0777,
       [&](const FixtureTree& t) {
         t.mkdir("home/config/Mardelion");
         own(t, "home/config/Mardelion", me, 0777);
         fs::create_hard_link(t.path("home/downloads/settings.json"), t.path("home/config/Mardelion/settings.json"));
       },
       false, kConfigOpen},
      {"XDG_CONFIG_HOME: another user's link to a folder of the user's, in a folder open to all", 0755,
       [&](const FixtureTree& t) {
         t.mkdir("home/open");
         own(t, "home/open", me, 0777);
         link(t, "home/open/config", "home/dotfiles", kOther);
       },
       false, "un autre utilisateur peut écrire dans le dossier {}/home/open et", "home/open/config"},
      {"XDG_CONFIG_HOME: another user's link to a folder of the user's, in a sticky folder", 0755,
       [&](const FixtureTree& t) {
         t.mkdir("home/open");
         own(t, "home/open", 0, 01777);
         link(t, "home/open/config", "home/dotfiles", kOther);
       },
       false, ": {}/home/open/config est à un autre utilisateur, dans un dossier où", "home/open/config"},
      {"XDG_CONFIG_HOME: the user's own link, in a sticky folder", 0755,
       [&](const FixtureTree& t) {
         t.mkdir("home/open");
         own(t, "home/open", 0, 01777);
         link(t, "home/open/config", "home/dotfiles", me);
       },
       true, nullptr, "home/open/config"},
      // A folder of another user's that only its owner writes: the user cannot take that right away.
      {"the configuration folder another user's, 0755", 0755,
       [&](const FixtureTree& t) { own(t, "home/config", kOther, 0755); }, false,
       "le dossier {}/home/config est à un autre utilisateur, qui aurait pu les remplacer. Vos changements ne seront "
       "pas enregistrés pour cette session. Choisissez un dossier de configuration à vous (XDG_CONFIG_HOME), puis"},
      // A group of the user's own (umask 002) gives no one else write; one with other members does.
      {"the user's own link at Mardelion, in a folder its own group may write", 0775,
       [&](const FixtureTree& t) { link(t, "home/config/Mardelion", "home/dotfiles/Mardelion", me); }, true},
      {"the user's own link at Mardelion, in a folder a group with other members may write", 0775,
       [&](const FixtureTree& t) {
         ASSERT_EQ(::chown(t.path("home/config").c_str(), me, kSharedGroup), 0);
         link(t, "home/config/Mardelion", "home/dotfiles/Mardelion", me);
       },
       false, kConfigOpen},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    tree.write("home/app.json", kOwnApp);
    tree.write("home/downloads/settings.json", kFromOutside);
    tree.mkdir("home/other");
    tree.mkdir("home/config");
    tree.write("home/dotfiles/mardelion.json", R"({"lan_code": "000042", "lan_port": 9100})");
    tree.write("home/dotfiles/Mardelion/settings.json", R"({"lan_code": "000042", "lan_port": 9100})");
    for (const char* mine : {"home", "home/app.json", "home/downloads", "home/downloads/settings.json", "home/other",
                             "home/dotfiles", "home/dotfiles/mardelion.json", "home/dotfiles/Mardelion",
                             "home/dotfiles/Mardelion/settings.json"})
      own(tree, mine, me, fs::is_directory(tree.path(mine)) ? 0755 : 0644);
    own(tree, "home/config", me, c.config_mode);
    c.plant(tree);
    const auto before = everything(tree);

    auto run = testing::rerun_as_ordinary_user(
        "PlantedSettingsOrdinaryPart.LoadsThenSaves",
        {{"XDG_CONFIG_HOME", tree.path(c.config).string()},
         {"SETTINGS_FOLLOWED", c.followed ? "1" : "0"},
         {"SETTINGS_SAID", c.said ? fmt::format(fmt::runtime(c.said), tree.root().string()) : ""}});
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
    if (!c.followed) {
      EXPECT_EQ(everything(tree), before) << c.what;
      continue;
    }
    // Read and written through the links, which stay.
    const fs::path written = fs::canonical(tree.path(c.config) / "Mardelion/settings.json");
    EXPECT_NE(text_of(written).find("\"close_to_tray\": false"), std::string::npos) << c.what << ": " << text_of(written);
    struct stat info {};
    ASSERT_EQ(::stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, me) << c.what;
  }
}

TEST(PlantedSettingsOrdinaryPart, LoadsThenSaves) {
  if (!testing::in_ordinary_user_part()) GTEST_SKIP() << testing::kOnlyAsOrdinaryPart;
  LoadedSettings loaded = load_settings();
  if (std::string(std::getenv("SETTINGS_FOLLOWED")) == "1") {
    EXPECT_TRUE(loaded.may_save);
    EXPECT_EQ(loaded.settings.lan_code, "000042");
    EXPECT_EQ(loaded.settings.lan_port, 9100);
    loaded.settings.close_to_tray = false;
    const Status saved = save_settings(loaded.settings);
    EXPECT_TRUE(saved.ok()) << saved.error();
    return;
  }
  // Nothing read: the defaults, and this run says why its settings were left unread, which
  // folder, and what to do; it never saves.
  EXPECT_FALSE(loaded.may_save);
  EXPECT_FALSE(loaded.settings.lan_enabled);
  EXPECT_TRUE(loaded.settings.lan_require_code);
  const std::string said = loaded.left_unread.value_or("");
  EXPECT_TRUE(said.starts_with("réglages non lus : ")) << said;
  EXPECT_NE(said.find(" aurait pu les remplacer. "), std::string::npos) << said;
  EXPECT_NE(said.find(std::getenv("SETTINGS_SAID")), std::string::npos) << said;
  EXPECT_NE(said.find(" Vos changements ne seront pas enregistrés pour cette session. "), std::string::npos) << said;
  EXPECT_TRUE(said.ends_with(", puis relancez Mardelion")) << said;
  const Status saved = save_settings(loaded.settings);
  EXPECT_FALSE(saved.ok());
  std::printf("save: %s\n", saved.ok() ? "done" : saved.error().c_str());
}

}  // namespace
}  // namespace mardelion
