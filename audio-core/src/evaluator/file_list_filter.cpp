#include "evaluator/file_list_filter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "evaluator/name_search.h"
#include "support/large_buffer.h"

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

namespace {

// The ids settled before judging: each distinct id keeps the place of its first
// file and shows the result of its last, so each is judged once.
struct SettledIds {
  std::vector<std::string_view> ids;  // per result, in reply order
  std::vector<size_t> judged_file;    // per result: the file it shows
};

SettledIds settle_ids(const std::vector<FileEntry>& files) {
  SettledIds s;
  s.ids.reserve(files.size());
  s.judged_file.reserve(files.size());
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto [it, inserted] = place.try_emplace(files[i].id, s.ids.size());
    if (inserted) {
      s.ids.push_back(files[i].id);
      s.judged_file.push_back(i);
    } else {
      s.judged_file[it->second] = i;
    }
  }
  return s;
}

// Each file is judged on its own (the pattern caches are per thread), so a long
// list is shared out among the cores in strides, with the same answer as one core.
constexpr size_t kFilterStride = 512;

// Calls judge_stride(index, begin, end) for every stride, the index-th being
// [index × kFilterStride, …); a short list stays on the calling thread.
template <class F>
void for_each_stride(size_t count, F&& judge_stride) {
  const size_t strides = (count + kFilterStride - 1) / kFilterStride;
  auto run = [&](size_t from, size_t to) {
    for (size_t s = from; s < to; ++s) judge_stride(s, s * kFilterStride, std::min(count, (s + 1) * kFilterStride));
  };
  if (count < kParallelFilterFrom) return run(0, strides);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, strides, 1),
                    [&](const tbb::blocked_range<size_t>& r) { run(r.begin(), r.end()); });
}

}  // namespace

FileFilterResults filter_file_list(const std::vector<FileEntry>& files, const FilterPreset* preset,
                                   std::string_view search_text, const Clock& now) {
  const SettledIds settled = settle_ids(files);
  FileFilterResults results;
  results.reserve(settled.ids.size());
  for (const auto id : settled.ids) results.emplace_back(std::string(id), FileFilterResult{});
  for_each_stride(results.size(), [&](size_t, size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r)
      results[r].second = filter_file(files[settled.judged_file[r]].data, preset, search_text, now);
  });
  return results;
}

namespace {

// The answers for a run of files, written as they are judged: the object's "{",
// then each member "id":{…} after the last, with a comma between; where each
// ends is noted. The "{" stays where the writer put it (the run is copied from
// after it), so that the run's text is never moved.
struct WrittenMembers {
  std::string text;
  std::vector<size_t> key_ends;    // one past each member's key
  std::vector<size_t> ends;        // one past each member's value
  std::vector<uint64_t> key_hashes;  // of each member's key, hashed here while the run is on its core
  size_t begin(size_t m) const { return m == 0 ? 1 : ends[m - 1] + 1; }
  // The members with their commas, as they go into the reply.
  std::string_view members() const {
    return ends.empty() ? std::string_view() : std::string_view(text).substr(1, ends.back() - 1);
  }
  std::string_view key(size_t m) const {
    return std::string_view(text).substr(begin(m), key_ends[m] - begin(m));
  }
};

WrittenMembers write_members(std::span<const FileEntry> files, const FilterPreset* preset,
                             std::string_view search_text, const Clock& now) {
  WrittenMembers out;
  out.key_ends.reserve(files.size());
  out.ends.reserve(files.size());
  out.key_hashes.reserve(files.size());
  support::JsonOut o(false);
  o.begin_object();
  for (const auto& file : files) {
    o.key(file.id);
    out.key_ends.push_back(o.text().size() - 1);  // less the colon
    support::Codec<FileFilterResult>::write(o, filter_file(file.data, preset, search_text, now));
    out.ends.push_back(o.text().size());
  }
  out.text = o.take();  // the object's "}" is never written
  for (size_t m = 0; m < out.ends.size(); ++m)
    out.key_hashes.push_back(std::hash<std::string_view>{}(out.key(m)));
  return out;
}

// The reply from the runs' members in order: each distinct id keeps the place
// of its first file and shows the answer of its last. Ids are told apart by
// their written keys, which are equal exactly when the ids are.
std::string join_members(std::vector<WrittenMembers>& runs) {
  size_t members = 0;
  size_t size = 1;  // "{", and per run its members after a comma, or the "}" after the last
  for (const auto& run : runs) {
    members += run.ends.size();
    if (!run.ends.empty()) size += run.members().size() + 1;
  }
  size = std::max<size_t>(size, 2);
  // An open-addressed table of the distinct ids' places in `shown`, each slot
  // tagged with half its key's hash so that keys are compared only on a likely
  // match: one probe array, no allocation per id, on the one thread that keeps
  // the order.
  std::vector<std::pair<uint32_t, uint32_t>> shown;  // per distinct id: run and member of its last file
  shown.reserve(members);
  const size_t slots = std::bit_ceil(std::max<size_t>(16, members * 2));
  std::vector<uint64_t> table(slots, 0);  // hash tag << 32 | (place in `shown` + 1); 0 is empty
  bool repeated = false;
  for (uint32_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    for (uint32_t m = 0; m < run.ends.size(); ++m) {
      const uint64_t hash = run.key_hashes[m];
      const uint64_t tag = hash >> 32 << 32;
      size_t slot = hash & (slots - 1);
      for (; table[slot] != 0; slot = (slot + 1) & (slots - 1)) {
        if ((table[slot] >> 32 << 32) != tag) continue;
        const auto [sr, sm] = shown[(table[slot] & 0xFFFF'FFFF) - 1];
        if (runs[sr].key(sm) == run.key(m)) break;
      }
      if (table[slot] == 0) {
        shown.emplace_back(r, m);
        table[slot] = tag | shown.size();
      } else {
        shown[(table[slot] & 0xFFFF'FFFF) - 1] = {r, m};
        repeated = true;
      }
    }
  }
  // The reply is written once, in order, into a buffer of its final size: no
  // fill before the copy, and each run let go as soon as it is in.
  std::string out;
  support::reserve_large(out, size);  // fresh memory of tens of megabytes for a long list
  out.push_back('{');
  if (!repeated) {
    for (auto& run : runs) {
      if (run.ends.empty()) continue;
      if (out.size() > 1) out.push_back(',');
      out.append(run.members());
      std::string().swap(run.text);
    }
  } else {
    for (const auto& [r, m] : shown) {
      if (out.size() > 1) out.push_back(',');
      const auto& run = runs[r];
      out.append(run.text, run.begin(m), run.ends[m] - run.begin(m));
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace

std::string filter_file_list_reply(const std::vector<FileEntry>& files, const FilterPreset* preset,
                                   std::string_view search_text, const Clock& now) {
  std::vector<WrittenMembers> runs((files.size() + kFilterStride - 1) / kFilterStride);
  for_each_stride(files.size(), [&](size_t stride, size_t begin, size_t end) {
    runs[stride] = write_members(std::span(files).subspan(begin, end - begin), preset, search_text, now);
  });
  return join_members(runs);
}

support::Result<std::string> filter_file_list_reply(support::JsonTextReader& files, const FilterPreset* preset,
                                                    std::string_view search_text, const Clock& now) {
  std::vector<WrittenMembers> runs;
  auto read = read_file_strides(
      files, [&](size_t strides) { runs.resize(strides); },
      [&](size_t stride, std::span<FileEntry> stride_files) {
        runs[stride] = write_members(stride_files, preset, search_text, now);
      });
  if (!read) return support::fail(read.error());
  return join_members(runs);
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
