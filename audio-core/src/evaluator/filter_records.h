#pragma once
// The records of the filter commands: a view style as the page sends it
// (FilterPreset with its conditions, values and highlight styles), the values
// of one file (FileEvalData), and the answers (FilterResult, FileFilterResult).
// The back end only reads the first group and only writes the second; their
// JSON forms are fixed by the field tables and codecs declared here.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/json_codec.h"

namespace audio_core::evaluator {

enum class MatchMode { All, Any };
enum class DisplayType { HighlightOnly, ShowMatched };
enum class HighlightTarget { Row, Cell };
enum class FilterOperator {
  Equal,
  NotEqual,
  LessThan,
  GreaterThan,
  LessOrEqual,
  GreaterOrEqual,
  Between,
  Contains,
  StartsWith,
  EndsWith,
  Matches,
  In,
  NotIn,
};

// A pair of CSS colours, passed through untouched.
struct HighlightStyle {
  std::optional<std::string> background_color;
  std::optional<std::string> text_color;
  bool operator==(const HighlightStyle&) const = default;
};

// The variants of FilterValue (defined outside it so that they are complete
// where the variant needs them).
namespace filter_value {
struct Number {
  double value = 0.0;
};
struct String {
  std::string value;
};
struct Boolean {
  bool value = false;
};
struct NumberList {
  std::vector<double> value;
};
struct StringList {
  std::vector<std::string> value;
};
struct NumberRange {
  double min = 0.0;
  double max = 0.0;
};
struct Date {
  int64_t value = 0;  // milliseconds since 1970-01-01 00:00 UTC
};
struct DateRange {
  int64_t min = 0;
  int64_t max = 0;
};
struct RelativeDays {
  int64_t value = 0;  // days before now
};
}  // namespace filter_value

// The value of a condition, tagged by "type" in JSON.
struct FilterValue {
  using Number = filter_value::Number;
  using String = filter_value::String;
  using Boolean = filter_value::Boolean;
  using NumberList = filter_value::NumberList;
  using StringList = filter_value::StringList;
  using NumberRange = filter_value::NumberRange;
  using Date = filter_value::Date;
  using DateRange = filter_value::DateRange;
  using RelativeDays = filter_value::RelativeDays;
  using Variant =
      std::variant<Number, String, Boolean, NumberList, StringList, NumberRange, Date, DateRange, RelativeDays>;

  Variant v;
};

struct FilterCondition {
  std::string id;
  std::string field;
  FilterOperator op = FilterOperator::Equal;
  FilterValue value;
  bool highlight = false;
  HighlightTarget highlight_target = HighlightTarget::Row;
  std::optional<HighlightStyle> highlight_style;
};

struct FilterPreset {
  std::string id;
  std::string name;
  std::vector<FilterCondition> conditions;
  DisplayType display_type = DisplayType::HighlightOnly;
  MatchMode match_mode = MatchMode::All;
  std::optional<HighlightStyle> row_highlight_style;
  bool is_favorite = false;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// The values of one file as the list shows them.
struct FileEvalData {
  std::string name;
  std::optional<double> duration;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> bit_depth;
  std::optional<uint32_t> bit_rate;
  std::optional<uint16_t> channels;
  uint64_t size = 0;  // KB
  int64_t last_modified = 0;
  std::optional<std::string> file_type;
  std::optional<std::string> encoding;
  bool has_loop = false;
  std::optional<double> lufs;
  std::optional<double> true_peak;
  std::optional<double> sample_peak;
  double gain = 0.0;
  bool has_clip = false;
  bool has_distortion = false;
  bool has_non_zero_cross = false;
  bool has_silence = false;
  bool has_channel_mismatch = false;
};

// A file of a list: [id, FileEvalData] in JSON.
struct FileEntry {
  std::string id;
  FileEvalData data;
};

struct ConditionResult {
  std::string condition_id;
  std::string field;
  bool matched = false;
  std::optional<HighlightTarget> highlight_target;  // only on a match
  std::optional<HighlightStyle> highlight_style;    // only on a match with a style
};

struct FilterResult {
  bool matched = false;
  std::vector<ConditionResult> condition_results;
};

struct CellHighlight {
  std::optional<std::string> bg;
  std::optional<std::string> text;
  bool operator==(const CellHighlight&) const = default;
};

struct FileFilterResult {
  bool visible = true;
  std::optional<std::string> row_highlight_bg;
  std::optional<std::string> row_highlight_text;
  std::map<std::string, CellHighlight> cell_highlights;
};

// Names of the enumerations' values, in their JSON spelling.
std::string_view to_json_name(MatchMode v);
std::string_view to_json_name(DisplayType v);
std::string_view to_json_name(HighlightTarget v);
std::string_view to_json_name(FilterOperator v);

// Reads the list of files at the reader (a command's argument) a stride at a
// time and hands each stride to `use(stride, its files)` as soon as it is read,
// so that a long list is never held whole: on several cores, strides in any
// order, when the check noted the list's layout and it is long; otherwise the
// whole list at once as stride 0. `prepare(strides)` comes first. The faults
// are those of reading the list in order.
support::Status read_file_strides(support::JsonTextReader& rd, const std::function<void(size_t strides)>& prepare,
                                  const std::function<void(size_t stride, std::span<FileEntry> files)>& use);

}  // namespace audio_core::evaluator

#include "evaluator/filter_codecs.h"
