// The platform layer's pure rules: language tags from the environment, the
// desktop's appearance, the title bar's brightness, and file addresses.
#include <gtest/gtest.h>

#include <map>

#include "platform/appearance.h"
#include "platform/file_uris.h"
#include "platform/locale.h"

namespace tarn2 {
namespace {

// C and POSIX settle the search with "en", even when a lower variable names a real language,
// whereas an empty or malformed value passes the choice on to the next variable. Codeset and
// modifier are cut off, and underscores become hyphens.
TEST(PreferredLanguage, FromTheEnvironmentInPriorityOrder) {
  using Env = std::map<std::string, std::string>;
  const struct {
    const char* what;
    Env env;
    const char* tag;
  } cases[] = {
      {"nothing set", {}, "en"},
      {"LANG with codeset", {{"LANG", "zh_TW.UTF-8"}}, "zh-TW"},
      {"modifier dropped", {{"LANG", "ja_JP.eucJP@mod"}}, "ja-JP"},
      {"C locale", {{"LANG", "C"}}, "en"},
      {"POSIX via LC_ALL beats LANG", {{"LC_ALL", "POSIX"}, {"LANG", "ja_JP.UTF-8"}}, "en"},
      {"C.UTF-8", {{"LANG", "C.UTF-8"}}, "en"},
      {"LC_MESSAGES beats LANG", {{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
      {"LANGUAGE list first usable", {{"LANGUAGE", ":ja:en"}, {"LANG", "en_US.UTF-8"}}, "ja"},
      {"empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {"script part kept", {{"LANG", "zh_Hant_TW.UTF-8"}}, "zh-Hant-TW"},
      {"garbage ignored", {{"LC_ALL", "<x>"}, {"LANG", "fr_FR"}}, "fr-FR"},
  };
  for (const auto& c : cases) {
    // Behaves like getenv, with a null pointer for an unset variable; the returned text lives as
    // long as the case.
    const auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(platform::preferred_language(lookup), c.tag) << c.what;
  }
}

TEST(Appearance, PortalThenGSettingsThenLight) {
  using platform::Appearance;
  // A portal value of 1 or 2 wins over a contradicting GSettings text. With 0, an unknown number
  // such as 7 or no answer at all, the text decides, and among those tried only prefer-dark gives
  // dark.
  EXPECT_EQ(platform::decide_appearance(1u, "prefer-light"), Appearance::Dark);
  EXPECT_EQ(platform::decide_appearance(2u, "prefer-dark"), Appearance::Light);
  EXPECT_EQ(platform::decide_appearance(0u, "prefer-dark"), Appearance::Dark);
  EXPECT_EQ(platform::decide_appearance(std::nullopt, "prefer-dark"), Appearance::Dark);
  EXPECT_EQ(platform::decide_appearance(std::nullopt, "default"), Appearance::Light);
  EXPECT_EQ(platform::decide_appearance(7u, "unknown"), Appearance::Light);
  EXPECT_EQ(platform::decide_appearance(std::nullopt, std::nullopt), Appearance::Light);
}

TEST(TitleBar, BrightnessDecidesDarkOrLight) {
  // The limit lies between 7f (127, dark) and 80 (128, light). Leading # signs are optional and
  // may repeat. A text of the wrong length counts as dark, but one unreadable pair does not spoil
  // the others: #zzffff is still light.
  const struct {
    const char* colour;
    bool dark;
  } cases[] = {
      {"#252525", true},
      {"#ebebeb", false},
      {"#808080", false},
      {"#7f7f7f", true},
      {"ffffff", false},
      {"##ffffff", false},
      {"#fff", true},
      {"#ffffffff", true},
      {"", true},
      {"#zzffff", false},
      {"#ff00zz", true},
      {"+f+f+f", true},
      {"#\xC3\xA9\xC3\xA9"
       "ff",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::titlebar_is_dark(c.colour), c.dark) << c.colour;
}

TEST(FileUris, LocalAddressesOnly) {
  // No path means the address is not a local file. Scheme and host ignore case, the host must be
  // empty or exactly localhost, and a broken escape such as %zz stays as written.
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///a/b.trn2", "/a/b.trn2"},
      {"file://localhost/a%20b", "/a b"},
      {"FILE://LOCALHOST/x", "/x"},
      {"file:/short/form", "/short/form"},
      {"file:///%E3%81%82%25", "/\xE3\x81\x82%"},
      {"file:///bad%zz", "/bad%zz"},
      {"file://host/a", std::nullopt},
      {"file://localhost.example/a", std::nullopt},
      {"http://localhost/a", std::nullopt},
      {"file:relative", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::file_uri_to_path(c.uri), c.path) << c.uri;
}

TEST(FileUris, UriListToPathsSkipsCommentsAndRemoteEntries) {
  // The blank line is skipped as well, and the last entry counts although no line end follows it.
  const auto paths = platform::uri_list_to_paths(
      "# dropped\r\nfile:///a/one.wav\r\nhttp://x/y\r\nfile:///b/two%20words.flac\r\n\r\nfile:///c");
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/one.wav", "/b/two words.flac", "/c"}));
}

TEST(FileUris, ClipboardCarriesBothFormsAndRoundTrips) {
  // The # must be escaped, or the rest of the name would be read as a fragment; the slashes stay
  // as separators.
  const std::vector<std::string> paths = {"/a b/c#d.wav", "/\xE3\x81\x82.flac"};
  const auto files = platform::clipboard_files(paths);
  EXPECT_EQ(files.uri_list, "file:///a%20b/c%23d.wav\r\nfile:///%E3%81%82.flac\r\n");
  // This form starts with the verb and has plain newlines between entries and none at the end,
  // unlike the list above, where each entry ends in CR LF.
  EXPECT_EQ(files.gnome_copied, "copy\nfile:///a%20b/c%23d.wav\nfile:///%E3%81%82.flac");
  EXPECT_EQ(platform::uri_list_to_paths(files.uri_list), paths);
}

TEST(FileUris, LossyUtf8ReplacesEachBadSequence) {
  EXPECT_EQ(platform::lossy_utf8("ok \xE3\x81\x82"), "ok \xE3\x81\x82");
  // The literal is split because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(platform::lossy_utf8("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Two bytes of a character cut short form one bad sequence and give one replacement.
  EXPECT_EQ(platform::lossy_utf8("\xE3\x81"), "\xEF\xBF\xBD");
  // An encoded surrogate: A0 may not follow ED, so no two bytes belong together and each is
  // replaced by itself.
  EXPECT_EQ(platform::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarn2
