// The settings tree in JSON: the golden default texts, every section's
// missing-key, array-form and value rules, and the error texts the page and the
// settings file see (with positions from text, without from a value).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings_json.h"

namespace {

using namespace tarn2::config;
using support::Json;

// ---- helpers ---------------------------------------------------------------------

template <class R>
std::string text_outcome(std::string_view doc) {
  // Reads the record straight from the characters, so errors carry a line and column, and a key
  // repeated in a record is still visible to the reader.
  auto r = support::read_from_text<R>(doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Takes the second route: the text is parsed into a JSON value first, and the record is then read
// from that. A failure of the first step is marked "syntax: ", so a table row shows which step
// refused the document. Errors of the second step have no position, because a value no longer
// knows where its parts stood.
template <class R>
std::string value_outcome(std::string_view doc) {
  auto v = support::parse_json_text(doc);
  if (!v) return "syntax: " + v.error().to_string();
  auto r = support::read_from_value<R>(*v);
  return r ? std::string("ok") : r.error().to_string();
}

// Cuts at the last " at line ", so the same words inside a quoted value earlier in the message
// would survive. A message without a position comes back unchanged.
std::string without_position(const std::string& text) {
  const auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

// Indented text to compact text, leaving the insides of strings alone.
std::string minify(std::string_view pretty) {
  // Copies character by character with two flags. Outside strings, spaces and newlines are
  // dropped; inside them everything is kept, so "rgba(244, 67, 54, 0.4)" keeps its blanks.
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (const char c : pretty) {
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is taken as it is. Without this flag the quote in \" would
      // end the string too early, while in \\" the second backslash uses up the flag and the quote
      // rightly ends it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    // Spaces and newlines are the whole of the whitespace in the golden text, so tabs and carriage
    // returns need no handling.
    if (c == ' ' || c == '\n') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

// The smallest root object: the five required sections and nothing else.
const std::string kAnalysis =
    R"({"items":{"lufs":true,"truePeak":true,"samplePeak":true},)"
    R"("detection":{"clip":true,"distortion":true,"nonZeroCross":true,"silence":true,"channelMismatch":true},)"
    R"("thresholds":{"clipConsecutiveSamples":2,"distortionThresholdDb":-0.2,"distortionConsecutiveSamples":3,)"
    R"("nonZeroCrossThresholdDb":-40,"silenceThresholdDb":-60,"silenceReportThresholdMs":50,)"
    R"("channelMismatchCorrelationPercent":99.9,"mergeIntervalMs":10}})";
// These are the three fields playback cannot do without. The volume is written as the integer 1 to
// show that a float field accepts whole numbers.
const std::string kPlayback = R"({"loop":false,"autoPlay":false,"volume":1})";
// The six required fields of the section. "viewStyleBarVisible" is left out on purpose, since its
// value when absent differs from the one in a fresh tree.
const std::string kUi = R"({"detailPanelVisible":true,"detailPanelCollapsed":["basic"],"columnOrder":["col-name"],)"
                        R"("columnWidths":{"col-name":200},"columnVisibility":{},"gridSeparatorWidth":280})";
// Each type is given as a two-element array, the flag and then the colour, so a plain root already
// exercises array forms nested in objects.
const std::string kHighlight =
    R"({"enabled":true,"types":{"clip":[true,"a"],"distortion":[false,"b"],"nonZeroCross":[true,"c"],)"
    R"("silenceStart":[true,"d"],"silenceEnd":[true,"e"],"channelMismatch":[true,"f"]}})";

// The extra members are pasted directly behind the last section, so they must be empty or begin
// with a comma. For example, passing ,"general":null adds a sixth section. The function can also
// repeat a key, which a JSON value could not express.
std::string root_with(const std::string& extra_members) {
  return R"({"schemaVersion":4,"analysis":)" + kAnalysis + R"(,"playback":)" + kPlayback + R"(,"ui":)" + kUi +
         R"(,"anomalyHighlight":)" + kHighlight + extra_members + "}";
}

// A depth of 2 gives [[]]. The text is valid JSON at any depth, so a refusal can only come from
// the nesting limit.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- the default tree --------------------------------------------------------------

const char* const kDefaultPretty = R"json({
  "schemaVersion": 4,
  "general": {
    "validateBeforeAdd": true,
    "warnOnUnsavedClose": true,
    "theme": "auto",
    "locale": "en",
    "textSize": 100,
    "externalEditorPath": "",
    "shownPopups": [],
    "openSessionMode": "newTab"
  },
  "analysis": {
    "anomalyDetectionEnabled": false,
    "items": {
      "lufs": true,
      "truePeak": true,
      "samplePeak": true
    },
    "detection": {
      "clip": true,
      "distortion": true,
      "nonZeroCross": true,
      "silence": true,
      "channelMismatch": true
    },
    "thresholds": {
      "clipConsecutiveSamples": 2,
      "distortionThresholdDb": -0.2,
      "distortionConsecutiveSamples": 3,
      "nonZeroCrossThresholdDb": -40.0,
      "nonZeroCrossTarget": "both",
      "silenceThresholdDb": -60.0,
      "silenceReportThresholdMs": 50.0,
      "channelMismatchCorrelationPercent": 99.9,
      "mergeIntervalMs": 10.0
    }
  },
  "playback": {
    "loop": false,
    "autoPlay": false,
    "volume": 1.0,
    "deviceId": null,
    "repeatEnabled": false,
    "continuousPlay": false,
    "rangePlay": false,
    "keepPosition": false,
    "spaceKeyMode": "alwaysPlay",
    "continuousIntervalMs": 100,
    "advancedExpanded": false,
    "autoPlayTrigger": "select",
    "skipSilenceEnabled": false,
    "skipSilenceThresholdDb": -40.0,
    "skipSilenceMinDuration": 0.5
  },
  "ui": {
    "detailPanelVisible": false,
    "detailPanelCollapsed": [],
    "columnOrder": [
      "col-name",
      "col-format",
      "col-duration",
      "col-channels",
      "col-bit-depth",
      "col-bit-rate",
      "col-sample-rate",
      "col-loop",
      "col-lufs",
      "col-true-peak",
      "col-sample-peak",
      "col-waveform",
      "col-gain",
      "col-size",
      "col-date",
      "col-clip",
      "col-distortion",
      "col-non-zero-cross",
      "col-silence",
      "col-channel-mismatch"
    ],
    "columnWidths": {
      "col-bit-depth": 85.0,
      "col-bit-rate": 90.0,
      "col-channels": 85.0,
      "col-date": 125.0,
      "col-duration": 60.0,
      "col-format": 100.0,
      "col-gain": 55.0,
      "col-loop": 55.0,
      "col-lufs": 60.0,
      "col-name": 350.0,
      "col-sample-peak": 85.0,
      "col-sample-rate": 110.0,
      "col-size": 90.0,
      "col-true-peak": 75.0,
      "col-waveform": 216.0
    },
    "columnVisibility": {
      "col-bit-rate": false,
      "col-date": false,
      "col-format": false,
      "col-sample-peak": false,
      "col-size": false
    },
    "gridSeparatorWidth": 300.0,
    "viewStyleBarVisible": false,
    "viewStyleEditor": null,
    "viewStyleSelectWidth": null,
    "waveformHeight": null
  },
  "anomalyHighlight": {
    "enabled": false,
    "types": {
      "clip": {
        "enabled": true,
        "color": "rgba(244, 67, 54, 0.4)"
      },
      "distortion": {
        "enabled": true,
        "color": "rgba(255, 152, 0, 0.35)"
      },
      "nonZeroCross": {
        "enabled": true,
        "color": "rgba(244, 67, 54, 0.4)"
      },
      "silenceStart": {
        "enabled": true,
        "color": "rgba(255, 235, 59, 0.35)"
      },
      "silenceEnd": {
        "enabled": true,
        "color": "rgba(255, 235, 59, 0.35)"
      },
      "channelMismatch": {
        "enabled": true,
        "color": "rgba(156, 39, 176, 0.35)"
      }
    }
  },
  "database": {
    "retentionDays": 180
  },
  "viewStyle": {
    "presets": [],
    "selectedPresetId": null,
    "searchText": "",
    "userTemplates": [],
    "initialized": false
  },
  "gainMode": {
    "targetLufs": -6.0,
    "lufsColoringEnabled": true,
    "lufsColorLightness": 40,
    "normalizeTarget": -2.0,
    "gainStepNormal": 0.1,
    "gainStepFine": 0.01,
    "lufsChannelCorrection": false,
    "useTruePeak": true,
    "lufsRangeMin": -14.0,
    "lufsRangeMax": -6.0
  },
  "recentFiles": {
    "items": []
  },
  "recentReferences": {
    "items": []
  },
  "exportSettings": {
    "outputDir": "",
    "conflictPolicy": "rename",
    "formatSettings": {
      "format": "original",
      "channels": null,
      "bitDepth": null,
      "bitRate": null,
      "sampleRate": null
    },
    "exportChangedOnly": false,
    "advancedOptions": {
      "preserveHierarchy": false,
      "filenamePrefix": "",
      "filenameSuffix": "",
      "metadataStrip": {
        "ixml": false,
        "bwf": false,
        "tags": false,
        "markers": false,
        "other": false
      }
    },
    "advancedOptionsExpanded": false
  },
  "shortcuts": {
    "customBindings": {}
  }
})json";

TEST(ConfigJson, DefaultTreeGoldenTexts) {
  const AppConfig defaults = AppConfig::defaults();
  // Pins key order, indentation and number format together. Whole floats keep their fraction, as
  // in 300.0, and unset optionals are written as null instead of being left out.
  EXPECT_EQ(write_app_config_pretty(defaults), kDefaultPretty);
  // The compact writer must differ from the pretty one in whitespace alone, so one golden text
  // serves for both.
  EXPECT_EQ(write_app_config_compact(defaults), minify(kDefaultPretty));
  // A literal start that does not pass through minify, so a mistake in that helper cannot hide a
  // wrong layout. The 33 characters reach just into the first key of "general".
  EXPECT_EQ(write_app_config_compact(defaults).substr(0, 33), R"({"schemaVersion":4,"general":{"va)");
}

TEST(ConfigJson, DefaultsSurviveEveryForm) {
  const AppConfig defaults = AppConfig::defaults();
  auto from_pretty = read_app_config_from_text(write_app_config_pretty(defaults));
  ASSERT_TRUE(from_pretty) << from_pretty.error().to_string();
  EXPECT_EQ(*from_pretty, defaults);
  auto from_compact = read_app_config_from_text(write_app_config_compact(defaults));
  ASSERT_TRUE(from_compact);
  EXPECT_EQ(*from_compact, defaults);
  // One value feeds two readers: the first reads it in place, and the second is handed a copy.
  // Both must give the same tree as the text readers.
  const Json value = write_app_config_to_value(defaults);
  auto from_ref = read_app_config_from_value_ref(value);
  ASSERT_TRUE(from_ref);
  EXPECT_EQ(*from_ref, defaults);
  auto from_owned = read_app_config_from_value(value);
  ASSERT_TRUE(from_owned);
  EXPECT_EQ(*from_owned, defaults);
}

TEST(ConfigJson, ValueFormSortsEveryObject) {
  const Json value = write_app_config_to_value(AppConfig::defaults());
  std::vector<std::string> keys;
  // The loop collects the keys in the order in which the value yields them, which makes that order
  // itself the thing under test.
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  // Sorting puts "schemaVersion" near the end, whereas the text writers put it first. Both orders
  // must be readable, so a reader may not rely on the version coming before the sections.
  EXPECT_EQ(keys, (std::vector<std::string>{"analysis", "anomalyHighlight", "database", "exportSettings", "gainMode",
                                            "general", "playback", "recentFiles", "recentReferences", "schemaVersion",
                                            "shortcuts", "ui", "viewStyle"}));
  keys.clear();
  for (const auto& [k, v] : value["analysis"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"anomalyDetectionEnabled", "detection", "items", "thresholds"}));
  // The colour comes before the flag here, the reverse of the golden text, which shows that
  // sorting also reaches the innermost objects.
  EXPECT_EQ(support::to_compact(value["anomalyHighlight"]["types"]["clip"]),
            R"json({"color":"rgba(244, 67, 54, 0.4)","enabled":true})json");
  // Unsigned fields stay integers, floats stay floats.
  EXPECT_TRUE(value["schemaVersion"].is_number_unsigned());
  // The width is 300, a whole number. Stored as an integer it would lose the ".0" when the value
  // is written out again.
  EXPECT_TRUE(value["ui"]["gridSeparatorWidth"].is_number_float());
}

// ---- a tree with every kind of content --------------------------------------------

AppConfig rich_config() {
  // Starts from the defaults and replaces values chosen to strain the writers and readers. The
  // round trip compares whole trees, so a field that is dropped or altered on the way makes the
  // test fail.
  AppConfig c = AppConfig::defaults();
  // Text outside ASCII has to come back unchanged.
  c.general.shown_popups = {"help-button-intro", "日本語"};
  // A quote, a newline and a backslash all need escaping, and the backslash at the very end would
  // swallow the closing quote if it were written bare.
  c.general.external_editor_path = "/opt/edit \"x\"\n\\";
  // An empty text that is present must stay empty; taking it for an absent one would turn it into
  // "both".
  c.analysis.thresholds.non_zero_cross_target = "";
  c.playback.device_id = "PulseAudio:alsa_output.usb";
  c.playback.volume = 0.35;
  c.ui.view_style_editor = ViewStyleEditorSize{900.0, 600.5, 240.0};
  c.ui.view_style_select_width = 180.0;
  // A very large float, together with the very small column width below, must read back as exactly
  // the same number, whatever notation the writer picks.
  c.ui.waveform_height = 1e16;
  c.ui.column_widths["col-x"] = 0.00001;
  c.view_style.selected_preset_id = "preset_1";
  ViewStyleConditionConfig cond;
  cond.id = "cond_1";
  cond.field = "lufs";
  cond.op = "between";
  // The operand is free JSON. It mixes the integer -25 with the fraction -23.5, so the number
  // kinds inside it are tested too.
  cond.value = Json::object({{"type", "numberRange"}, {"min", -25}, {"max", -23.5}});
  // One colour is set and the other is none, so the null between them must read back as none and
  // not as an empty text.
  cond.highlight_style = HighlightStyleConfig{"#EF444480", std::nullopt};
  ViewStylePresetConfig preset;
  preset.id = "preset_1";
  preset.name = "<img src=x onerror=alert(1)>";
  preset.conditions = {cond};
  preset.display_mode = "none";
  // A style that is present but has no colours is not the same as no style. It is written as an
  // object of nulls, while an absent one is written as null.
  preset.row_highlight_style = HighlightStyleConfig{};
  preset.is_favorite = true;
  preset.created_at = 1734400000000;
  // The largest 64-bit unsigned number. A signed field would overflow, and a detour through a
  // double would round it, since doubles hold whole numbers exactly only up to 2^53.
  preset.updated_at = UINT64_MAX;
  c.view_style.presets = {preset};
  c.view_style.user_templates = {
      ViewStyleTemplateConfig{"user_template_1", "T", {cond}, "showMatched", "any", std::nullopt, 7}};
  // The same entry stands twice on purpose, because reading and writing must not remove
  // duplicates.
  c.recent_files.items = {{"/a/b.trn2", "b"}, {"/a/b.trn2", "b"}};
  c.export_settings.format_settings.channels = 2;
  c.export_settings.format_settings.bit_depth = "32f";
  c.export_settings.advanced_options.metadata_strip.bwf = true;
  c.shortcuts.custom_bindings["play"] = {{"Space", false, false, false}, {"KeyP", true, true, true}};
  // An action with an empty list differs from an action that is not listed, so the key "stop" must
  // survive with no bindings.
  c.shortcuts.custom_bindings["stop"] = {};
  return c;
}

TEST(ConfigJson, RichTreeSurvivesEveryForm) {
  const AppConfig rich = rich_config();
  // Both texts go through the same reader, which must not depend on whitespace.
  for (const std::string& text : {write_app_config_pretty(rich), write_app_config_compact(rich)}) {
    auto back = read_app_config_from_text(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, rich);
  }
  auto from_value = read_app_config_from_value_ref(write_app_config_to_value(rich));
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(*from_value, rich);
  // The pretty text and the value form carry the same content.
  auto pretty_as_value = support::parse_json_text(write_app_config_pretty(rich));
  ASSERT_TRUE(pretty_as_value);
  // Compares the two writers without the record readers between them. An error that a writer and
  // its reader shared would cancel out in the round trips above but would show here.
  EXPECT_EQ(*pretty_as_value, write_app_config_to_value(rich));
}

TEST(ConfigJson, WriterLayoutDetails) {
  // Written alone, the section is the outermost object: its members stand two spaces in and the
  // list elements four.
  GeneralConfig g;
  g.shown_popups = {"a", "b"};
  g.external_editor_path = "line\nquote\" é";
  const std::string pretty = write_general_config_pretty(g);
  EXPECT_NE(pretty.find("  \"shownPopups\": [\n    \"a\",\n    \"b\"\n  ],\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find(R"("externalEditorPath": "line\nquote\" é")"), std::string::npos) << pretty;
  // Inside the root the section's members stand four spaces in, the list's six.
  AppConfig c;
  c.general = g;
  // Nesting adds one step of two spaces to each level, so the same section is written with its
  // depth taken into account and not pasted in as finished text.
  EXPECT_NE(write_app_config_pretty(c).find("    \"shownPopups\": [\n      \"a\",\n      \"b\"\n    ],"),
            std::string::npos);

  // A float that is not finite is null in every form and does not read back.
  c.ui.grid_separator_width = std::nan("");
  // JSON has no notation for NaN or infinity, so null takes their place.
  EXPECT_NE(write_app_config_pretty(c).find("\"gridSeparatorWidth\": null"), std::string::npos);
  EXPECT_NE(write_app_config_compact(c).find("\"gridSeparatorWidth\":null"), std::string::npos);
  EXPECT_TRUE(write_app_config_to_value(c)["ui"]["gridSeparatorWidth"].is_null());
  auto back = read_app_config_from_text(write_app_config_compact(c));
  // The required width refuses the null that was just written, so a tree holding a NaN can be
  // saved as text but not read again.
  ASSERT_FALSE(back);
  EXPECT_EQ(without_position(back.error().to_string()), "invalid type: null, expected f64");
  // An optional float that was not finite reads back as none.
  c.ui.grid_separator_width = 300.0;
  // For an optional field null already means none, so infinity is silently lost instead of causing
  // an error. The width is set back to 300 first, because it would otherwise fail the read.
  c.ui.waveform_height = INFINITY;
  auto optional_back = read_app_config_from_value_ref(write_app_config_to_value(c));
  ASSERT_TRUE(optional_back);
  EXPECT_EQ(optional_back->ui.waveform_height, std::nullopt);
}

// ---- reading: records built from what was given ------------------------------------

TEST(ConfigJson, MissingSectionsTakeTheirDefaults) {
  // No extra members are added, so the document holds the version and the five sections that are
  // needed. The eight sections compared next are absent and must equal those of a fresh tree.
  auto c = read_app_config_from_text(root_with(""));
  ASSERT_TRUE(c) << c.error().to_string();
  const AppConfig d = AppConfig::defaults();
  EXPECT_EQ(c->general, d.general);
  EXPECT_EQ(c->database, d.database);
  EXPECT_EQ(c->view_style, d.view_style);
  EXPECT_EQ(c->gain_mode, d.gain_mode);
  EXPECT_EQ(c->recent_files, d.recent_files);
  EXPECT_EQ(c->recent_references, d.recent_references);
  EXPECT_EQ(c->export_settings, ExportSettingsConfig::defaults());
  EXPECT_EQ(c->shortcuts, d.shortcuts);
  // What was given is kept, integers in float fields included.
  EXPECT_EQ(c->ui.column_widths.at("col-name"), 200.0);
  EXPECT_EQ(c->analysis.thresholds.silence_threshold_db, -60.0);
  // "nonZeroCrossTarget" is absent from the given thresholds. A default can thus also fill a
  // single field inside a section that is otherwise given.
  EXPECT_EQ(c->analysis.thresholds.non_zero_cross_target, "both");
  EXPECT_FALSE(c->analysis.anomaly_detection_enabled);
  EXPECT_TRUE(c->ui.view_style_bar_visible);  // absent: shown, unlike a fresh tree
  EXPECT_EQ(c->anomaly_highlight.types.distortion, (AnomalyTypeConfig{false, "b"}));
  // The three given values equal the defaults, so this comparison tests the twelve playback fields
  // that were left out.
  EXPECT_EQ(c->playback, PlaybackConfig{});
}

TEST(ConfigJson, UnknownKeysAreReadAndDropped) {
  // Keys match by exact spelling. If "General" were taken for "general", its value 5 would be
  // refused as the wrong type, so the successful read already proves the point.
  auto c = read_app_config_from_text(root_with(R"(,"future":{"x":[1,2,{"y":null}]},"General":5,"playback2":true)"));
  ASSERT_TRUE(c) << c.error().to_string();
  const std::string written = write_app_config_compact(*c);
  EXPECT_EQ(written.find("future"), std::string::npos);
  EXPECT_EQ(written.find("General"), std::string::npos);

  auto p = read_playback_config_from_text(R"({"loop":true,"autoPlay":false,"volume":1,"playbackSpeed":1.5})");
  ASSERT_TRUE(p);
  // A setting that is no longer a field is accepted on reading and is gone after the next write.
  EXPECT_EQ(write_playback_config_compact(*p).find("playbackSpeed"), std::string::npos);

  auto s = read_shortcuts_config_from_text(
      R"({"customBindings":{"play":[{"code":"Tab","ctrlOrCmd":false,"shift":false,"alt":false,"ctrl":true}]}})");
  ASSERT_TRUE(s);
  // The extra "ctrl" sits inside a binding, in a list, in a map. Unknown keys are therefore
  // skipped at inner levels as well, not just in the root.
  EXPECT_EQ(write_shortcuts_config_compact(*s),
            R"({"customBindings":{"play":[{"code":"Tab","ctrlOrCmd":false,"shift":false,"alt":false}]}})");

  auto v = read_view_style_config_from_text(R"({"presets":[],"importConflictResolution":"skip"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_view_style_config_compact(*v),
            R"({"presets":[],"selectedPresetId":null,"searchText":"","userTemplates":[],"initialized":false})");
}

TEST(ConfigJson, AliasesReadAndAreWrittenUnderTheMainKey) {
  // The old key "abruptEnd" fills the same field as "nonZeroCross". The value false makes the hit
  // visible, because true is also the default.
  auto d = read_detection_items_config_from_text(
      R"({"clip":true,"distortion":true,"abruptEnd":false,"silence":true,"channelMismatch":true})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->non_zero_cross);
  EXPECT_EQ(write_detection_items_config_compact(*d),
            R"({"clip":true,"distortion":true,"nonZeroCross":false,"silence":true,"channelMismatch":true})");

  // The same alias is read here from a JSON value, so both reading routes have to know it. Its
  // entry is an object among arrays, which shows that the two forms may be mixed within one
  // record.
  auto t = read_anomaly_types_config_from_value_ref(*support::parse_json_text(
      R"({"clip":[true,"a"],"distortion":[true,"b"],"abruptEnd":{"enabled":false,"color":"c"},)"
      R"("silenceStart":[true,"d"],"silenceEnd":[true,"e"],"channelMismatch":[true,"f"]})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->non_zero_cross, (AnomalyTypeConfig{false, "c"}));
  EXPECT_NE(write_anomaly_types_config_compact(*t).find(R"("nonZeroCross":{"enabled":false,"color":"c"})"),
            std::string::npos);

  // In the thresholds the old name belongs to the limit, "abruptEndThresholdDb". The integers -35
  // and 0 also have to arrive as floats.
  auto th = read_detection_thresholds_config_from_text(
      R"({"clipConsecutiveSamples":2,"distortionThresholdDb":0,"distortionConsecutiveSamples":3,)"
      R"("abruptEndThresholdDb":-35,"silenceThresholdDb":-60,"silenceReportThresholdMs":50,)"
      R"("channelMismatchCorrelationPercent":99.9,"mergeIntervalMs":10})");
  ASSERT_TRUE(th);
  EXPECT_EQ(th->non_zero_cross_threshold_db, -35.0);
  EXPECT_EQ(th->distortion_threshold_db, 0.0);

  // An alias gives the index of its main field, here 2, the third field. This shared index is what
  // lets a key and its alias in one object count as a repeated field.
  EXPECT_EQ(detection_items_config_field_index("abruptEnd"), 2u);
  EXPECT_EQ(anomaly_types_config_field_index("abruptEnd"), 2u);
  EXPECT_EQ(detection_thresholds_config_field_index("abruptEndThresholdDb"), 3u);
  // The root has 13 fields with indexes 0 to 12, and "shortcuts" is the last.
  EXPECT_EQ(app_config_field_index("shortcuts"), 12u);
  // A key that is no field gives the number of fields, one past the last index: 13 for the root
  // and, on the next line, 4 for a binding.
  EXPECT_EQ(app_config_field_index("Shortcuts"), 13u);
  EXPECT_EQ(key_binding_config_field_index("ctrl"), 4u);
}

TEST(ConfigJson, ArrayFormsFillTheFieldsInOrder) {
  // One element fills the first field, and the other seven take their defaults, just as missing
  // keys would.
  auto g = read_general_config_from_text("[false]");
  ASSERT_TRUE(g);
  GeneralConfig expected_general;
  expected_general.validate_before_add = false;
  EXPECT_EQ(*g, expected_general);

  // Playback needs the fourth element even though "deviceId" may be missing as a key. An explicit
  // null fills it, while an array of three elements is refused in the error table.
  auto p = read_playback_config_from_text("[false, false, 1, null]");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, PlaybackConfig{});

  // Six elements cover the fields without a default. The four behind them are filled in, with the
  // style bar shown, as it is when its key is absent.
  auto ui = read_ui_config_from_value_ref(*support::parse_json_text(R"([false,[],[],{},{},300])"));
  ASSERT_TRUE(ui);
  EXPECT_TRUE(ui->view_style_bar_visible);
  EXPECT_EQ(ui->view_style_editor, std::nullopt);

  // In an array "general" cannot be skipped by writing null: an element that is there must be a
  // section.
  auto root = read_app_config_from_text("[4, null, " + kAnalysis + ", " + kPlayback + ", " + kUi + ", " + kHighlight +
                                        "]");
  ASSERT_FALSE(root);  // null is no section, even where the key could be missing
  EXPECT_EQ(without_position(root.error().to_string()), "invalid type: null, expected struct GeneralConfig");
  // The second try gives the section as the short array [true]. The root array itself stops after
  // six elements, so "database" and the sections behind it take their defaults.
  root = read_app_config_from_text("[4, [true], " + kAnalysis + ", " + kPlayback + ", " + kUi + ", " + kHighlight +
                                   "]");
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_EQ(root->database.retention_days, 180u);

  // The three brackets are, from outside in, the section, its list and one entry. The output shows
  // that array forms are always written back as objects.
  auto entry = read_recent_files_config_from_text(R"([[["/p.trn2","p"]]])");
  ASSERT_TRUE(entry);
  EXPECT_EQ(write_recent_files_config_compact(*entry), R"({"items":[{"path":"/p.trn2","name":"p"}]})");

  auto ex = read_export_settings_config_from_text(R"(["/out"])");
  ASSERT_TRUE(ex);
  ExportSettingsConfig expected_export;
  expected_export.output_dir = "/out";
  EXPECT_EQ(*ex, expected_export);
  // Each export field has a default, so an empty array and an empty object are both complete and
  // mean the same.
  EXPECT_EQ(read_export_settings_config_from_text("[]").value(), ExportSettingsConfig::defaults());
  EXPECT_EQ(read_export_settings_config_from_text("{}").value(), ExportSettingsConfig::defaults());

  // The first element is the empty preset list, and the null is the selected preset. The remaining
  // three fields take their defaults.
  auto vs = read_view_style_config_from_text("[[], null]");
  ASSERT_TRUE(vs);
  EXPECT_EQ(*vs, ViewStyleConfig{});
  // Both colours must be given in the array form, so the missing one is written as null; a single
  // element is refused in the error table.
  auto hs = read_highlight_style_config_from_text(R"(["#EF444480", null])");
  ASSERT_TRUE(hs);
  EXPECT_EQ(*hs, (HighlightStyleConfig{"#EF444480", std::nullopt}));
}

TEST(ConfigJson, SectionValuesAreStoredAsGiven) {
  // "formatSettings" is given in part, and the gaps inside it are filled as well. The reader
  // checks types and not meaning: it does not ask whether the rate suits the format.
  auto e = read_export_settings_config_from_text(
      R"({"conflictPolicy":"skip","formatSettings":{"format":"mp3","bitRate":320,"sampleRate":192000}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(write_export_settings_config_compact(*e),
            R"({"outputDir":"","conflictPolicy":"skip","formatSettings":{"format":"mp3","channels":null,)"
            R"("bitDepth":null,"bitRate":320,"sampleRate":192000},"exportChangedOnly":false,)"
            R"("advancedOptions":{"preserveHierarchy":false,"filenamePrefix":"","filenameSuffix":"",)"
            R"("metadataStrip":{"ixml":false,"bwf":false,"tags":false,"markers":false,"other":false}},)"
            R"("advancedOptionsExpanded":false})");
  // Present empty texts are not replaced by the absent values.
  auto f = read_export_format_settings_config_from_text(R"({"format":""})");
  ASSERT_TRUE(f);
  // The default format is "original", so an empty text that was treated as missing would show
  // here.
  EXPECT_EQ(f->format, "");

  // The operand is any JSON value, its objects sorted, numbers keeping their kind.
  auto cond = read_view_style_condition_config_from_text(
      R"({"id":"c","field":"lufs","operator":"unknownOp","value":{"type":"numberRange","min":-25,"max":-23}})");
  ASSERT_TRUE(cond);
  // The condition's own fields keep their declared order, but the operand comes out sorted, with
  // "max" before "min" and "type", although the input had "type" first. The integers stay -25 and
  // -23 without a fraction.
  EXPECT_EQ(write_view_style_condition_config_compact(*cond),
            R"({"id":"c","field":"lufs","operator":"unknownOp","value":{"max":-23,"min":-25,"type":"numberRange"},)"
            R"("highlight":false,"highlightTarget":null,"highlightStyle":null})");
  // An operand of null counts as given. Leaving the key out is an error, as the table row
  // "condition without value" shows, so the reader has to tell the two apart.
  auto null_value = read_view_style_condition_config_from_text(R"({"id":"c","field":"f","operator":"o","value":null})");
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->value.is_null());

  auto preset = read_view_style_preset_config_from_text(
      R"({"id":"p","name":"n","conditions":[],"isFavorite":false,"createdAt":1734400000000,"updatedAt":5,)"
      R"("rowHighlightStyle":{}})");
  ASSERT_TRUE(preset);
  // The empty style object comes back as an object with two nulls, while the three texts that were
  // missing come back as plain null.
  EXPECT_EQ(write_view_style_preset_config_compact(*preset),
            R"({"id":"p","name":"n","conditions":[],"displayMode":null,"displayType":null,"matchMode":null,)"
            R"("rowHighlightStyle":{"backgroundColor":null,"textColor":null},"isFavorite":false,)"
            R"("createdAt":1734400000000,"updatedAt":5})");

  // The key "a" is repeated inside a map, not among the fields of a record. Repeated fields are
  // refused in text, but map keys are data, and there the last one wins.
  auto ui = read_ui_config_from_text(
      R"({"detailPanelVisible":false,"detailPanelCollapsed":[],"columnOrder":["x","x","col-abrupt-end"],)"
      R"("columnWidths":{"a":1,"a":2.5},"columnVisibility":{},"gridSeparatorWidth":300})");
  ASSERT_TRUE(ui) << ui.error().to_string();
  EXPECT_EQ(ui->column_widths.at("a"), 2.5);  // a repeated map key keeps its last value
  // The old column name and the duplicate "x" pass through unchanged. Renaming columns belongs to
  // the migration when an older file is opened, not to the reader.
  EXPECT_EQ(write_ui_config_compact(*ui),
            R"({"detailPanelVisible":false,"detailPanelCollapsed":[],"columnOrder":["x","x","col-abrupt-end"],)"
            R"("columnWidths":{"a":2.5},"columnVisibility":{},"gridSeparatorWidth":300.0,)"
            R"("viewStyleBarVisible":true,"viewStyleEditor":null,"viewStyleSelectWidth":null,"waveformHeight":null})");

  auto s = read_shortcuts_config_from_text(
      R"({"customBindings":{"play":[["KeyA",false,false,false]],"stop":[],"play":[["KeyB",true,false,true]]}})");
  ASSERT_TRUE(s);
  // The second "play" list replaces the first whole; the bindings are not merged. The empty list
  // of "stop" is kept.
  EXPECT_EQ(write_shortcuts_config_compact(*s),
            R"({"customBindings":{"play":[{"code":"KeyB","ctrlOrCmd":true,"shift":false,"alt":true}],"stop":[]}})");

  // These two fields have no default when read as keys. The target equals the default of a fresh
  // section, so the switch is the one difference expected.
  auto g = read_gain_mode_config_from_text(R"({"targetLufs":-6,"lufsColoringEnabled":false})");
  ASSERT_TRUE(g);
  GainModeConfig expected_gain;
  expected_gain.lufs_coloring_enabled = false;
  EXPECT_EQ(*g, expected_gain);

  RecentFilesConfig many;
  // Eleven entries share one path and differ in name. The reader neither shortens the list nor
  // merges equal paths, so any such rule has to be applied elsewhere.
  for (int i = 0; i < 11; ++i) many.items.push_back({"/same", std::to_string(i)});
  EXPECT_EQ(read_recent_files_config_from_text(write_recent_files_config_pretty(many)).value(), many);
}

// ---- the error table ---------------------------------------------------------------

struct ErrorCase {
  // Printed with a failing check, since the rows run in one loop and the failure alone would not
  // tell which row it was.
  const char* name;
  // Plain function pointers let rows for different record types share one table; the type is
  // already fixed in the chosen instance of each helper.
  std::string (*from_text)(std::string_view);
  std::string (*from_value)(std::string_view);
  // Both routes read this one document, so a difference between their results comes from the route
  // and not from the input.
  std::string doc;
  // From text: compared whole when it names a position, else without the position.
  std::string text_expect;
  // From a value; empty means the text message without its position.
  std::string value_expect = {};
};

// Fills two neighbouring members of a row from one type name, so a row cannot pair the text reader
// of one record with the value reader of another.
#define FORMS(R) &text_outcome<R>, &value_outcome<R>

// For arrays that are too short, the length in the message is the index of the first element that
// is needed but absent, not always the size given. The root "[4]" reports 2, because element 1,
// "general", can be filled with its default and "analysis" at index 2 cannot. A preset of five
// elements reports 7 in the same way: elements 5 and 6 may be left out and "isFavorite" may not.
TEST(ConfigJson, ErrorTable) {
  // For arrays that are too long the routes differ. The text reader stops after the last field and
  // finds trailing characters, while the value reader knows the real size and reports it, 14 for a
  // root of 13 fields. The order of faults differs too: with a wrong "theme" and a wrong "locale",
  // text reports "theme", which comes first in the document, and the value reports "locale", which
  // sorts first.
  const ErrorCase cases[] = {
      // The root.
      {"empty object", FORMS(AppConfig), "{}", "missing field `schemaVersion` at line 1 column 2"},
      {"empty text", FORMS(AppConfig), "", "EOF while parsing a value at line 1 column 0",
       "syntax: EOF while parsing a value at line 1 column 0"},
      {"null root", FORMS(AppConfig), "null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
      {"boolean root", FORMS(AppConfig), " true", "invalid type: boolean `true`, expected struct AppConfig"},
      {"playback and ui missing", FORMS(AppConfig),
       R"({"schemaVersion":4,"analysis":)" + kAnalysis + R"(,"anomalyHighlight":)" + kHighlight + "}",
       "missing field `playback`"},
      {"ui missing", FORMS(AppConfig),
       R"({"schemaVersion":4,"analysis":)" + kAnalysis + R"(,"playback":)" + kPlayback + R"(,"anomalyHighlight":)" +
           kHighlight + "}",
       "missing field `ui`"},
      {"general null", FORMS(AppConfig), root_with(R"(,"general":null)"),
       "invalid type: null, expected struct GeneralConfig"},
      {"database empty", FORMS(AppConfig), root_with(R"(,"database":{})"), "missing field `retentionDays`"},
      {"section repeated", FORMS(AppConfig), root_with(R"(,"general":[true],"general":[true])"),
       "duplicate field `general`", "ok"},
      {"root array of five", FORMS(AppConfig), "[4,[true]," + kAnalysis + "," + kPlayback + "," + kUi + "]",
       "invalid length 5, expected struct AppConfig with 13 elements"},
      {"root array of one", FORMS(AppConfig), "[4]",
       "invalid length 2, expected struct AppConfig with 13 elements at line 1 column 3"},
      {"root array empty", FORMS(AppConfig), "[]", "invalid length 0, expected struct AppConfig with 13 elements"},
      {"root array too long", FORMS(AppConfig),
       "[4,[true]," + kAnalysis + "," + kPlayback + "," + kUi + "," + kHighlight +
           R"(,[180],[[],null],[-6,true],[],[],[],[],0])",
       "trailing characters", "invalid length 14, expected fewer elements in array"},
      {"trailing text", FORMS(AppConfig), root_with("") + " x",
       "trailing characters at line 1 column " + std::to_string(root_with("").size() + 2),
       "syntax: trailing characters at line 1 column " + std::to_string(root_with("").size() + 2)},
      {"schemaVersion negative", FORMS(AppConfig), R"({"schemaVersion":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"schemaVersion fraction", FORMS(AppConfig), R"({"schemaVersion":4.0})",
       "invalid type: floating point `4.0`, expected u32 at line 1 column 20"},
      {"schemaVersion too large", FORMS(AppConfig), R"({"schemaVersion":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      // Two faults: text order against sorted key order.
      {"first fault by reading order", FORMS(AppConfig),
       root_with(R"(,"general":{"validateBeforeAdd":true,"theme":1,"locale":2})"),
       "invalid type: integer `1`, expected a string", "invalid type: integer `2`, expected a string"},

      // "general"
      {"general empty", FORMS(GeneralConfig), "{}", "missing field `validateBeforeAdd` at line 1 column 2"},
      {"general empty array", FORMS(GeneralConfig), "[]",
       "invalid length 0, expected struct GeneralConfig with 8 elements at line 1 column 2"},
      {"general nine elements", FORMS(GeneralConfig), R"([true,true,"","",1,"",[],"",9])",
       "trailing characters at line 1 column 29", "invalid length 9, expected fewer elements in array"},
      {"general trailing comma", FORMS(GeneralConfig), R"([true,])", "trailing comma at line 1 column 7",
       "syntax: trailing comma at line 1 column 7"},
      {"general boolean", FORMS(GeneralConfig), "true", "invalid type: boolean `true`, expected struct GeneralConfig"},
      {"textSize 100.0", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"textSize":100.0})",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 42"},
      {"textSize 1e2", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"textSize":1e2})",
       "invalid type: floating point `100.0`, expected u32"},
      {"textSize 2^32", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"textSize":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"key written with escapes", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"\u0074heme":1})",
       "invalid type: integer `1`, expected a string"},
      {"key differing in case", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"Theme":1,"THEME":[})",
       "expected value at line 1 column 46", "syntax: expected value at line 1 column 46"},
      {"theme null", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"theme":null})",
       "invalid type: null, expected a string"},
      {"theme repeated", FORMS(GeneralConfig), R"({"theme":"a","validateBeforeAdd":true,"theme":"b"})",
       "duplicate field `theme` at line 1 column 45", "ok"},
      {"shownPopups not a list", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"shownPopups":{}})",
       "invalid type: map, expected a sequence"},
      {"string with control characters", FORMS(GeneralConfig), R"({"validateBeforeAdd":"a\n\u001b\"\\"})",
       R"(invalid type: string "a\n\u{1b}\"\\", expected a boolean)"},
      {"malformed ignored value", FORMS(GeneralConfig), R"({"validateBeforeAdd":true,"zzz":[1,}})",
       "expected value at line 1 column 36", "syntax: expected value at line 1 column 36"},

      // "analysis"
      {"analysis without items", FORMS(AnalysisConfig), "{}", "missing field `items`"},
      {"analysis array of one", FORMS(AnalysisConfig), "[true]",
       "invalid length 1, expected struct AnalysisConfig with 4 elements"},
      {"analysis array empty", FORMS(AnalysisConfig), "[]",
       "invalid length 1, expected struct AnalysisConfig with 4 elements"},
      {"detection empty", FORMS(DetectionItemsConfig), "{}", "missing field `clip`"},
      {"detection four elements", FORMS(DetectionItemsConfig), "[true,true,true,true]",
       "invalid length 4, expected struct DetectionItemsConfig with 5 elements"},
      {"detection key and alias", FORMS(DetectionItemsConfig),
       R"({"clip":true,"distortion":true,"nonZeroCross":true,"abruptEnd":false,"silence":true,"channelMismatch":true})",
       "duplicate field `nonZeroCross` at line 1 column 62"},
      {"items repeated from text only", FORMS(LevelItemsConfig), R"({"lufs":true,"lufs":true})",
       "duplicate field `lufs`", "missing field `truePeak`"},
      {"thresholds without mergeIntervalMs", FORMS(DetectionThresholdsConfig),
       R"({"clipConsecutiveSamples":2,"distortionThresholdDb":-0.2,"distortionConsecutiveSamples":3,)"
       R"("nonZeroCrossThresholdDb":-40,"silenceThresholdDb":-60,"silenceReportThresholdMs":50,)"
       R"("channelMismatchCorrelationPercent":99.9})",
       "missing field `mergeIntervalMs`"},
      {"thresholds count 2.0", FORMS(DetectionThresholdsConfig), R"({"clipConsecutiveSamples":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {"thresholds count true", FORMS(DetectionThresholdsConfig), R"({"clipConsecutiveSamples":true})",
       "invalid type: boolean `true`, expected u32"},
      {"thresholds count 1.5", FORMS(DetectionThresholdsConfig), R"({"clipConsecutiveSamples":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"thresholds key and alias", FORMS(DetectionThresholdsConfig),
       R"({"abruptEndThresholdDb":-40,"nonZeroCrossThresholdDb":-40})", "duplicate field `nonZeroCrossThresholdDb`"},
      {"thresholds array without the target", FORMS(DetectionThresholdsConfig), "[2,-0.2,3,-40]",
       "invalid length 5, expected struct DetectionThresholdsConfig with 9 elements"},
      {"thresholds float given text", FORMS(DetectionThresholdsConfig), R"({"distortionThresholdDb":"x"})",
       "invalid type: string \"x\", expected f64"},

      // "database"
      {"retentionDays negative", FORMS(DatabaseConfig), R"({"retentionDays":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"database empty array", FORMS(DatabaseConfig), "[]",
       "invalid length 0, expected struct DatabaseConfig with 1 element"},
      {"database two elements", FORMS(DatabaseConfig), "[1,2]", "trailing characters",
       "invalid length 2, expected fewer elements in array"},

      // "playback"
      {"playback empty", FORMS(PlaybackConfig), "{}", "missing field `loop`"},
      {"playback volume alone", FORMS(PlaybackConfig), R"({"volume":1})", "missing field `loop`"},
      {"playback without volume", FORMS(PlaybackConfig), R"({"loop":true,"autoPlay":true})", "missing field `volume`"},
      {"playback array without deviceId", FORMS(PlaybackConfig), "[true,false,0.5]",
       "invalid length 3, expected struct PlaybackConfig with 15 elements at line 1 column 16"},
      {"continuousIntervalMs 100.5", FORMS(PlaybackConfig),
       R"({"loop":true,"autoPlay":true,"volume":1,"continuousIntervalMs":100.5})",
       "invalid type: floating point `100.5`, expected u32"},
      {"continuousIntervalMs 100.0", FORMS(PlaybackConfig),
       R"({"loop":true,"autoPlay":true,"volume":1,"continuousIntervalMs":100.0})",
       "invalid type: floating point `100.0`, expected u32"},
      {"continuousIntervalMs -1", FORMS(PlaybackConfig),
       R"({"loop":true,"autoPlay":true,"volume":1,"continuousIntervalMs":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"deviceId number", FORMS(PlaybackConfig), R"({"loop":true,"autoPlay":true,"volume":1,"deviceId":3})",
       "invalid type: integer `3`, expected a string"},

      // "ui"
      {"ui empty", FORMS(UiConfig), "{}", "missing field `detailPanelVisible`"},
      {"ui array of five", FORMS(UiConfig), "[false,[],[],{},{}]",
       "invalid length 5, expected struct UiConfig with 10 elements"},
      {"viewStyleBarVisible null", FORMS(UiConfig),
       R"({"detailPanelVisible":false,"detailPanelCollapsed":[],"columnOrder":[],"columnWidths":{},)"
       R"("columnVisibility":{},"gridSeparatorWidth":1,"viewStyleBarVisible":null})",
       "invalid type: null, expected a boolean"},
      {"viewStyleEditor without sidebarWidth", FORMS(UiConfig),
       R"({"detailPanelVisible":false,"detailPanelCollapsed":[],"columnOrder":[],"columnWidths":{},)"
       R"("columnVisibility":{},"gridSeparatorWidth":1,"viewStyleEditor":{"width":900,"height":600}})",
       "missing field `sidebarWidth`"},
      {"detailPanelVisible repeated", FORMS(UiConfig), R"({"detailPanelVisible":false,"detailPanelVisible":true})",
       "duplicate field `detailPanelVisible`", "missing field `detailPanelCollapsed`"},
      {"column widths given texts", FORMS(UiConfig), R"({"columnWidths":{"a":"1"}})",
       "invalid type: string \"1\", expected f64"},

      // "anomalyHighlight"
      {"highlight without types", FORMS(AnomalyHighlightConfig), R"({"enabled":true})", "missing field `types`"},
      {"highlight array of one", FORMS(AnomalyHighlightConfig), "[false]",
       "invalid length 1, expected struct AnomalyHighlightConfig with 2 elements"},
      {"types without channelMismatch", FORMS(AnomalyTypesConfig),
       R"({"clip":[true,"a"],"distortion":[true,"b"],"nonZeroCross":[true,"c"],"silenceStart":[true,"d"],)"
       R"("silenceEnd":[true,"e"]})",
       "missing field `channelMismatch`"},
      {"types key and alias", FORMS(AnomalyTypesConfig), R"({"abruptEnd":[true,"c"],"nonZeroCross":[true,"c"]})",
       "duplicate field `nonZeroCross`"},
      {"colour null", FORMS(AnomalyTypeConfig), R"({"enabled":true,"color":null})",
       "invalid type: null, expected a string"},
      {"type without colour", FORMS(AnomalyTypeConfig), R"({"enabled":true})", "missing field `color`"},

      // "gainMode"
      {"gain without colouring switch", FORMS(GainModeConfig), R"({"targetLufs":-6})",
       "missing field `lufsColoringEnabled`"},
      {"lightness 40.5", FORMS(GainModeConfig), R"({"lufsColorLightness":40.5})",
       "invalid type: floating point `40.5`, expected u32"},
      {"lightness -5", FORMS(GainModeConfig), R"({"lufsColorLightness":-5})",
       "invalid value: integer `-5`, expected u32"},
      {"gain array of one", FORMS(GainModeConfig), "[-6]",
       "invalid length 1, expected struct GainModeConfig with 10 elements"},

      // recent lists
      {"entry without name", FORMS(RecentFilesConfig), R"({"items":[{"path":"/a"}]})", "missing field `name`"},
      {"entry array of one", FORMS(RecentReferencesConfig), R"({"items":[["/a"]]})",
       "invalid length 1, expected struct RecentEntry with 2 elements"},
      {"entry path null", FORMS(RecentFilesConfig), R"({"items":[{"path":null,"name":"a"}]})",
       "invalid type: null, expected a string"},
      {"recent two elements", FORMS(RecentFilesConfig), "[[],[]]", "trailing characters",
       "invalid length 2, expected fewer elements in array"},
      {"recent null", FORMS(RecentFilesConfig), "null", "invalid type: null, expected struct RecentFilesConfig"},

      // "shortcuts"
      {"binding without alt", FORMS(ShortcutsConfig),
       R"({"customBindings":{"play":[{"code":"Space","ctrlOrCmd":false,"shift":false}]}})", "missing field `alt`"},
      {"binding of three elements", FORMS(ShortcutsConfig), R"({"customBindings":{"play":[["KeyN",true,false]]}})",
       "invalid length 3, expected struct KeyBindingConfig with 4 elements"},
      {"binding list null", FORMS(ShortcutsConfig), R"({"customBindings":{"play":null}})",
       "invalid type: null, expected a sequence"},
      {"bindings not a map", FORMS(ShortcutsConfig), R"({"customBindings":[]})",
       "invalid type: sequence, expected a map"},
      {"binding empty array", FORMS(KeyBindingConfig), "[]",
       "invalid length 0, expected struct KeyBindingConfig with 4 elements"},
      {"binding empty object", FORMS(KeyBindingConfig), "{}", "missing field `code`"},
      {"customBindings repeated", FORMS(ShortcutsConfig), R"({"customBindings":{},"customBindings":{}})",
       "duplicate field `customBindings`", "ok"},

      // "viewStyle"
      {"viewStyle empty", FORMS(ViewStyleConfig), "{}", "missing field `presets`"},
      {"viewStyle array of one", FORMS(ViewStyleConfig), "[[]]",
       "invalid length 1, expected struct ViewStyleConfig with 5 elements"},
      {"presets repeated", FORMS(ViewStyleConfig), R"({"presets":[],"presets":[]})", "duplicate field `presets`", "ok"},
      {"searchText null", FORMS(ViewStyleConfig), R"({"presets":[],"searchText":null})",
       "invalid type: null, expected a string"},
      {"presets not a list", FORMS(ViewStyleConfig), R"({"presets":{}})", "invalid type: map, expected a sequence"},
      {"preset of nine elements", FORMS(ViewStylePresetConfig), R"(["p","n",[],null,null,null,null,false,1])",
       "invalid length 9, expected struct ViewStylePresetConfig with 10 elements"},
      {"preset of five elements", FORMS(ViewStylePresetConfig), R"(["p","n",[],null,null])",
       "invalid length 7, expected struct ViewStylePresetConfig with 10 elements"},
      {"preset of two elements", FORMS(ViewStylePresetConfig), R"(["p","n"])",
       "invalid length 2, expected struct ViewStylePresetConfig with 10 elements"},
      {"preset given a number", FORMS(ViewStylePresetConfig), "1",
       "invalid type: integer `1`, expected struct ViewStylePresetConfig"},
      {"createdAt 1.5", FORMS(ViewStylePresetConfig), R"({"createdAt":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"createdAt 5.0", FORMS(ViewStylePresetConfig), R"({"createdAt":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {"createdAt -1", FORMS(ViewStylePresetConfig), R"({"createdAt":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"isFavorite repeated", FORMS(ViewStylePresetConfig), R"({"isFavorite":true,"isFavorite":true})",
       "duplicate field `isFavorite`", "missing field `id`"},
      {"preset without updatedAt", FORMS(ViewStylePresetConfig),
       R"({"id":"p","name":"n","conditions":[],"isFavorite":false,"createdAt":1})", "missing field `updatedAt`"},
      {"template of four elements", FORMS(ViewStyleTemplateConfig), R"(["t","n",[],null])",
       "invalid length 6, expected struct ViewStyleTemplateConfig with 7 elements"},
      {"condition without value", FORMS(ViewStyleConditionConfig), R"({"id":"c","field":"f","operator":"o"})",
       "missing field `value`"},
      {"condition of three elements", FORMS(ViewStyleConditionConfig), R"(["c","f","o"])",
       "invalid length 3, expected struct ViewStyleConditionConfig with 7 elements"},
      {"highlight style of one element", FORMS(HighlightStyleConfig), R"(["#EF444480"])",
       "invalid length 1, expected struct HighlightStyleConfig with 2 elements"},
      {"highlight flag null", FORMS(ViewStyleConditionConfig),
       R"({"id":"c","field":"f","operator":"o","value":1,"highlight":null})", "invalid type: null, expected a boolean"},

      // "exportSettings"
      {"outputDir null", FORMS(ExportSettingsConfig), R"({"outputDir":null})", "invalid type: null, expected a string"},
      {"outputDir repeated", FORMS(ExportSettingsConfig), R"({"outputDir":"a","outputDir":"b"})",
       "duplicate field `outputDir`", "ok"},
      {"export section null", FORMS(ExportSettingsConfig), "null",
       "invalid type: null, expected struct ExportSettingsConfig"},
      {"export seven elements", FORMS(ExportSettingsConfig), R"(["","",{},false,{},false,1])", "trailing characters",
       "invalid length 7, expected fewer elements in array"},
      {"bitDepth number", FORMS(ExportFormatSettingsConfig), R"({"bitDepth":16})",
       "invalid type: integer `16`, expected a string"},
      {"channels -1", FORMS(ExportFormatSettingsConfig), R"({"channels":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"channels 2.0", FORMS(ExportFormatSettingsConfig), R"({"channels":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {"sampleRate 44.1", FORMS(ExportFormatSettingsConfig), R"({"sampleRate":44.1})",
       "invalid type: floating point `44.1`, expected u32"},
      {"bitRate 2^32", FORMS(ExportFormatSettingsConfig), R"({"bitRate":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"metadataStrip null", FORMS(ExportAdvancedOptionsConfig), R"({"metadataStrip":null})",
       "invalid type: null, expected struct MetadataStripConfig"},
      {"metadataStrip six flags", FORMS(MetadataStripConfig), "[true,true,true,true,true,true]", "trailing characters",
       "invalid length 6, expected fewer elements in array"},
      {"format settings given text", FORMS(ExportSettingsConfig), R"({"formatSettings":"mp3"})",
       "invalid type: string \"mp3\", expected struct ExportFormatSettingsConfig"},
  };
  for (const auto& c : cases) {
    // The text route runs first, because the expectation for the value route can be derived from
    // the text message.
    const std::string text = c.from_text(c.doc);
    // Rows name a position where the exact column matters. The others leave it out, which spares
    // counting columns in documents built from long pieces.
    if (c.text_expect.find(" at line ") != std::string::npos) {
      EXPECT_EQ(text, c.text_expect) << c.name;
    } else {
      EXPECT_EQ(without_position(text), c.text_expect) << c.name;
      if (c.text_expect != "ok") {
        // Even when a row leaves the position open, the message must have one, so an error that
        // lost its place in the text is still caught. A row that expects "ok" has no message to
        // check.
        EXPECT_NE(text.find(" at line "), std::string::npos) << c.name;
      }
    }
    // An empty expectation means the same words without a position. Rows spell it out where the
    // routes part: syntax errors carry their prefix and keep the position, and a repeated key has
    // already collapsed into one when the value was built. That gives "ok", or the next fault:
    // with "lufs" given twice, the value reader complains about the missing "truePeak".
    const std::string value_expect = c.value_expect.empty() ? without_position(c.text_expect) : c.value_expect;
    EXPECT_EQ(c.from_value(c.doc), value_expect) << c.name;
  }
}

TEST(ConfigJson, NestingLimitCountsFromTheDocument) {
  // The condition is level 1, so its operand may open 126 more levels.
  const std::string head = R"({"id":"c","field":"f","operator":"o","value":)";
  // One level for the condition and 126 for the arrays make 127, the deepest nesting that is
  // accepted. One more array makes 128 and is refused.
  EXPECT_EQ(text_outcome<ViewStyleConditionConfig>(head + nested_arrays(126) + "}"), "ok");
  EXPECT_EQ(without_position(text_outcome<ViewStyleConditionConfig>(head + nested_arrays(127) + "}")),
            "recursion limit exceeded");
  // Inside the whole tree the operand sits six levels down.
  const std::string preset = R"({"id":"p","name":"n","isFavorite":false,"createdAt":1,"updatedAt":1,"conditions":[)";
  // Builds a whole tree around the operand. The levels above it are the root, "viewStyle", the
  // preset list, the preset, the condition list and the condition.
  auto deep_root = [&](int depth) {
    // The closing text ends, in this order, the condition, its list, the preset, the preset list
    // and "viewStyle"; root_with adds the brace of the root.
    return root_with(R"(,"viewStyle":{"presets":[)" + preset + head + nested_arrays(depth) + "}]}]}");
  };
  // Six levels and 121 arrays again make 127, so the limit counts from the start of the document
  // and not from the record being read.
  EXPECT_EQ(text_outcome<AppConfig>(deep_root(121)), "ok");
  // With 122 arrays the sum is 128. The same operand would pass in a condition read alone, where
  // just one level stands above it.
  EXPECT_EQ(without_position(text_outcome<AppConfig>(deep_root(122))), "recursion limit exceeded");
  // Under a key that is no field the same nesting is skipped, however deep.
  EXPECT_EQ(text_outcome<AppConfig>(root_with(R"(,"ignored":)" + nested_arrays(5000))), "ok");
}

}  // namespace
