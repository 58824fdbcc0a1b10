#pragma once
// The six JSON forms of every settings record, under one name per record and
// direction, all driven by the field tables of settings_fields.h:
//
//   read_<stem>_from_text       a whole JSON document; errors carry " at line L column C"
//   read_<stem>_from_value_ref  a value tree the caller keeps (set_config's argument)
//   read_<stem>_from_value      a value tree handed over (set_config_section)
//   write_<stem>_pretty         indented text ("config.json")
//   write_<stem>_compact        compact text (command replies)
//   write_<stem>_to_value       a value tree, every object's members sorted by key
//   <stem>_field_index          field number of a key (aliases included), or the
//                               field count for a key that is no field
//
// Inside a parent record the same rules apply through support::Codec<R>.
#include <cstddef>
#include <string>
#include <string_view>

#include "config/settings_fields.h"
#include "support/json_codec.h"

namespace tarn2::config {

#define TARN2_SETTINGS_JSON_FORMS(stem, R)                                                                  \
  inline support::Result<R> read_##stem##_from_text(std::string_view text) {                                \
    return support::read_from_text<R>(text);                                                                \
  }                                                                                                         \
  inline support::Result<R> read_##stem##_from_value_ref(const support::Json& value) {                      \
    return support::read_from_value<R>(value);                                                              \
  }                                                                                                         \
  inline support::Result<R> read_##stem##_from_value(support::Json value) {                                 \
    return support::read_from_value<R>(value);                                                              \
  }                                                                                                         \
  inline std::string write_##stem##_pretty(const R& record) { return support::write_pretty(record); }       \
  inline std::string write_##stem##_compact(const R& record) { return support::write_compact(record); }     \
  inline support::Json write_##stem##_to_value(const R& record) { return support::write_to_value(record); } \
  inline size_t stem##_field_index(std::string_view key) { return support::field_index<R>(key); }

TARN2_SETTINGS_JSON_FORMS(app_config, AppConfig)
TARN2_SETTINGS_JSON_FORMS(general_config, GeneralConfig)
TARN2_SETTINGS_JSON_FORMS(analysis_config, AnalysisConfig)
TARN2_SETTINGS_JSON_FORMS(level_items_config, LevelItemsConfig)
TARN2_SETTINGS_JSON_FORMS(detection_items_config, DetectionItemsConfig)
TARN2_SETTINGS_JSON_FORMS(detection_thresholds_config, DetectionThresholdsConfig)
TARN2_SETTINGS_JSON_FORMS(database_config, DatabaseConfig)
TARN2_SETTINGS_JSON_FORMS(playback_config, PlaybackConfig)
TARN2_SETTINGS_JSON_FORMS(ui_config, UiConfig)
TARN2_SETTINGS_JSON_FORMS(view_style_editor_size, ViewStyleEditorSize)
TARN2_SETTINGS_JSON_FORMS(anomaly_highlight_config, AnomalyHighlightConfig)
TARN2_SETTINGS_JSON_FORMS(anomaly_types_config, AnomalyTypesConfig)
TARN2_SETTINGS_JSON_FORMS(anomaly_type_config, AnomalyTypeConfig)
TARN2_SETTINGS_JSON_FORMS(gain_mode_config, GainModeConfig)
TARN2_SETTINGS_JSON_FORMS(recent_files_config, RecentFilesConfig)
TARN2_SETTINGS_JSON_FORMS(recent_references_config, RecentReferencesConfig)
TARN2_SETTINGS_JSON_FORMS(recent_entry, RecentEntry)
TARN2_SETTINGS_JSON_FORMS(shortcuts_config, ShortcutsConfig)
TARN2_SETTINGS_JSON_FORMS(key_binding_config, KeyBindingConfig)
TARN2_SETTINGS_JSON_FORMS(view_style_config, ViewStyleConfig)
TARN2_SETTINGS_JSON_FORMS(view_style_preset_config, ViewStylePresetConfig)
TARN2_SETTINGS_JSON_FORMS(view_style_template_config, ViewStyleTemplateConfig)
TARN2_SETTINGS_JSON_FORMS(view_style_condition_config, ViewStyleConditionConfig)
TARN2_SETTINGS_JSON_FORMS(highlight_style_config, HighlightStyleConfig)
TARN2_SETTINGS_JSON_FORMS(export_settings_config, ExportSettingsConfig)
TARN2_SETTINGS_JSON_FORMS(export_format_settings_config, ExportFormatSettingsConfig)
TARN2_SETTINGS_JSON_FORMS(export_advanced_options_config, ExportAdvancedOptionsConfig)
TARN2_SETTINGS_JSON_FORMS(metadata_strip_config, MetadataStripConfig)

#undef TARN2_SETTINGS_JSON_FORMS

}  // namespace tarn2::config
