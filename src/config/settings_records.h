#pragma once
// The settings tree: `AppConfig` and the records below it, as plain values.
//
// The member initialisers are the built-in defaults, the values of a fresh or
// reset settings tree. What a reader puts in for a missing key is a property of
// each field and lives in the field tables (settings_fields.h); the two differ
// in a few places (a `ui` object without "viewStyleBarVisible" shows the bar,
// while a fresh tree hides it).
//
// Nothing here is checked against a range or a list of names: the texts are the
// page's own choices and come back exactly as the page wrote them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json_reader.h"

namespace tarn2::config {

// The layout version that this build reads and writes. Older files are
// migrated when they are loaded; newer ones are refused.
inline constexpr uint32_t kCurrentSchemaVersion = 4;

// ---- "general" --------------------------------------------------------------

struct GeneralConfig {
  bool validate_before_add = true;
  bool warn_on_unsaved_close = true;
  std::string theme = "auto";
  std::string locale = "en";
  uint32_t text_size = 100;
  std::string external_editor_path;
  std::vector<std::string> shown_popups;
  std::string open_session_mode = "newTab";

  static GeneralConfig defaults() { return {}; }
  bool operator==(const GeneralConfig&) const = default;
};

// ---- "analysis" ---------------------------------------------------------------

struct LevelItemsConfig {
  bool lufs = true;
  bool true_peak = true;
  bool sample_peak = true;
  bool operator==(const LevelItemsConfig&) const = default;
};

struct DetectionItemsConfig {
  bool clip = true;
  bool distortion = true;
  bool non_zero_cross = true;
  bool silence = true;
  bool channel_mismatch = true;
  bool operator==(const DetectionItemsConfig&) const = default;
};

struct DetectionThresholdsConfig {
  uint32_t clip_consecutive_samples = 2;
  double distortion_threshold_db = -0.2;
  uint32_t distortion_consecutive_samples = 3;
  double non_zero_cross_threshold_db = -40.0;
  std::string non_zero_cross_target = "both";
  double silence_threshold_db = -60.0;
  double silence_report_threshold_ms = 50.0;
  double channel_mismatch_correlation_percent = 99.9;
  double merge_interval_ms = 10.0;
  bool operator==(const DetectionThresholdsConfig&) const = default;
};

// The settings section "analysis"; not the analysis request of the same name.
struct AnalysisConfig {
  bool anomaly_detection_enabled = false;
  LevelItemsConfig items;
  DetectionItemsConfig detection;
  DetectionThresholdsConfig thresholds;
  bool operator==(const AnalysisConfig&) const = default;
};

// ---- "playback" ---------------------------------------------------------------

struct PlaybackConfig {
  bool loop = false;
  bool auto_play = false;
  double volume = 1.0;
  std::optional<std::string> device_id;
  bool repeat_enabled = false;
  bool continuous_play = false;
  bool range_play = false;
  bool keep_position = false;
  std::string space_key_mode = "alwaysPlay";
  uint32_t continuous_interval_ms = 100;
  bool advanced_expanded = false;
  std::string auto_play_trigger = "select";
  bool skip_silence_enabled = false;
  double skip_silence_threshold_db = -40.0;
  double skip_silence_min_duration = 0.5;
  bool operator==(const PlaybackConfig&) const = default;
};

// ---- "ui" -------------------------------------------------------------------

struct ViewStyleEditorSize {
  double width = 0.0;
  double height = 0.0;
  double sidebar_width = 0.0;
  bool operator==(const ViewStyleEditorSize&) const = default;
};

std::vector<std::string> default_column_order();
std::map<std::string, double> default_column_widths();
std::map<std::string, bool> default_column_visibility();

struct UiConfig {
  bool detail_panel_visible = false;
  std::vector<std::string> detail_panel_collapsed;
  std::vector<std::string> column_order = default_column_order();
  std::map<std::string, double> column_widths = default_column_widths();
  std::map<std::string, bool> column_visibility = default_column_visibility();
  double grid_separator_width = 300.0;
  bool view_style_bar_visible = false;
  std::optional<ViewStyleEditorSize> view_style_editor;
  std::optional<double> view_style_select_width;
  std::optional<double> waveform_height;
  bool operator==(const UiConfig&) const = default;
};

// ---- "anomalyHighlight" -------------------------------------------------------

struct AnomalyTypeConfig {
  bool enabled = true;
  std::string color;
  bool operator==(const AnomalyTypeConfig&) const = default;
};

struct AnomalyTypesConfig {
  AnomalyTypeConfig clip{true, "rgba(244, 67, 54, 0.4)"};
  AnomalyTypeConfig distortion{true, "rgba(255, 152, 0, 0.35)"};
  AnomalyTypeConfig non_zero_cross{true, "rgba(244, 67, 54, 0.4)"};
  AnomalyTypeConfig silence_start{true, "rgba(255, 235, 59, 0.35)"};
  AnomalyTypeConfig silence_end{true, "rgba(255, 235, 59, 0.35)"};
  AnomalyTypeConfig channel_mismatch{true, "rgba(156, 39, 176, 0.35)"};
  bool operator==(const AnomalyTypesConfig&) const = default;
};

struct AnomalyHighlightConfig {
  bool enabled = false;
  AnomalyTypesConfig types;
  bool operator==(const AnomalyHighlightConfig&) const = default;
};

// ---- "database" ---------------------------------------------------------------

struct DatabaseConfig {
  uint32_t retention_days = 180;  // 0: results are kept without limit
  bool operator==(const DatabaseConfig&) const = default;
};

// ---- "viewStyle" --------------------------------------------------------------

struct HighlightStyleConfig {
  std::optional<std::string> background_color;
  std::optional<std::string> text_color;
  bool operator==(const HighlightStyleConfig&) const = default;
};

struct ViewStyleConditionConfig {
  std::string id;
  std::string field;
  std::string op;       // "operator"
  support::Json value;  // the operand exactly as the page wrote it
  bool highlight = false;
  std::optional<std::string> highlight_target;
  std::optional<HighlightStyleConfig> highlight_style;
  bool operator==(const ViewStyleConditionConfig&) const = default;
};

struct ViewStylePresetConfig {
  std::string id;
  std::string name;
  std::vector<ViewStyleConditionConfig> conditions;
  std::optional<std::string> display_mode;  // older form of display_type; kept as read
  std::optional<std::string> display_type;
  std::optional<std::string> match_mode;
  std::optional<HighlightStyleConfig> row_highlight_style;
  bool is_favorite = false;
  uint64_t created_at = 0;  // milliseconds since 1970 UTC
  uint64_t updated_at = 0;
  bool operator==(const ViewStylePresetConfig&) const = default;
};

struct ViewStyleTemplateConfig {
  std::string id;
  std::string name;
  std::vector<ViewStyleConditionConfig> conditions;
  std::optional<std::string> display_type;
  std::optional<std::string> match_mode;
  std::optional<HighlightStyleConfig> row_highlight_style;
  uint64_t updated_at = 0;
  bool operator==(const ViewStyleTemplateConfig&) const = default;
};

struct ViewStyleConfig {
  std::vector<ViewStylePresetConfig> presets;
  std::optional<std::string> selected_preset_id;
  std::string search_text;
  std::vector<ViewStyleTemplateConfig> user_templates;
  bool initialized = false;  // the page has added its built-in presets
  bool operator==(const ViewStyleConfig&) const = default;
};

// ---- "gainMode" ---------------------------------------------------------------

struct GainModeConfig {
  double target_lufs = -6.0;
  bool lufs_coloring_enabled = true;
  uint32_t lufs_color_lightness = 40;
  double normalize_target = -2.0;
  double gain_step_normal = 0.1;
  double gain_step_fine = 0.01;
  bool lufs_channel_correction = false;
  bool use_true_peak = true;
  double lufs_range_min = -14.0;
  double lufs_range_max = -6.0;
  bool operator==(const GainModeConfig&) const = default;
};

// ---- "recentFiles", "recentReferences" -----------------------------------------

struct RecentEntry {
  std::string path;
  std::string name;
  bool operator==(const RecentEntry&) const = default;
};

struct RecentFilesConfig {
  std::vector<RecentEntry> items;
  bool operator==(const RecentFilesConfig&) const = default;
};

struct RecentReferencesConfig {
  std::vector<RecentEntry> items;
  bool operator==(const RecentReferencesConfig&) const = default;
};

// ---- "exportSettings" ---------------------------------------------------------

struct ExportFormatSettingsConfig {
  std::string format = "original";
  std::optional<uint32_t> channels;
  std::optional<std::string> bit_depth;
  std::optional<uint32_t> bit_rate;
  std::optional<uint32_t> sample_rate;
  bool operator==(const ExportFormatSettingsConfig&) const = default;
};

struct MetadataStripConfig {
  bool ixml = false;
  bool bwf = false;
  bool tags = false;
  bool markers = false;
  bool other = false;
  bool operator==(const MetadataStripConfig&) const = default;
};

struct ExportAdvancedOptionsConfig {
  bool preserve_hierarchy = false;
  std::string filename_prefix;
  std::string filename_suffix;
  MetadataStripConfig metadata_strip;
  bool operator==(const ExportAdvancedOptionsConfig&) const = default;
};

struct ExportSettingsConfig {
  std::string output_dir;
  std::string conflict_policy = "rename";
  ExportFormatSettingsConfig format_settings;
  bool export_changed_only = false;
  ExportAdvancedOptionsConfig advanced_options;
  bool advanced_options_expanded = false;

  static ExportSettingsConfig defaults() { return {}; }
  bool operator==(const ExportSettingsConfig&) const = default;
};

// ---- "shortcuts" --------------------------------------------------------------

struct KeyBindingConfig {
  std::string code;
  bool ctrl_or_cmd = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const KeyBindingConfig&) const = default;
};

struct ShortcutsConfig {
  // Action id → the bindings that replace the action's built-in ones.
  std::map<std::string, std::vector<KeyBindingConfig>> custom_bindings;
  bool operator==(const ShortcutsConfig&) const = default;
};

// ---- the root -----------------------------------------------------------------

struct AppConfig {
  // A fresh tree already carries the current version, so that a stored fresh or
  // reset tree is never taken for an old file and migrated at the next start.
  uint32_t schema_version = kCurrentSchemaVersion;
  GeneralConfig general;
  AnalysisConfig analysis;
  PlaybackConfig playback;
  UiConfig ui;
  AnomalyHighlightConfig anomaly_highlight;
  DatabaseConfig database;
  ViewStyleConfig view_style;
  GainModeConfig gain_mode;
  RecentFilesConfig recent_files;
  RecentReferencesConfig recent_references;
  ExportSettingsConfig export_settings;
  ShortcutsConfig shortcuts;

  // The built-in settings of a fresh install and of a reset, built anew.
  static AppConfig defaults() { return {}; }
  bool operator==(const AppConfig&) const = default;
};

}  // namespace tarn2::config
