/*
 * Describes how each settings record is laid out in JSON, through one RecordTraits specialisation
 * per record that holds a name and a tuple of field builders. Records nest, so they are defined
 * from the inside out and AppConfig comes last. load_config reads the whole tree before it
 * migrates anything, so files of older layouts must already pass these tables: aliases and
 * fallbacks make that possible. A new field therefore has to be defaulted or optional, or existing
 * files stop loading, and it belongs at the end of its tuple, since array elements are matched by
 * position.
 */
#pragma once
// The field table of every settings record: JSON key, missing-key rule and alias,
// in field order (the order of the array form and of the text writers). The
// generic reader and writers of support/json_codec.h do the rest.
//
//   required   the key must be present; in the array form the element too
//   defaulted  a missing key, or an array ending before the field, gives the
//              value named here (which may differ from the built-in default)
//   optional   a missing key gives none, but in the array form the element must
//              be there (null allowed)
#include <tuple>

#include "config/settings_records.h"
#include "support/json_codec.h"

// The specialisations live in namespace support, so `required`, `defaulted` and
// `optional` below are support's field builders.

// ---- "general", "analysis", "database" -------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::GeneralConfig> {
  using R = tarn2::config::GeneralConfig;
  static constexpr std::string_view name = "GeneralConfig";
  // Only validateBeforeAdd must be there. A section holding just that key reads with theme "auto",
  // locale "en", textSize 100 and openSessionMode "newTab". These values serve a section that is
  // present but incomplete; when the whole section is missing, the root takes
  // GeneralConfig::defaults() instead.
  static inline const auto fields = std::make_tuple(
      required("validateBeforeAdd", &R::validate_before_add),
      defaulted("warnOnUnsavedClose", &R::warn_on_unsaved_close, true), defaulted("theme", &R::theme, "auto"),
      defaulted("locale", &R::locale, "en"), defaulted("textSize", &R::text_size, 100u),
      defaulted("externalEditorPath", &R::external_editor_path), defaulted("shownPopups", &R::shown_popups),
      defaulted("openSessionMode", &R::open_session_mode, "newTab"));
};

// There is no fallback here: a record lacking one of the three keys is refused, and load_config
// then reports a parse error for the file. In the array form the second element is truePeak, so
// swapping two entries would silently swap their meaning in stored arrays.
template <>
struct support::RecordTraits<tarn2::config::LevelItemsConfig> {
  using R = tarn2::config::LevelItemsConfig;
  static constexpr std::string_view name = "LevelItemsConfig";
  static inline const auto fields = std::make_tuple(required("lufs", &R::lufs), required("truePeak", &R::true_peak),
                                                    required("samplePeak", &R::sample_peak));
};

// The alias lets a file that still says "abruptEnd" satisfy the required key. migrate_config could
// not help there, because it runs only after the read has succeeded and does not touch this field.
template <>
struct support::RecordTraits<tarn2::config::DetectionItemsConfig> {
  using R = tarn2::config::DetectionItemsConfig;
  static constexpr std::string_view name = "DetectionItemsConfig";
  static inline const auto fields = std::make_tuple(
      required("clip", &R::clip), required("distortion", &R::distortion),
      required("nonZeroCross", &R::non_zero_cross).with_alias("abruptEnd"), required("silence", &R::silence),
      required("channelMismatch", &R::channel_mismatch));
};

// "both" is the fallback for a missing nonZeroCrossTarget, but it lasts only in a file already
// marked with the current version. An older file without the key reads as "both" and then becomes
// "end" in migrate_config. The field is the fifth of nine and required ones follow it, so an array
// cannot leave it out; the fallback serves the object form.
template <>
struct support::RecordTraits<tarn2::config::DetectionThresholdsConfig> {
  using R = tarn2::config::DetectionThresholdsConfig;
  static constexpr std::string_view name = "DetectionThresholdsConfig";
  static inline const auto fields = std::make_tuple(
      required("clipConsecutiveSamples", &R::clip_consecutive_samples),
      required("distortionThresholdDb", &R::distortion_threshold_db),
      required("distortionConsecutiveSamples", &R::distortion_consecutive_samples),
      required("nonZeroCrossThresholdDb", &R::non_zero_cross_threshold_db).with_alias("abruptEndThresholdDb"),
      defaulted("nonZeroCrossTarget", &R::non_zero_cross_target, "both"),
      required("silenceThresholdDb", &R::silence_threshold_db),
      required("silenceReportThresholdMs", &R::silence_report_threshold_ms),
      required("channelMismatchCorrelationPercent", &R::channel_mismatch_correlation_percent),
      required("mergeIntervalMs", &R::merge_interval_ms));
};

// A file without anomalyDetectionEnabled reads with it off. In the array form it is the first
// element and cannot be left out, because the three required ones come after it.
template <>
struct support::RecordTraits<tarn2::config::AnalysisConfig> {
  using R = tarn2::config::AnalysisConfig;
  static constexpr std::string_view name = "AnalysisConfig";
  static inline const auto fields = std::make_tuple(
      defaulted("anomalyDetectionEnabled", &R::anomaly_detection_enabled, false), required("items", &R::items),
      required("detection", &R::detection), required("thresholds", &R::thresholds));
};

// The key is required although the root gives the section a fallback: a file with no "database" at
// all loads, while one with an empty "database" object is refused.
template <>
struct support::RecordTraits<tarn2::config::DatabaseConfig> {
  using R = tarn2::config::DatabaseConfig;
  static constexpr std::string_view name = "DatabaseConfig";
  static inline const auto fields = std::make_tuple(required("retentionDays", &R::retention_days));
};

// ---- "playback", "ui" ---------------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::PlaybackConfig> {
  using R = tarn2::config::PlaybackConfig;
  static constexpr std::string_view name = "PlaybackConfig";
  // The shortest valid array has four elements, since deviceId is optional and needs its place,
  // where null means none. Everything after it may be cut off: such an array gets spaceKeyMode
  // "alwaysPlay", an interval of 100 ms, autoPlayTrigger "select" and a silence threshold of -40
  // dB. An object may also leave out deviceId.
  static inline const auto fields = std::make_tuple(
      required("loop", &R::loop), required("autoPlay", &R::auto_play), required("volume", &R::volume),
      optional("deviceId", &R::device_id), defaulted("repeatEnabled", &R::repeat_enabled, false),
      defaulted("continuousPlay", &R::continuous_play, false), defaulted("rangePlay", &R::range_play, false),
      defaulted("keepPosition", &R::keep_position, false), defaulted("spaceKeyMode", &R::space_key_mode, "alwaysPlay"),
      defaulted("continuousIntervalMs", &R::continuous_interval_ms, 100u),
      defaulted("advancedExpanded", &R::advanced_expanded, false),
      defaulted("autoPlayTrigger", &R::auto_play_trigger, "select"),
      defaulted("skipSilenceEnabled", &R::skip_silence_enabled, false),
      defaulted("skipSilenceThresholdDb", &R::skip_silence_threshold_db, -40.0),
      defaulted("skipSilenceMinDuration", &R::skip_silence_min_duration, 0.5));
};

// A size is complete or refused: width and height without sidebarWidth fail the read instead of
// getting a built-in value.
template <>
struct support::RecordTraits<tarn2::config::ViewStyleEditorSize> {
  using R = tarn2::config::ViewStyleEditorSize;
  static constexpr std::string_view name = "ViewStyleEditorSize";
  static inline const auto fields = std::make_tuple(required("width", &R::width), required("height", &R::height),
                                                    required("sidebarWidth", &R::sidebar_width));
};

// The first six fields are required and the last four may be missing. An array can drop them only
// from the end: one with seven elements sets viewStyleBarVisible and leaves the other three to
// their fallbacks. The ids in columnOrder arrive here as stored, and migrate_config renames the
// old one afterwards.
template <>
struct support::RecordTraits<tarn2::config::UiConfig> {
  using R = tarn2::config::UiConfig;
  static constexpr std::string_view name = "UiConfig";
  static inline const auto fields = std::make_tuple(
      required("detailPanelVisible", &R::detail_panel_visible),
      required("detailPanelCollapsed", &R::detail_panel_collapsed), required("columnOrder", &R::column_order),
      required("columnWidths", &R::column_widths), required("columnVisibility", &R::column_visibility),
      required("gridSeparatorWidth", &R::grid_separator_width),
      // A stored layout from before the bar could be hidden shows it.
      defaulted("viewStyleBarVisible", &R::view_style_bar_visible, true),
      defaulted("viewStyleEditor", &R::view_style_editor),
      defaulted("viewStyleSelectWidth", &R::view_style_select_width), defaulted("waveformHeight", &R::waveform_height));
};

// ---- "anomalyHighlight" -------------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::AnomalyTypeConfig> {
  using R = tarn2::config::AnomalyTypeConfig;
  static constexpr std::string_view name = "AnomalyTypeConfig";
  // A type that is switched off still needs its color; leaving it out fails the read.
  static inline const auto fields = std::make_tuple(required("enabled", &R::enabled), required("color", &R::color));
};

// Silence has separate start and end entries here, unlike the single "silence" of
// DetectionItemsConfig. The "abruptEnd" alias is repeated because aliases belong to one field of
// one record: without it here, an older file would be refused even though the detection items
// still accept the old key.
template <>
struct support::RecordTraits<tarn2::config::AnomalyTypesConfig> {
  using R = tarn2::config::AnomalyTypesConfig;
  static constexpr std::string_view name = "AnomalyTypesConfig";
  static inline const auto fields = std::make_tuple(
      required("clip", &R::clip), required("distortion", &R::distortion),
      required("nonZeroCross", &R::non_zero_cross).with_alias("abruptEnd"), required("silenceStart", &R::silence_start),
      required("silenceEnd", &R::silence_end), required("channelMismatch", &R::channel_mismatch));
};

// Both keys are required, and so is the section at the root, so no part of the highlighting falls
// back to a built-in value when it is missing.
template <>
struct support::RecordTraits<tarn2::config::AnomalyHighlightConfig> {
  using R = tarn2::config::AnomalyHighlightConfig;
  static constexpr std::string_view name = "AnomalyHighlightConfig";
  static inline const auto fields = std::make_tuple(required("enabled", &R::enabled), required("types", &R::types));
};

// ---- "viewStyle" --------------------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::HighlightStyleConfig> {
  using R = tarn2::config::HighlightStyleConfig;
  static constexpr std::string_view name = "HighlightStyleConfig";
  // These are optional, not defaulted, which matters in the array form. An empty object reads as
  // no colors, but an empty array is refused; the array that says the same is [null, null].
  static inline const auto fields = std::make_tuple(optional("backgroundColor", &R::background_color),
                                                    optional("textColor", &R::text_color));
};

// The JSON key "operator" is a reserved word in C++, hence the member's different name. An array
// needs its first four elements, and the three highlight fields may be cut off.
template <>
struct support::RecordTraits<tarn2::config::ViewStyleConditionConfig> {
  using R = tarn2::config::ViewStyleConditionConfig;
  static constexpr std::string_view name = "ViewStyleConditionConfig";
  static inline const auto fields = std::make_tuple(
      required("id", &R::id), required("field", &R::field), required("operator", &R::op), required("value", &R::value),
      defaulted("highlight", &R::highlight, false), defaulted("highlightTarget", &R::highlight_target),
      defaulted("highlightStyle", &R::highlight_style));
};

// Defaulted fields stand before required ones here. An object may leave out displayMode,
// displayType, matchMode and rowHighlightStyle, but an array must reach its tenth element,
// updatedAt, and so has to carry all of them.
template <>
struct support::RecordTraits<tarn2::config::ViewStylePresetConfig> {
  using R = tarn2::config::ViewStylePresetConfig;
  static constexpr std::string_view name = "ViewStylePresetConfig";
  static inline const auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("conditions", &R::conditions),
      defaulted("displayMode", &R::display_mode), defaulted("displayType", &R::display_type),
      defaulted("matchMode", &R::match_mode), defaulted("rowHighlightStyle", &R::row_highlight_style),
      required("isFavorite", &R::is_favorite), required("createdAt", &R::created_at),
      required("updatedAt", &R::updated_at));
};

// Close to the preset but without displayMode, isFavorite and createdAt, so array positions
// differ: updatedAt is the seventh element here and the tenth there. A stored preset array cannot
// be read as a template.
template <>
struct support::RecordTraits<tarn2::config::ViewStyleTemplateConfig> {
  using R = tarn2::config::ViewStyleTemplateConfig;
  static constexpr std::string_view name = "ViewStyleTemplateConfig";
  static inline const auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("conditions", &R::conditions),
      defaulted("displayType", &R::display_type), defaulted("matchMode", &R::match_mode),
      defaulted("rowHighlightStyle", &R::row_highlight_style), required("updatedAt", &R::updated_at));
};

// An array needs two elements, presets and selectedPresetId, the second of which may be null. A
// section without "initialized" reads as not initialized.
template <>
struct support::RecordTraits<tarn2::config::ViewStyleConfig> {
  using R = tarn2::config::ViewStyleConfig;
  static constexpr std::string_view name = "ViewStyleConfig";
  static inline const auto fields = std::make_tuple(
      required("presets", &R::presets), optional("selectedPresetId", &R::selected_preset_id),
      defaulted("searchText", &R::search_text), defaulted("userTemplates", &R::user_templates),
      defaulted("initialized", &R::initialized, false));
};

// ---- "gainMode", recent lists ---------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::GainModeConfig> {
  using R = tarn2::config::GainModeConfig;
  static constexpr std::string_view name = "GainModeConfig";
  // A section that is present must have targetLufs and lufsColoringEnabled. Each of the other
  // fields falls back by itself, without regard to its neighbours: an object giving only -20 as
  // lufsRangeMin besides the two required keys reads with a range of -20 to -6, a normalizeTarget
  // of -2 and gain steps of 0.1 and 0.01.
  static inline const auto fields = std::make_tuple(
      required("targetLufs", &R::target_lufs), required("lufsColoringEnabled", &R::lufs_coloring_enabled),
      defaulted("lufsColorLightness", &R::lufs_color_lightness, 40u),
      defaulted("normalizeTarget", &R::normalize_target, -2.0), defaulted("gainStepNormal", &R::gain_step_normal, 0.1),
      defaulted("gainStepFine", &R::gain_step_fine, 0.01),
      defaulted("lufsChannelCorrection", &R::lufs_channel_correction, false),
      defaulted("useTruePeak", &R::use_true_peak, true), defaulted("lufsRangeMin", &R::lufs_range_min, -14.0),
      defaulted("lufsRangeMax", &R::lufs_range_max, -6.0));
};

// An entry without a name is refused; none is derived from its path.
template <>
struct support::RecordTraits<tarn2::config::RecentEntry> {
  using R = tarn2::config::RecentEntry;
  static constexpr std::string_view name = "RecentEntry";
  static inline const auto fields = std::make_tuple(required("path", &R::path), required("name", &R::name));
};

// With its single field defaulted, both an empty object and an empty array are accepted.
template <>
struct support::RecordTraits<tarn2::config::RecentFilesConfig> {
  using R = tarn2::config::RecentFilesConfig;
  static constexpr std::string_view name = "RecentFilesConfig";
  static inline const auto fields = std::make_tuple(defaulted("items", &R::items));
};

// Kept as a record of its own, though its table equals that of RecentFilesConfig, because a
// specialisation serves exactly one type.
template <>
struct support::RecordTraits<tarn2::config::RecentReferencesConfig> {
  using R = tarn2::config::RecentReferencesConfig;
  static constexpr std::string_view name = "RecentReferencesConfig";
  static inline const auto fields = std::make_tuple(defaulted("items", &R::items));
};

// ---- "exportSettings" ---------------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::ExportFormatSettingsConfig> {
  using R = tarn2::config::ExportFormatSettingsConfig;
  static constexpr std::string_view name = "ExportFormatSettingsConfig";
  // Every field may be missing, so an empty object is valid and reads with format "original". A
  // stored array may stop after any element.
  static inline const auto fields = std::make_tuple(
      defaulted("format", &R::format, "original"), defaulted("channels", &R::channels),
      defaulted("bitDepth", &R::bit_depth), defaulted("bitRate", &R::bit_rate),
      defaulted("sampleRate", &R::sample_rate));
};

// An absent flag reads as false, so a file has to name what it turns on: an object with only
// "tags" set to true leaves the other four off.
template <>
struct support::RecordTraits<tarn2::config::MetadataStripConfig> {
  using R = tarn2::config::MetadataStripConfig;
  static constexpr std::string_view name = "MetadataStripConfig";
  static inline const auto fields = std::make_tuple(
      defaulted("ixml", &R::ixml, false), defaulted("bwf", &R::bwf, false), defaulted("tags", &R::tags, false),
      defaulted("markers", &R::markers, false), defaulted("other", &R::other, false));
};

// All four may be missing; metadataStrip is a nested record whose own flags fall back one by one
// in the same way.
template <>
struct support::RecordTraits<tarn2::config::ExportAdvancedOptionsConfig> {
  using R = tarn2::config::ExportAdvancedOptionsConfig;
  static constexpr std::string_view name = "ExportAdvancedOptionsConfig";
  static inline const auto fields = std::make_tuple(
      defaulted("preserveHierarchy", &R::preserve_hierarchy, false), defaulted("filenamePrefix", &R::filename_prefix),
      defaulted("filenameSuffix", &R::filename_suffix), defaulted("metadataStrip", &R::metadata_strip));
};

// Fallbacks come from two places. A file without "exportSettings" takes
// ExportSettingsConfig::defaults() at the root, while a section that lacks single keys takes the
// values named here, such as "rename" for conflictPolicy. Changing what a fresh tree holds
// therefore does not change how an incomplete section is read.
template <>
struct support::RecordTraits<tarn2::config::ExportSettingsConfig> {
  using R = tarn2::config::ExportSettingsConfig;
  static constexpr std::string_view name = "ExportSettingsConfig";
  static inline const auto fields = std::make_tuple(
      defaulted("outputDir", &R::output_dir), defaulted("conflictPolicy", &R::conflict_policy, "rename"),
      defaulted("formatSettings", &R::format_settings, tarn2::config::ExportFormatSettingsConfig{}),
      defaulted("exportChangedOnly", &R::export_changed_only, false),
      defaulted("advancedOptions", &R::advanced_options, tarn2::config::ExportAdvancedOptionsConfig{}),
      defaulted("advancedOptionsExpanded", &R::advanced_options_expanded, false));
};

// ---- "shortcuts" --------------------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::KeyBindingConfig> {
  using R = tarn2::config::KeyBindingConfig;
  static constexpr std::string_view name = "KeyBindingConfig";
  // The modifiers are required, so a binding that omits "alt" is refused, not taken as one without
  // Alt.
  static inline const auto fields = std::make_tuple(required("code", &R::code), required("ctrlOrCmd", &R::ctrl_or_cmd),
                                                    required("shift", &R::shift), required("alt", &R::alt));
};

// An empty section is accepted, but each binding inside it must still be complete.
template <>
struct support::RecordTraits<tarn2::config::ShortcutsConfig> {
  using R = tarn2::config::ShortcutsConfig;
  static constexpr std::string_view name = "ShortcutsConfig";
  static inline const auto fields = std::make_tuple(defaulted("customBindings", &R::custom_bindings));
};

// ---- the root -----------------------------------------------------------------

template <>
struct support::RecordTraits<tarn2::config::AppConfig> {
  using R = tarn2::config::AppConfig;
  // Five keys are required: schemaVersion, analysis, playback, ui and anomalyHighlight. The last
  // of them is the sixth element of the array form, so a shorter array is refused and general
  // cannot be left out there. This table is applied before load_config compares versions: a file
  // without schemaVersion is a parse error, and a newer file that no longer has one of the five is
  // reported the same way, not as an unknown version.
  static constexpr std::string_view name = "AppConfig";
  // A missing section takes the same value that a fresh tree holds, so a
  // missing section and a section reset to defaults cannot be told apart.
  static inline const auto fields = std::make_tuple(
      required("schemaVersion", &R::schema_version),
      defaulted("general", &R::general, tarn2::config::GeneralConfig::defaults()), required("analysis", &R::analysis),
      required("playback", &R::playback), required("ui", &R::ui), required("anomalyHighlight", &R::anomaly_highlight),
      defaulted("database", &R::database, tarn2::config::DatabaseConfig{}),
      defaulted("viewStyle", &R::view_style, tarn2::config::ViewStyleConfig{}),
      defaulted("gainMode", &R::gain_mode, tarn2::config::GainModeConfig{}),
      defaulted("recentFiles", &R::recent_files, tarn2::config::RecentFilesConfig{}),
      defaulted("recentReferences", &R::recent_references, tarn2::config::RecentReferencesConfig{}),
      defaulted("exportSettings", &R::export_settings, tarn2::config::ExportSettingsConfig::defaults()),
      defaulted("shortcuts", &R::shortcuts, tarn2::config::ShortcutsConfig{}));
};
