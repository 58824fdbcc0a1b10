/*
 * Applies a filter preset and a name search to files described by the page and answers with JSON.
 * The commands differ mainly in how they take their files: filter_file_list judges them while the
 * argument is being parsed, evaluate_filter_batch decodes the whole list first, and
 * evaluate_filter takes one file. The three that evaluate a preset use the clock from wall_clock,
 * while filter_matches_search only compares two strings.
 */
#include "commands/filter.h"

#include <string>
#include <vector>

#include "commands/args.h"
#include "evaluator/eval.h"
#include "evaluator/file_list_filter.h"
#include "evaluator/filter_records.h"
#include "evaluator/name_search.h"

namespace tarn2::commands {

namespace ev = audio_core::evaluator;

namespace {

// Built on the first call and then shared; a static local is initialised once even if several
// threads arrive together.
const ev::Clock& wall_clock() {
  static const ev::Clock clock = &ev::system_now_ms;
  return clock;
}

}  // namespace

void filter_file_list(AppContext&, const CommandCall& call, Reply& reply) {
  const Args args(call);
  // Both are read ahead of the files because judging the first file already needs them. Their
  // errors are held back until the files have been looked at.
  auto preset = args.optional<ev::FilterPreset>("preset");
  auto search_text = args.required<std::string>("searchText");
  if (!preset || !search_text) {
    // The files are refused first when they too are at fault, as they come first.
    if (auto files = args.required<std::vector<ev::FileEntry>>("files"); !files) return reply.err(files.error());
    // With both at fault, the preset's error is the one answered.
    return reply.err(!preset ? preset.error() : search_text.error());
  }
  // Each stride of files is judged and written as soon as it is read: a long
  // list is never held whole, and reading, judging and writing share the cores.
  const ev::FilterPreset* p = preset->has_value() ? &**preset : nullptr;
  std::string text;
  auto files = args.required_read("files", [&](support::JsonTextReader& rd) -> support::Status {
    // Consumes the list from the reader and returns the finished reply. `text` is filled only on
    // success, so a failure part way leaves no partial answer.
    auto written = ev::filter_file_list_reply(rd, p, *search_text, wall_clock());
    if (!written) return support::fail(written.error());
    text = std::move(*written);
    return {};
  });
  if (!files) return reply.err(files.error());
  reply.ok(std::move(text));
}

void evaluate_filter(AppContext&, const CommandCall& call, Reply& reply) {
  const Args args(call);
  auto data = args.required<ev::FileEvalData>("data");
  if (!data) return reply.err(data.error());
  auto preset = args.required<ev::FilterPreset>("preset");
  if (!preset) return reply.err(preset.error());
  reply.ok(support::write_compact(ev::evaluate_preset(*preset, *data, wall_clock())));
}

void evaluate_filter_batch(AppContext&, const CommandCall& call, Reply& reply) {
  const Args args(call);
  // Decoded before the preset, so an error in the files is the one answered when both are wrong.
  auto files = args.required<std::vector<ev::FileEntry>>("files");
  if (!files) return reply.err(files.error());
  auto preset = args.required<ev::FilterPreset>("preset");
  if (!preset) return reply.err(preset.error());
  reply.ok(ev::write_filter_batch_reply(ev::evaluate_filter_batch(*files, *preset, wall_clock())));
}

void filter_matches_search(AppContext&, const CommandCall& call, Reply& reply) {
  const Args args(call);
  auto name = args.required<std::string>("name");
  if (!name) return reply.err(name.error());
  auto search_text = args.required<std::string>("searchText");
  if (!search_text) return reply.err(search_text.error());
  reply.ok(ev::matches_search_text(*name, *search_text) ? "true" : "false");
}

}  // namespace tarn2::commands
