#pragma once
// What the file list shows for each file under a view style and a search
// text: visibility, row colours and cell colours. The cheap name search runs
// first; a file that fails it is not evaluated, and a view style without
// conditions skips evaluation altogether.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluator/eval.h"
#include "evaluator/filter_records.h"

namespace audio_core::evaluator {

// Lists at least this long are judged on several cores.
inline constexpr size_t kParallelFilterFrom = 4096;

FileFilterResult filter_file(const FileEvalData& data, const FilterPreset* preset, std::string_view search_text,
                             const Clock& now);

// One result per distinct id; a later file with the same id replaces the
// earlier one's result (kept at the earlier one's place).
using FileFilterResults = std::vector<std::pair<std::string, FileFilterResult>>;
FileFilterResults filter_file_list(const std::vector<FileEntry>& files, const FilterPreset* preset,
                                   std::string_view search_text, const Clock& now);
// The same answer written straight as its reply text (write_file_filter_results
// of filter_file_list), without holding every file's result as a record.
std::string filter_file_list_reply(const std::vector<FileEntry>& files, const FilterPreset* preset,
                                   std::string_view search_text, const Clock& now);
// The same reply for the list of files at the reader (a command's argument),
// each stride of files judged and written as soon as it is read, so that the
// list is never held whole; a fault in the list is the one reading it gives.
support::Result<std::string> filter_file_list_reply(support::JsonTextReader& files, const FilterPreset* preset,
                                                    std::string_view search_text, const Clock& now);

// Id → FilterResult, with the same rule for repeated ids.
using FilterResults = std::vector<std::pair<std::string, FilterResult>>;
FilterResults evaluate_filter_batch(const std::vector<FileEntry>& files, const FilterPreset& preset, const Clock& now);

// Compact JSON objects keyed by id: the replies of the list commands.
std::string write_file_filter_results(const FileFilterResults& results);
// {"results":{id: FilterResult, ...}}
std::string write_filter_batch_reply(const FilterResults& results);

}  // namespace audio_core::evaluator
