#include "evaluator/file_list_filter.h"

#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "evaluator/name_search.h"

namespace audio_core::evaluator {

namespace {

// Appends or replaces by id, keeping the first place of an id.
template <class R>
class ById {
 public:
  explicit ById(size_t expected) {
    items_.reserve(expected);
    index_.reserve(expected);
  }
  void put(const std::string& id, R value) {
    const auto [it, inserted] = index_.try_emplace(id, items_.size());
    if (inserted) {
      items_.emplace_back(id, std::move(value));
    } else {
      items_[it->second].second = std::move(value);
    }
  }
  std::vector<std::pair<std::string, R>> take() { return std::move(items_); }

 private:
  std::vector<std::pair<std::string, R>> items_;
  std::unordered_map<std::string, size_t> index_;
};

template <class R>
void write_keyed(support::JsonOut& o, const std::vector<std::pair<std::string, R>>& items) {
  o.begin_object();
  for (const auto& [id, value] : items) {
    o.key(id);
    support::Codec<R>::write(o, value);
  }
  o.end_object();
}

}  // namespace

FileFilterResult filter_file(const FileEvalData& data, const FilterPreset* preset, std::string_view search_text,
                             const Clock& now) {
  FileFilterResult out;
  if (!matches_search_text(data.name, search_text)) {
    out.visible = false;
    return out;
  }
  out.visible = true;
  if (preset == nullptr || preset->conditions.empty()) return out;

  // The conditions are judged one by one as evaluate_preset judges them, without
  // building its per-condition record: a file allocates only for the cells it colours.
  bool any_matched = false;
  bool every_matched = true;
  for (const auto& c : preset->conditions) {
    if (!condition_matches(c, data, now)) {
      every_matched = false;
      continue;
    }
    any_matched = true;
    // The first matched condition of a field decides its cell, colours or not.
    if (out.cell_highlights.contains(c.field)) continue;
    CellHighlight cell;
    if (c.highlight_style) {
      cell.bg = c.highlight_style->background_color;
      cell.text = c.highlight_style->text_color;
    }
    out.cell_highlights.emplace(c.field, std::move(cell));
  }
  const bool matched = preset->match_mode == MatchMode::Any ? any_matched : every_matched;
  if (preset->display_type == DisplayType::ShowMatched) out.visible = matched;
  // The row takes its colours from the view style whenever any condition
  // matched, whatever the match mode made of the whole.
  if (any_matched && preset->row_highlight_style) {
    out.row_highlight_bg = preset->row_highlight_style->background_color;
    out.row_highlight_text = preset->row_highlight_style->text_color;
  }
  return out;
}

FileFilterResults filter_file_list(const std::vector<FileEntry>& files, const FilterPreset* preset,
                                   std::string_view search_text, const Clock& now) {
  // The ids are settled first: each distinct id keeps the place of its first file
  // and shows the result of its last, so each is judged once.
  FileFilterResults results;
  std::vector<size_t> judged_file;  // per result: the file it shows
  results.reserve(files.size());
  judged_file.reserve(files.size());
  {
    std::unordered_map<std::string_view, size_t> place;
    place.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const auto [it, inserted] = place.try_emplace(files[i].id, results.size());
      if (inserted) {
        results.emplace_back(files[i].id, FileFilterResult{});
        judged_file.push_back(i);
      } else {
        judged_file[it->second] = i;
      }
    }
  }
  // Each file is judged on its own (the pattern caches are per thread), so a long
  // list is shared out among the cores, with the same answer as one core.
  auto judge = [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r)
      results[r].second = filter_file(files[judged_file[r]].data, preset, search_text, now);
  };
  if (results.size() < kParallelFilterFrom) {
    judge(0, results.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, results.size(), 512),
                      [&](const tbb::blocked_range<size_t>& r) { judge(r.begin(), r.end()); });
  }
  return results;
}

FilterResults evaluate_filter_batch(const std::vector<FileEntry>& files, const FilterPreset& preset, const Clock& now) {
  ById<FilterResult> results(files.size());
  for (const auto& f : files) results.put(f.id, evaluate_preset(preset, f.data, now));
  return results.take();
}

std::string write_file_filter_results(const FileFilterResults& results) {
  support::JsonOut o(false);
  write_keyed(o, results);
  return o.take();
}

std::string write_filter_batch_reply(const FilterResults& results) {
  support::JsonOut o(false);
  o.begin_object();
  o.key("results");
  write_keyed(o, results);
  o.end_object();
  return o.take();
}

}  // namespace audio_core::evaluator
