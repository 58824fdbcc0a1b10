/*
 * Serves the commands that work with the analysis cache: analysing through it, looking up many
 * files at once, reading its ids and statistics, and clearing it. Each command reads its arguments
 * before it asks for the shared DbState, so bad arguments are refused first. A missing DbState is
 * an error everywhere except in verify_and_fetch_batch, which can still compare files with the
 * disk. Large batches do their disk checks or JSON writing in parallel, while results go into
 * slots by index, so replies keep the order of the request.
 */
#include "commands/database.h"

#include <sys/stat.h>

#include <algorithm>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "analysis/request.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "database/analyze_cached.h"
#include "database/db_state.h"
#include "database/queries.h"
#include "database/types.h"

namespace tarn2::commands {

namespace {

namespace analysis = audio_core::analysis;
using database::DbState;

constexpr std::string_view kDbStateKey = "dbState";

// The cache's own failures (SQLite's messages, a lock that failed) reach the
// page as the plain sentence, without an error key.
AppError cache_error(std::string text) { return AppError::text(std::move(text)); }

template <class T>
std::string compact(const T& value) {
  return support::write_compact(value);
}

// The fields are passed by position, so this order has to follow the members of MetadataSummary.
audio_core::parser::MetadataSummary summary_of(const audio_core::parser::AudioMetadata& m) {
  return {m.title, m.artist, m.comment, m.copyright, m.software, m.creation_date, m.genre};
}

// The parts of a "valid" entry, each left out when its column does not read.
void fill_valid_entry(const database::CachedColumns& columns, VerifyFetchEntry& entry) {
  if (columns.waveform_peaks) entry.waveform = database::decode_waveform_peaks(*columns.waveform_peaks);
  if (auto metadata = audio_core::parser::audio_metadata_from_json(columns.metadata))
    entry.metadata = summary_of(*metadata);
  if (columns.anomaly_info) {
    if (auto info = analysis::read_anomaly_info_json(*columns.anomaly_info)) entry.anomaly_info = std::move(*info);
  }
  if (columns.silence_info) {
    if (auto info = analysis::read_silence_info_json(*columns.silence_info)) entry.silence_info = std::move(*info);
  }
  entry.chunks = columns.chunks;
}

// The second pass for one unchanged file: its cache row, when the row was made
// for this version of the file (and, when the caller names its detection
// settings, for those settings).
std::string fetch_entry(DbState& state, const VerifyFileEntry& e, const std::optional<std::string>& hash,
                        VerifyFetchEntry& entry) {
  // Only the fetch runs inside with_connection; the stored columns are decoded afterwards, so
  // decoding does not hold up other users of the connection.
  auto stored = state.with_connection(
      [&](database::Connection& c) { return database::fetch_stored_columns(c, e.db_cache_id, e.path); });
  // A failed query and an absent row get the same answer, so one bad row does not fail the batch.
  if (!stored || !*stored) return "not_cached";
  const auto& row = **stored;
  // The row is compared with the size and time the caller expects, which the disk check has
  // already matched with the file. A row made when the file had 1000 bytes is therefore no use for
  // one that now has 1200.
  if (row.file_size != static_cast<int64_t>(e.expected_size) ||
      row.modified_at != static_cast<int64_t>(e.expected_modified_at))
    return "not_cached";
  // Without a hash from the caller, a row made under any detection settings is accepted.
  if (hash && row.detection_config_hash != *hash) return "config_changed";
  fill_valid_entry(row.columns, entry);
  return "valid";
}

std::vector<VerifyFetchEntry> verify_entries(DbState* state, const std::vector<VerifyFileEntry>& entries,
                                             bool config_changed, const std::optional<std::string>& hash) {
  // Each parallel step writes only its own element, so the vector needs no lock.
  std::vector<DiskCheck> checks(entries.size(), DiskCheck::Missing);
  tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
    checks[i] = check_file_on_disk(entries[i].path, entries[i].expected_size, entries[i].expected_modified_at);
  });
  std::vector<VerifyFetchEntry> out(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    out[i].path = entries[i].path;
    switch (checks[i]) {
      case DiskCheck::Missing: out[i].status = "missing"; break;
      case DiskCheck::Changed: out[i].status = "changed"; break;
      case DiskCheck::Unchanged:
        // The caller's flag is tested before the state, so it decides the status even when there
        // is no cache, and saves the query for every unchanged file.
        if (config_changed) {
          out[i].status = "config_changed";
        } else if (state == nullptr) {
          out[i].status = "not_cached";
        } else {
          // fetch_entry fills the data parts of out[i] and returns the status; the parts stay
          // empty unless that status is "valid".
          out[i].status = fetch_entry(*state, entries[i], hash, out[i]);
        }
        break;
    }
  }
  return out;
}

template <class T>
std::string write_list(const std::vector<T>& entries) {
  return support::write_compact(entries);
}

}  // namespace

DiskCheck check_file_on_disk(const std::string& path, uint64_t expected_size, uint64_t expected_modified_at) {
  // c_str() would end at the first NUL, and stat would then look at a different file: "a\0b" would
  // be checked as "a".
  if (path.find('\0') != std::string::npos) return DiskCheck::Missing;
  struct stat st {};
  // Any failure of stat counts as missing, including a directory that may not be searched.
  if (::stat(path.c_str(), &st) != 0) return DiskCheck::Missing;
  // Times are compared in whole seconds, so a file changed at 100.9 s matches an expected 100. A
  // time before the epoch becomes 0 instead of wrapping to a huge unsigned number.
  const uint64_t seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
  if (static_cast<uint64_t>(st.st_size) != expected_size || seconds != expected_modified_at) return DiskCheck::Changed;
  return DiskCheck::Unchanged;
}

void analyze_audio_cached(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto config = args.optional<analysis::AnalysisConfig>("analysisConfig");
  if (!config) return reply.err(config.error());
  auto detection = args.optional<analysis::DetectionConfig>("detectionConfig");
  if (!detection) return reply.err(detection.error());
  auto hint = args.optional<analysis::FileHint>("fileHint");
  if (!hint) return reply.err(hint.error());
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  if (!state) return reply.err(state.error());
  auto response = database::analyze_cached(**state, ctx.runtime(), {std::move(*path), *config, *detection, *hint});
  if (!response) return reply.err(std::move(response.error()));
  std::string out;
  analysis::write_cached_analysis_response(*response, out);
  reply.ok(std::move(out));
}

void check_cache_batch(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto files = args.required<std::vector<FileWithHint>>("files");
  if (!files) return reply.err(files.error());
  auto config = args.optional<analysis::AnalysisConfig>("analysisConfig");
  if (!config) return reply.err(config.error());
  auto detection = args.optional<analysis::DetectionConfig>("detectionConfig");
  if (!detection) return reply.err(detection.error());
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  if (!state) return reply.err(state.error());

  // The hash and flags are the same for every file, so they are computed once and only read by the
  // parallel writers.
  const std::string hash = analysis::build_detection_config_hash(*detection);
  const analysis::AnalysisFlags flags = analysis::requested_analysis_flags(*config);
  database::DbState& db = **state;

  // The rows are fetched one after another in the files' order, the connection
  // held for each fetch only, so other commands' queries can run in between.
  // Deciding on the rows and writing their entries (most of the work: hundreds
  // of waveform values a file) runs beside the fetches, a run of files at a
  // time, each run into its own text; the texts are joined in order.
  const std::vector<FileWithHint>& list = *files;
  // About sixteen runs, within limits: 10 files give runs of 4, 1600 files runs of 100, and 10000
  // files runs of 256.
  const size_t run = std::clamp<size_t>(list.size() / 16, 4, 256);
  using Fetched = tl::expected<std::optional<database::RowCopy>, std::string>;
  std::vector<Fetched> rows(list.size());
  // The division rounds up so that a short last run gets a slot: 10 files in runs of 4 need 3
  // texts. An empty list needs none, and the reply becomes "[]".
  std::vector<std::string> texts((list.size() + run - 1) / run);
  // Runs at the same time as the fetches and as other runs. It may touch only rows[begin..end) and
  // its own text, as nothing here is locked.
  auto write_run = [&](size_t begin, size_t end) {
    support::JsonOut out(false);
    for (size_t i = begin; i < end; ++i) {
      const auto& f = list[i];
      CacheCheckEntry entry{f.path, false, std::nullopt};
      // A file that cannot be looked up is simply not a hit.
      if (rows[i]) {
        auto lookup = database::decide_lookup(*rows[i], f.path, f.file_size, f.modified_at, hash, flags,
                                              database::LookupDepth::ResultOnly);
        if (lookup.usable && lookup.cached) {
          entry.hit = true;
          entry.data = analysis::CachedAnalysisResponse{true, analysis::CacheStatus::Hit,
                                                        database::to_analysis_result(std::move(*lookup.cached))};
        }
      }
      // The row is dropped as soon as its entry is written; otherwise all rows of a long list
      // would stay in memory until the reply is done.
      rows[i] = Fetched{};
      if (i > begin) out.raw(",");
      support::Codec<CacheCheckEntry>::write(out, entry);
    }
    // begin is a multiple of run, so each run has its own slot: with runs of 4, the one starting
    // at file 8 writes texts[2].
    texts[begin / run] = out.take();
  };
  // Fetched rows wait in memory until their run is written; on a huge list the
  // fetches pause (and help write) now and then, so that they never run far ahead.
  constexpr size_t kRowsAhead = 4096;
  tbb::task_group writers;
  size_t since_wait = 0;
  for (size_t begin = 0; begin < list.size(); begin += run) {
    const size_t end = std::min(list.size(), begin + run);
    // All rows of a run are stored before its writer is started, so the writer never sees one that
    // is still being filled.
    for (size_t i = begin; i < end; ++i) rows[i] = database::fetch_lookup_row(db, list[i].path);
    // begin and end are copied because the loop moves on while the task waits or runs; write_run
    // outlives the tasks and can be referenced.
    writers.run([&write_run, begin, end] { write_run(begin, end); });
    since_wait += end - begin;
    // A list long enough to get here has runs of 256, so the wait comes after every 16 runs.
    if (since_wait >= kRowsAhead) {
      writers.wait();
      since_wait = 0;
    }
  }
  // The texts are complete only after this wait, and the tasks refer to locals of this function,
  // so it must not return before them.
  writers.wait();

  // Counts two brackets and one comma per text, one comma more than is used: three texts of 100
  // bytes reserve 305 and fill 304.
  size_t size = 2;
  for (const auto& t : texts) size += t.size() + 1;
  std::string reply_text;
  reply_text.reserve(size);
  reply_text.push_back('[');
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) reply_text.push_back(',');
    reply_text += texts[i];
  }
  reply_text.push_back(']');
  reply.ok(std::move(reply_text));
}

void verify_and_fetch_batch(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto entries = args.required<std::vector<VerifyFileEntry>>("entries");
  if (!entries) return reply.err(entries.error());
  auto config_changed = args.required<bool>("configChanged");
  if (!config_changed) return reply.err(config_changed.error());
  auto detection = args.optional<analysis::DetectionConfig>("detectionConfig");
  if (!detection) return reply.err(detection.error());
  // The hash stays empty when no detection settings are given, which turns off the settings
  // comparison in fetch_entry. check_cache_batch, by contrast, builds a hash even from missing
  // settings.
  std::optional<std::string> hash;
  if (*detection) hash = analysis::build_detection_config_hash(*detection);

  // Without the cache every unchanged file is simply not cached.
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  std::shared_ptr<DbState> db = state ? *state : nullptr;
  // The task refers to locals of this function, so they must stay in place until it has ended. The
  // database pointer is copied, giving the task its own share in the state.
  auto out = ctx.runtime().run_blocking([&, db] { return verify_entries(db.get(), *entries, *config_changed, hash); });
  if (!out) return reply.err(app_error(keys::kThread, out.error()));
  reply.ok(write_list(*out));
}

void get_cache_ids_batch(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return reply.err(paths.error());
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  if (!state) return reply.err(state.error());
  auto ids = ctx.runtime().run_blocking([&, s = *state] { return database::get_cache_ids(*s, *paths); });
  if (!ids) return reply.err(app_error(keys::kThread, ids.error()));
  if (!*ids) return reply.err(cache_error(ids->error()));
  std::vector<CacheIdEntry> out;
  out.reserve(paths->size());
  // Paths and ids are matched by position, so get_cache_ids has to return one element per path, in
  // the same order.
  for (size_t i = 0; i < paths->size(); ++i) out.push_back(CacheIdEntry{(*paths)[i], (**ids)[i]});
  reply.ok(write_list(out));
}

void get_db_stats(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  if (!state) return reply.err(state.error());
  auto stats = database::get_db_stats(**state);
  if (!stats) return reply.err(cache_error(stats.error()));
  reply.ok(compact(*stats));
}

void get_db_schema_version(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  if (!state) return reply.err(state.error());
  struct stat st {};
  // With no database file to be found the answer is version 0, given without querying the
  // connection.
  if (::stat((*state)->path().c_str(), &st) != 0) return reply.ok("0");
  auto version = database::get_schema_version(**state);
  if (!version) return reply.err(cache_error(version.error()));
  reply.ok(std::to_string(*version));
}

void clear_db_cache(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto days = args.optional<uint32_t>("olderThanDays");
  if (!days) return reply.err(days.error());
  auto state = ctx.state<DbState>(kDbStateKey, call.name);
  if (!state) return reply.err(state.error());
  // Deleting and compacting a large file takes a while: off the thread that serves the window.
  auto deleted = ctx.runtime().run_blocking(
      [s = *state, d = *days] { return database::clear_cache(*s, d, database::unix_now()); });
  if (!deleted) return reply.err(app_error(keys::kThread, deleted.error()));
  if (!*deleted) return reply.err(cache_error(deleted->error()));
  reply.ok(compact(ClearCacheResult{**deleted}));
}

}  // namespace tarn2::commands
