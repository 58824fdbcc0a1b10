/*
 * Reads and writes the audio_file_cache table and decides whether a stored analysis still answers
 * a request. A lookup runs in two steps: the row is copied out of SQLite while the connection is
 * held, then the copy is type-checked and compared with the file's size, time, configuration hash
 * and requested measurements. Columns are addressed by number, so a select list, its name table
 * and the code reading it must change together. RowReader remembers the first bad column, and
 * callers test for it before they use what was read. SQLite exceptions raised by the statements
 * here end as error texts, logged fallbacks or, for compaction, are ignored.
 */
#include "database/queries.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <SQLiteCpp/Exception.h>

#include "database/schema.h"
#include "logging.h"
#include "support/utf8.h"

namespace tarn2::database {

namespace {

// Result columns count from 0 and parameters from 1: file_size is column 0, waveform_peaks column
// 20, and the path is parameter 1. read_lookup_row and kLookupColumns depend on this exact order.
constexpr const char* kLookupSql =
    "SELECT file_size, modified_at, detection_config_hash, file_type, sample_rate, bit_depth, channels, duration, "
    "encoding, total_samples, data_start_offset, loop_start_sample, loop_end_sample, channel_mask, chunks, bit_rate, "
    "metadata, integrated_lufs, true_peak_dbtp, sample_peak_db, waveform_peaks, anomaly_info, silence_info, "
    "analysis_flags FROM audio_file_cache WHERE path = ?1";

// The lookup's columns, in statement order, for the reader's messages.
constexpr const char* kLookupColumns[] = {
    "file_size",         "modified_at",     "detection_config_hash", "file_type",       "sample_rate",
    "bit_depth",         "channels",        "duration",              "encoding",        "total_samples",
    "data_start_offset", "loop_start_sample", "loop_end_sample",     "channel_mask",    "chunks",
    "bit_rate",          "metadata",        "integrated_lufs",       "true_peak_dbtp",  "sample_peak_db",
    "waveform_peaks",    "anomaly_info",    "silence_info",          "analysis_flags"};

// The placeholder numbers are those bound in save_cached_analysis and differ from the lookup's
// column numbers: detection_config_hash is ?24 here but column 2 there. On a clash with a unique
// key, OR REPLACE deletes the old row before inserting, so nothing of it is merged into the new
// one.
constexpr const char* kInsertSql =
    "INSERT OR REPLACE INTO audio_file_cache (\n"
    "            path, file_size, modified_at,\n"
    "            file_type, sample_rate, bit_depth, channels, duration,\n"
    "            encoding, total_samples, data_start_offset,\n"
    "            loop_start_sample, loop_end_sample, channel_mask,\n"
    "            chunks, bit_rate, metadata,\n"
    "            integrated_lufs, true_peak_dbtp, sample_peak_db,\n"
    "            waveform_peaks, anomaly_info, silence_info,\n"
    "            detection_config_hash, analyzed_at, analysis_flags\n"
    "        ) VALUES (\n"
    "            ?1, ?2, ?3,\n"
    "            ?4, ?5, ?6, ?7, ?8,\n"
    "            ?9, ?10, ?11,\n"
    "            ?12, ?13, ?14,\n"
    "            ?15, ?16, ?17,\n"
    "            ?18, ?19, ?20,\n"
    "            ?21, ?22, ?23,\n"
    "            ?24, ?25, ?26\n"
    "        )";

// These five columns must stay the first five of the two statements below as well, because
// read_columns reads all three by the same numbers.
constexpr const char* kFetchByPathSql =
    "SELECT waveform_peaks, metadata, anomaly_info, silence_info, chunks\n"
    "         FROM audio_file_cache WHERE path = ?1";

// Both conditions must hold, so an id that belongs to another path gives no row. Columns 5 to 7
// are the extra ones that read_columns touches only when it is given a StoredColumns.
constexpr const char* kStoredByIdSql =
    "SELECT waveform_peaks, metadata, anomaly_info, silence_info, chunks, file_size, modified_at, "
    "detection_config_hash FROM audio_file_cache WHERE id = ?1 AND path = ?2";
constexpr const char* kStoredByPathSql =
    "SELECT waveform_peaks, metadata, anomaly_info, silence_info, chunks, file_size, modified_at, "
    "detection_config_hash FROM audio_file_cache WHERE path = ?1";

// Stands for a level stored as NULL. bind_level writes non-finite values as NULL, so a negative
// infinity that is saved comes back as negative infinity when another level of the row is present.
constexpr double kNoLevel = -std::numeric_limits<double>::infinity();

std::string query_error(std::string_view detail) { return "クエリエラー: " + std::string(detail); }

// The current row of a statement, read in place.
class StatementColumns {
 public:
  explicit StatementColumns(SQLite::Statement& statement) : s_(statement) {}
  int type(int i) const { return s_.getColumn(i).getType(); }
  int64_t integer(int i) const { return s_.getColumn(i).getInt64(); }
  double real(int i) const { return s_.getColumn(i).getDouble(); }
  // The view points into memory owned by SQLite and ends with the next step or reset of the
  // statement. The braces evaluate in order, so the blob pointer is fetched before its length, the
  // order SQLite recommends.
  std::string_view bytes(int i) const {
    const auto column = s_.getColumn(i);
    return {static_cast<const char*>(column.getBlob()), static_cast<size_t>(column.getBytes())};
  }
  std::string name(int i) const { return s_.getColumnName(i); }

 private:
  // Only a reference is kept, so the statement must outlive this object and stay on the same row
  // while it is read.
  SQLite::Statement& s_;
};

// Reads the columns of one row by type. The first column that does not hold
// what its read accepts is remembered, and every later read gives a neutral
// value, so a caller checks `failure()` once after reading them all.
template <class Columns>
class RowReader {
 public:
  // Works over either StatementColumns or RowCopy, which offer the same type, integer, real, bytes
  // and name calls. The columns are held by reference and must outlive the reader.
  explicit RowReader(const Columns& columns) : c_(columns) {}

  const std::optional<std::string>& failure() const { return failure_; }

  // For a required column: NULL counts as a failure, and the caller gets 0. That 0 looks like a
  // stored zero, which is why failure() has to be tested before the value is used.
  int64_t integer(int i) {
    auto v = optional_integer(i);
    if (!v && !failure_) fail(i, "NULL");
    return v.value_or(0);
  }

  // NULL is a valid answer here and records nothing. Other types are refused because SQLite would
  // otherwise convert quietly, turning a text such as "abc" into 0.
  std::optional<int64_t> optional_integer(int i) {
    const int type = c_.type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER) return fail_type(i, type);
    return c_.integer(i);
  }

  template <class T>
  std::optional<T> optional_unsigned(int i) {
    auto v = optional_integer(i);
    if (!v) return std::nullopt;
    // The sign is tested first, since a negative number cast to unsigned would become huge. For
    // uint16_t, 65535 passes, while 65536 and -1 are recorded as out of range.
    if (*v < 0 || static_cast<uint64_t>(*v) > std::numeric_limits<T>::max()) {
      fail(i, "out of range: " + std::to_string(*v));
      return std::nullopt;
    }
    return static_cast<T>(*v);
  }

  template <class T>
  T unsigned_value(int i) {
    auto v = optional_unsigned<T>(i);
    if (!v && !failure_) fail(i, "NULL");
    return v.value_or(0);
  }

  std::optional<double> optional_real(int i) {
    const int type = c_.type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail_type(i, type);
    // An integer is accepted where a real is expected, but it must be fetched through integer():
    // RowCopy fills only the field matching the stored type, so its real() would answer 0.0 for
    // such a column.
    return type == SQLITE_INTEGER ? static_cast<double>(c_.integer(i)) : c_.real(i);
  }

  double real(int i) {
    auto v = optional_real(i);
    if (!v && !failure_) fail(i, "NULL");
    return v.value_or(0.0);
  }

  std::optional<std::string> optional_text(int i) {
    const int type = c_.type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) return fail_type(i, type);
    const std::string_view text = c_.bytes(i);
    // SQLite does not check that stored text is valid UTF-8, so the bytes are checked before they
    // are handed on as a string.
    if (!support::is_valid_utf8(text)) {
      fail(i, "invalid UTF-8");
      return std::nullopt;
    }
    return std::string(text);
  }

  std::string text(int i) {
    auto v = optional_text(i);
    if (!v && !failure_) fail(i, "NULL");
    return v.value_or(std::string());
  }

  // Copies the bytes, so the result outlives the statement. An empty blob gives an empty vector,
  // which stays distinct from the missing value given for NULL.
  std::optional<std::vector<uint8_t>> optional_blob(int i) {
    const int type = c_.type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_BLOB) return fail_type(i, type);
    const std::string_view bytes = c_.bytes(i);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    return std::vector<uint8_t>(p, p + bytes.size());
  }

  // A block in place, valid while the columns are.
  std::optional<std::string_view> optional_block(int i) {
    const int type = c_.type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_BLOB) return fail_type(i, type);
    return c_.bytes(i);
  }

 private:
  std::nullopt_t fail_type(int i, int type) {
    // Indexed by SQLite's type codes, which run from 1 to 5 in this order; the blank entry fills
    // index 0. A text in an integer column reads "unexpected TEXT".
    static constexpr const char* kTypeNames[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
    fail(i, std::string("unexpected ") + (type >= 1 && type <= 5 ? kTypeNames[type] : "value"));
    return std::nullopt;
  }

  void fail(int i, const std::string& what) {
    // The first failure wins, so the message names the column where reading first went wrong, for
    // example "column channels: out of range: 70000".
    if (!failure_) failure_ = "column " + std::string(c_.name(i)) + ": " + what;
  }

  const Columns& c_;
  std::optional<std::string> failure_;
};

// The 24 columns of the lookup, in statement order.
struct LookupRow {
  int64_t file_size = 0;
  int64_t modified_at = 0;
  std::optional<std::string> hash;
  std::string file_type;
  uint32_t sample_rate = 0;
  uint16_t bit_depth = 0;
  uint16_t channels = 0;
  double duration = 0.0;
  std::string encoding;
  int64_t total_samples = 0;
  int64_t data_start_offset = 0;
  // Kept signed, as stored. A negative number is not a reading failure here; to_cached_analysis
  // turns it into a missing value.
  std::optional<int64_t> loop_start;
  std::optional<int64_t> loop_end;
  std::optional<uint32_t> channel_mask;
  std::optional<std::string> chunks;
  std::optional<uint32_t> bit_rate;
  std::optional<std::string> metadata;
  std::optional<double> integrated_lufs;
  std::optional<double> true_peak_dbtp;
  std::optional<double> sample_peak_db;
  std::optional<std::string_view> waveform;  // within the row it was read from
  std::optional<std::string> anomaly_info;
  std::optional<std::string> silence_info;
  std::optional<std::string> analysis_flags;
};

// Fills the whole row without stopping at a bad column, so the caller must test the reader's
// failure() before using any field. Each index is a position in kLookupSql. Negative sample counts
// and offsets pass this stage, while a negative sample rate, bit depth or channel count makes the
// row unreadable.
LookupRow read_lookup_row(RowReader<RowCopy>& r) {
  LookupRow row;
  row.file_size = r.integer(0);
  row.modified_at = r.integer(1);
  row.hash = r.optional_text(2);
  row.file_type = r.text(3);
  row.sample_rate = r.unsigned_value<uint32_t>(4);
  row.bit_depth = r.unsigned_value<uint16_t>(5);
  row.channels = r.unsigned_value<uint16_t>(6);
  row.duration = r.real(7);
  row.encoding = r.text(8);
  row.total_samples = r.integer(9);
  row.data_start_offset = r.integer(10);
  row.loop_start = r.optional_integer(11);
  row.loop_end = r.optional_integer(12);
  row.channel_mask = r.optional_unsigned<uint32_t>(13);
  row.chunks = r.optional_text(14);
  row.bit_rate = r.optional_unsigned<uint32_t>(15);
  row.metadata = r.optional_text(16);
  row.integrated_lufs = r.optional_real(17);
  row.true_peak_dbtp = r.optional_real(18);
  row.sample_peak_db = r.optional_real(19);
  // This view points into the RowCopy behind the reader, which must therefore stay alive until the
  // waveform has been decoded.
  row.waveform = r.optional_block(20);
  row.anomaly_info = r.optional_text(21);
  row.silence_info = r.optional_text(22);
  row.analysis_flags = r.optional_text(23);
  return row;
}

// Treats a negative number as absent instead of letting the cast make it enormous. A stored loop
// start of -1 becomes no loop start; a total of -1 samples becomes 0 through value_or at the call.
std::optional<uint64_t> non_negative(std::optional<int64_t> v) {
  if (!v || *v < 0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// The row in memory, or why it cannot be used.
tl::expected<CachedAnalysis, std::string> to_cached_analysis(LookupRow&& row, LookupDepth depth) {
  CachedAnalysis c;
  // An unknown file kind or encoding rejects the whole row, which decide_lookup then reports as
  // stale.
  auto kind = file_kind_from_word(row.file_type);
  if (!kind) return tl::unexpected("不明なファイルタイプ: " + row.file_type);
  auto encoding = encoding_from_word(row.encoding);
  if (!encoding) return tl::unexpected("不明なエンコーディング: " + row.encoding);
  StoredHeader& h = c.header;
  h.file_kind = *kind;
  h.encoding = *encoding;
  h.sample_rate = row.sample_rate;
  h.bit_depth = row.bit_depth;
  h.channels = row.channels;
  h.duration = row.duration;
  // With ResultOnly the metadata text is not parsed and the header keeps its default metadata. The
  // chunk list further down is skipped in the same way.
  if (depth == LookupDepth::WholeRow) h.metadata = parser::audio_metadata_from_json(row.metadata);
  h.total_samples = non_negative(row.total_samples).value_or(0);
  h.data_start_offset = non_negative(row.data_start_offset).value_or(0);
  h.loop_start_sample = non_negative(row.loop_start);
  h.loop_end_sample = non_negative(row.loop_end);
  h.channel_mask = row.channel_mask;
  h.bit_rate = row.bit_rate;
  if (row.chunks && depth == LookupDepth::WholeRow) c.chunks = read_stored_chunks(*row.chunks);
  // One stored level is enough to create the loudness record, and the missing ones become negative
  // infinity. A row with -14.0 LUFS and two NULL peaks gives -14.0 and two negative infinities;
  // three NULLs leave loudness unset, so "not measured" stays visible.
  if (row.integrated_lufs || row.true_peak_dbtp || row.sample_peak_db) {
    c.loudness = StoredLoudness{row.integrated_lufs.value_or(kNoLevel), row.true_peak_dbtp.value_or(kNoLevel),
                                row.sample_peak_db.value_or(kNoLevel)};
  }
  if (row.waveform) {
    c.waveform = decode_waveform_peaks(
        std::span(reinterpret_cast<const uint8_t*>(row.waveform->data()), row.waveform->size()));
    // A block that is present but does not decode rejects the row, whereas a NULL waveform is
    // accepted and leaves the field unset.
    if (!c.waveform) return tl::unexpected(std::string("waveform_peaks does not decode"));
  }
  if (row.anomaly_info) c.anomaly_info = read_stored_anomaly_info(*row.anomaly_info);
  if (row.silence_info) c.silence_info = read_stored_silence_info(*row.silence_info);
  // A row saved before the flags were recorded holds every measurement.
  c.analysis_flags = row.analysis_flags ? analysis::parse_analysis_flags(*row.analysis_flags)
                                        : analysis::AnalysisFlags{true, true, true, true, true};
  c.detection_config_hash = row.hash.value_or(std::string());
  return c;
}

// Tests one direction only: extra stored measurements do no harm. A request for lufs alone is met
// by a row holding all five, but a request for lufs and silence is not met by a row holding only
// lufs.
bool lacks_requested(const analysis::AnalysisFlags& stored, const analysis::AnalysisFlags& requested) {
  return (requested.lufs && !stored.lufs) || (requested.true_peak && !stored.true_peak) ||
         (requested.sample_peak && !stored.sample_peak) || (requested.silence && !stored.silence) ||
         (requested.anomaly && !stored.anomaly);
}

// Carries no cached data, unlike the outcomes for a changed configuration or missing measurements.
CacheLookupOutcome stale() { return CacheLookupOutcome{analysis::CacheStatus::Stale, false, std::nullopt}; }

// SQLite integers are signed 64-bit, so values above the signed maximum wrap to negative numbers.
// Saving and the freshness comparison both convert this way, so equal sizes and times still
// compare equal.
int64_t as_int64(uint64_t v) { return static_cast<int64_t>(v); }

void bind_optional(SQLite::Statement& s, int index, const std::optional<uint64_t>& v) {
  if (v) {
    s.bind(index, as_int64(*v));
  } else {
    // Binding an index without a value stores NULL. It is done explicitly because SQLite keeps a
    // parameter's earlier value when a statement is reset.
    s.bind(index);
  }
}

// Infinities and NaN are stored as NULL, so the level columns hold only finite numbers. Such a
// level is later read as missing and filled with kNoLevel if another level is present.
void bind_level(SQLite::Statement& s, int index, double v) {
  if (std::isfinite(v)) {
    s.bind(index, v);
  } else {
    s.bind(index);
  }
}

void bind_text(SQLite::Statement& s, int index, const std::optional<std::string>& v) {
  if (v) {
    s.bind(index, *v);
  } else {
    s.bind(index);
  }
}

// Advances the statement once. No row is a success holding an empty optional, and `stored` is then
// left untouched. A null `stored` means the statement selects just the five result columns, so
// columns 5 to 7 must not be read.
tl::expected<std::optional<CachedColumns>, std::string> read_columns(SQLite::Statement& s, StoredColumns* stored) {
  if (!s.executeStep()) return std::optional<CachedColumns>{};
  const StatementColumns columns(s);
  RowReader r(columns);
  CachedColumns c;
  c.waveform_peaks = r.optional_blob(0);
  c.metadata = r.optional_text(1);
  c.anomaly_info = r.optional_text(2);
  c.silence_info = r.optional_text(3);
  c.chunks = r.optional_text(4);
  if (stored) {
    stored->file_size = r.integer(5);
    stored->modified_at = r.integer(6);
    stored->detection_config_hash = r.optional_text(7).value_or(std::string());
  }
  // Tested only after every read, so on failure `stored` may already hold fallback values and the
  // caller has to discard it.
  if (r.failure()) return tl::unexpected(query_error(*r.failure()));
  return std::optional<CachedColumns>(std::move(c));
}

// Every stat failure gives no size, a missing file as well as one that cannot be reached.
std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

// The statement must already stand on a row. `names` is kept as a pointer, so the array must
// outlive the copy and have an entry for each column; kLookupColumns is static and satisfies both.
RowCopy::RowCopy(SQLite::Statement& statement, const char* const* names) : names_(names) {
  const int count = statement.getColumnCount();
  columns_.resize(static_cast<size_t>(count));
  // The values stay where SQLite holds them until the statement moves on:
  // measured first, then copied into one buffer.
  std::vector<const void*> sources(static_cast<size_t>(count), nullptr);
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const auto column = statement.getColumn(i);
    Column& c = columns_[static_cast<size_t>(i)];
    c.type = column.getType();
    if (c.type == SQLITE_INTEGER) {
      c.integer = column.getInt64();
    } else if (c.type == SQLITE_FLOAT) {
      c.real = column.getDouble();
    } else if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
      sources[static_cast<size_t>(i)] = column.getBlob();
      // Offsets run on from one value to the next: texts of 3 and 5 bytes get offsets 0 and 3, and
      // the total is 8. NULL and numeric columns keep size 0 and take no room.
      c.offset = total;
      c.size = static_cast<size_t>(column.getBytes());
      total += c.size;
    }
  }
  bytes_.resize(total);
  for (size_t i = 0; i < columns_.size(); ++i) {
    // Zero-length values are skipped because SQLite may give a null pointer for them, which memcpy
    // must not receive even for no bytes.
    if (columns_[i].size > 0) std::memcpy(bytes_.data() + columns_[i].offset, sources[i], columns_[i].size);
  }
}

tl::expected<std::optional<RowCopy>, std::string> fetch_lookup_row(DbState& state, const std::string& path) {
  // Only copying the row holds the connection; reading it back is left to the caller.
  return state.with_connection([&](Connection& connection) -> tl::expected<std::optional<RowCopy>, std::string> {
    try {
      StatementUse s(connection.statement(kLookupSql));
      s->bind(1, path);
      // No row is a success with an empty optional, which decide_lookup reports as Miss. Only a
      // lock, connection or statement problem is an error.
      if (!s->executeStep()) return std::optional<RowCopy>{};
      return std::optional<RowCopy>(RowCopy(*s, kLookupColumns));
    } catch (const SQLite::Exception& e) {
      return tl::unexpected(query_error(e.what()));
    }
  });
}

// The order of the tests decides the answer. Readability comes first because a failed read leaves
// fallback values; size and time come next, before any decoding work is spent on an outdated row.
// The hash is tested before the measurements, so a row that fails both reports ConfigChanged.
CacheLookupOutcome decide_lookup(const std::optional<RowCopy>& fetched, const std::string& path, uint64_t file_size,
                                 uint64_t modified_at, const std::string& hash,
                                 const analysis::AnalysisFlags& requested, LookupDepth depth) {
  if (!fetched) return CacheLookupOutcome{analysis::CacheStatus::Miss, false, std::nullopt};
  RowReader reader(*fetched);
  LookupRow row = read_lookup_row(reader);
  if (reader.failure()) {
    logging::warn(kQueriesLogTarget, "キャッシュ行を読み取れないため再解析します: " + path + ": " + *reader.failure());
    return stale();
  }
  if (row.file_size != as_int64(file_size) || row.modified_at != as_int64(modified_at)) return stale();
  // Moving the row does not affect its waveform view, which points into `fetched` and stays valid
  // for this whole call.
  auto cached = to_cached_analysis(std::move(row), depth);
  if (!cached) {
    logging::warn(kQueriesLogTarget, "キャッシュ行を読み取れないため再解析します: " + path + ": " + cached.error());
    return stale();
  }
  // The decoded row is handed over although it is not usable as a hit, so the caller still has its
  // contents. The same holds for InsufficientData below.
  if (cached->detection_config_hash != hash)
    return CacheLookupOutcome{analysis::CacheStatus::ConfigChanged, false, std::move(*cached)};
  if (lacks_requested(cached->analysis_flags, requested))
    return CacheLookupOutcome{analysis::CacheStatus::InsufficientData, false, std::move(*cached)};
  return CacheLookupOutcome{analysis::CacheStatus::Hit, true, std::move(*cached)};
}

tl::expected<CacheLookupOutcome, std::string> lookup_cached_analysis(DbState& state, const std::string& path,
                                                                     uint64_t file_size, uint64_t modified_at,
                                                                     const std::string& hash,
                                                                     const analysis::AnalysisFlags& requested) {
  auto fetched = fetch_lookup_row(state, path);
  if (!fetched) return tl::unexpected(std::move(fetched.error()));
  // The connection has been released by now, so decoding the row does not keep other database work
  // waiting.
  return decide_lookup(*fetched, path, file_size, modified_at, hash, requested, LookupDepth::WholeRow);
}

tl::expected<void, std::string> save_cached_analysis(DbState& state, const CacheRow& row, int64_t analyzed_at) {
  return state.with_connection([&](Connection& connection) -> tl::expected<void, std::string> {
    const auto& h = row.header;
    // The JSON texts and the waveform block are built before the statement is obtained. They are
    // declared outside the try block and so live until the insert has run.
    std::optional<std::string> metadata;
    if (h.metadata) {
      std::string text;
      parser::serialize_audio_metadata(*h.metadata, text);
      metadata = std::move(text);
    }
    std::optional<std::vector<uint8_t>> waveform;
    if (row.waveform) waveform = encode_waveform_peaks(*row.waveform);
    std::optional<std::string> anomaly;
    if (row.anomaly_info) anomaly = write_stored_anomaly_info(*row.anomaly_info);
    std::optional<std::string> silence;
    if (row.silence_info) silence = write_stored_silence_info(*row.silence_info);
    try {
      StatementUse s(connection.statement(kInsertSql));
      s->bind(1, row.path);
      s->bind(2, as_int64(row.file_size));
      s->bind(3, as_int64(row.modified_at));
      // Stored as a word, which the lookup must be able to map back through file_kind_from_word; a
      // word it does not know makes the row stale. The encoding word below follows the same rule.
      s->bind(4, std::string(parser::file_kind_text(h.file_kind)));
      // Widening to int64_t picks the 64-bit bind for these narrower unsigned fields, and the
      // braces make the compiler reject a conversion that could lose a value.
      s->bind(5, int64_t{h.sample_rate});
      s->bind(6, int64_t{h.bit_depth});
      s->bind(7, int64_t{h.channels});
      s->bind(8, h.duration);
      s->bind(9, std::string(audio_core::decoder::encoding_text(h.encoding)));
      s->bind(10, as_int64(h.total_samples));
      s->bind(11, as_int64(h.data_start_offset));
      bind_optional(*s, 12, h.loop_start_sample);
      bind_optional(*s, 13, h.loop_end_sample);
      // The 32-bit optional is rebuilt as a 64-bit one to suit bind_optional, which keeps an
      // absent mask as NULL instead of 0.
      bind_optional(*s, 14, h.channel_mask ? std::optional<uint64_t>(*h.channel_mask) : std::nullopt);
      s->bind(15, std::string("[]"));  // the chunk list is not collected by the streaming analysis
      bind_optional(*s, 16, h.bit_rate ? std::optional<uint64_t>(*h.bit_rate) : std::nullopt);
      bind_text(*s, 17, metadata);
      bind_level(*s, 18, row.integrated_lufs);
      bind_level(*s, 19, row.true_peak_dbtp);
      bind_level(*s, 20, row.sample_peak_db);
      if (waveform) {
        s->bind(21, waveform->data(), static_cast<int>(waveform->size()));
      } else {
        s->bind(21);
      }
      bind_text(*s, 22, anomaly);
      bind_text(*s, 23, silence);
      s->bind(24, row.detection_config_hash);
      s->bind(25, analyzed_at);
      s->bind(26, analysis::write_analysis_flags(row.analysis_flags));
      s->exec();
      return {};
    } catch (const SQLite::Exception& e) {
      return tl::unexpected(std::string("保存エラー: ") + e.what());
    }
  });
}

tl::expected<std::optional<CachedColumns>, std::string> fetch_cached_columns_by_path(Connection& connection,
                                                                                     const std::string& path) {
  try {
    StatementUse s(connection.statement(kFetchByPathSql));
    s->bind(1, path);
    // Passes null because this statement has no columns after the five results.
    return read_columns(*s, nullptr);
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(query_error(e.what()));
  }
}

tl::expected<std::optional<StoredColumns>, std::string> fetch_stored_columns(Connection& connection,
                                                                             std::optional<int64_t> id,
                                                                             const std::string& path) {
  // Runs either statement and numbers the parameters to match: with an id, the id is ?1 and the
  // path ?2; without one, the path is ?1. read_columns fills the version fields through the
  // pointer, then the result columns are moved in beside them.
  auto run = [&](const char* sql, bool by_id) -> tl::expected<std::optional<StoredColumns>, std::string> {
    StatementUse s(connection.statement(sql));
    int next = 1;
    if (by_id) s->bind(next++, *id);
    s->bind(next, path);
    StoredColumns stored;
    auto columns = read_columns(*s, &stored);
    if (!columns) return tl::unexpected(columns.error());
    if (!*columns) return std::optional<StoredColumns>{};
    stored.columns = std::move(**columns);
    return std::optional<StoredColumns>(std::move(stored));
  };
  try {
    if (id) {
      auto found = run(kStoredByIdSql, true);
      // Returns on an error or a found row. Only a clean "no row" falls through to the search by
      // path, so a failed read is not hidden by a second query.
      if (!found || *found) return found;
    }
    return run(kStoredByPathSql, false);
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(query_error(e.what()));
  }
}

tl::expected<std::vector<std::optional<int64_t>>, std::string> get_cache_ids(DbState& state,
                                                                             const std::vector<std::string>& paths) {
  using Ids = std::vector<std::optional<int64_t>>;
  // Results match the input by position, with one entry per path: for a known, an unknown and
  // another known path the answer might be 4, none, 9. A path given twice is queried twice.
  return state.with_connection([&](Connection& connection) -> tl::expected<Ids, std::string> {
    Ids ids;
    ids.reserve(paths.size());
    try {
      for (const auto& path : paths) {
        StatementUse s(connection.statement("SELECT id FROM audio_file_cache WHERE path = ?1"));
        s->bind(1, path);
        if (!s->executeStep()) {
          ids.push_back(std::nullopt);
          continue;
        }
        const StatementColumns columns(*s);
        RowReader r(columns);
        const int64_t id = r.integer(0);
        // One unreadable id fails the whole batch, and the ids gathered so far are dropped.
        if (r.failure()) return tl::unexpected(query_error(*r.failure()));
        ids.push_back(id);
      }
    } catch (const SQLite::Exception& e) {
      return tl::unexpected(query_error(e.what()));
    }
    return ids;
  });
}

tl::expected<uint32_t, std::string> get_schema_version(DbState& state) {
  return state.with_connection([](Connection& connection) -> tl::expected<uint32_t, std::string> {
    return read_schema_version(connection.db());
  });
}

tl::expected<DbStats, std::string> get_db_stats(DbState& state) {
  uint32_t version = 0;
  // Read before the block below takes the connection, because get_schema_version takes it too and
  // would otherwise ask for the mutex while it is already held. A failure is only logged and
  // leaves version 0.
  if (auto v = get_schema_version(state)) {
    version = *v;
  } else {
    logging::warn(kQueriesLogTarget, "スキーマバージョン取得失敗: " + v.error());
  }
  // Without a readable database file the answer is the default record, with exists false and
  // schema version 0 even if a version was read above.
  if (!file_size_of(state.path())) return DbStats{};
  return state.with_connection([&](Connection& connection) -> tl::expected<DbStats, std::string> {
    DbStats stats;
    stats.exists = true;
    stats.schema_version = version;
    try {
      StatementUse s(connection.statement("SELECT COUNT(*) FROM audio_file_cache"));
      // Thrown so that a missing row, or the unreadable count below, reaches the same handler as
      // an SQLite error: a warning and a count of 0, with the remaining statistics still gathered.
      if (!s->executeStep()) throw SQLite::Exception("no row");
      const StatementColumns columns(*s);
      RowReader r(columns);
      stats.record_count = r.unsigned_value<uint32_t>(0);
      if (r.failure()) throw SQLite::Exception(*r.failure());
    } catch (const SQLite::Exception& e) {
      logging::warn(kQueriesLogTarget, std::string("レコード数取得失敗: ") + e.what());
      stats.record_count = 0;
    }
    stats.file_size_bytes = file_size_of(state.path()).value_or(0);
    try {
      // Pairs each query with the field it fills. On an empty table MIN and MAX give one row
      // holding NULL, so both times stay unset. Unlike the count, a failure here fails the whole
      // call.
      for (auto [sql, out] : {std::pair{"SELECT MIN(analyzed_at) FROM audio_file_cache", &stats.oldest_analyzed_at},
                              std::pair{"SELECT MAX(analyzed_at) FROM audio_file_cache", &stats.newest_analyzed_at}}) {
        StatementUse s(connection.statement(sql));
        if (!s->executeStep()) return tl::unexpected(query_error("no row"));
        const StatementColumns columns(*s);
        RowReader r(columns);
        *out = r.optional_unsigned<uint64_t>(0);
        if (r.failure()) return tl::unexpected(query_error(*r.failure()));
      }
    } catch (const SQLite::Exception& e) {
      return tl::unexpected(query_error(e.what()));
    }
    return stats;
  });
}

tl::expected<uint32_t, std::string> clear_cache(DbState& state, std::optional<uint32_t> older_than_days,
                                                int64_t now_seconds) {
  return state.with_connection([&](Connection& connection) -> tl::expected<uint32_t, std::string> {
    int deleted = 0;
    try {
      if (older_than_days) {
        // The days are widened before multiplying, since a 32-bit product would overflow from
        // 49711 days. With now at 1700000000 and 30 days, the cutoff is 1700000000 - 2592000 =
        // 1697408000. A span longer than the clock value is held at 0. A row analysed exactly at
        // the cutoff stays, as the comparison is strict.
        const int64_t cutoff = std::max<int64_t>(now_seconds - int64_t{*older_than_days} * 86400, 0);
        StatementUse s(connection.statement("DELETE FROM audio_file_cache WHERE analyzed_at < ?1"));
        s->bind(1, cutoff);
        deleted = s->exec();
      } else {
        deleted = connection.db().exec("DELETE FROM audio_file_cache");
      }
    } catch (const SQLite::Exception& e) {
      return tl::unexpected(std::string("削除エラー: ") + e.what());
    }
    try {
      // Kept apart from the deletion's try block so that a failed compaction cannot turn a
      // finished deletion into an error. SQLite refuses VACUUM inside an open transaction, so the
      // deletion must already be committed.
      connection.db().exec("VACUUM");
    } catch (const SQLite::Exception&) {
      // The rows are gone either way; the file shrinks at the next clearing.
    }
    // Holds a negative count at 0, since the cast to unsigned would make it a huge number.
    return static_cast<uint32_t>(std::max(deleted, 0));
  });
}

}  // namespace tarn2::database
