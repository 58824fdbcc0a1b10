// The cache commands through the dispatcher, against a real "cache.db" in a
// private folder; rows are planted and read back with the sqlite3 program.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "commands/dispatcher.h"
#include "database/queries.h"
#include "database/schema.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using cache_testing::sqlite3;
using cache_testing::TempDir;
using support::Json;
namespace fs = std::filesystem;

// A complete detection config for calls that name their own settings. A row saved by a call
// without `detectionConfig` carries the hash "default", so the first call with this text answers
// `config_changed` and the next one, after the new row is saved, a hit.
constexpr const char* kDetection =
    R"({"clipConsecutiveSamples":3,"distortionThresholdDb":-0.2,"distortionConsecutiveSamples":5,)"
    R"("nonZeroCrossThresholdDb":-40,"nonZeroCrossTarget":"both","silenceThresholdDb":-60,)"
    R"("silenceReportThresholdMs":50,"channelMismatchCorrelationPercent":99.9,"mergeIntervalMs":10})";

// Each test gets its own folder, database and context, so rows do not leak from one test to the
// next. Members are destroyed in reverse order, which lets `state_` and `ctx_` release the
// database before `dir_` goes.
class CacheCommands : public ::testing::Test {
 protected:
  // A fatal assertion here ends the setup and gtest then skips the test body, so no test runs with
  // an empty `state_`.
  void SetUp() override {
    auto state = database::open_cache_database(dir_.path() / "data");
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
    // The context and the fixture share one state. Tests use `state_` to reach the very connection
    // the commands run on, or to hand it to a second context.
    ctx_.manage(state_);
  }

  fs::path db() const { return dir_.path() / "data" / "cache.db"; }
  std::string file(const std::string& name, const std::string& bytes) {
    return cache_testing::write_file(dir_.path() / name, bytes);
  }

  testing::Answer call(const std::string& name, const std::string& args) { return testing::invoke(ctx_, name, args); }

  // Runs a command that is expected to succeed and parses its reply. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value; text that does not parse comes back
  // as a default Json instead of dereferencing the error.
  Json ok(const std::string& name, const std::string& args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
    auto value = support::parse_json_text(answer.text);
    EXPECT_TRUE(value) << answer.text;
    return value ? *value : Json();
  }

  // `extra` is spliced in as it stands between the path and the closing brace, so it must begin
  // with a comma, as in `,"detectionConfig":{...}`.
  Json cached(const std::string& path, const std::string& extra = "") {
    return ok("analyze_audio_cached", R"({"path":)" + support::json_string(path) + extra + "}");
  }

  TempDir dir_;
  commands::AppContext ctx_{2, 2};
  std::shared_ptr<database::DbState> state_;
};

// Shifts the modification time relative to its present value, by whole seconds, because the
// requests in these tests carry the time as `tv_sec` and a smaller shift could go unseen.
void touch(const std::string& path, int seconds) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

TEST_F(CacheCommands, ARepeatedCallHitsAndEqualsTheUncachedAnalysis) {
  const auto path = file("tone.wav", cache_testing::tone_wav(48000));
  // The uncached command supplies the reference text. The cached replies below must be that text
  // inside the envelope, compared as strings, so key order and number formatting count as well.
  const auto uncached = call("analyze_audio_loudness", R"({"path":)" + support::json_string(path) + "}");
  ASSERT_TRUE(uncached.ok) << uncached.text;

  const auto first = call("analyze_audio_cached", R"({"path":)" + support::json_string(path) + "}");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, R"({"cacheHit":false,"cacheStatus":"miss","result":)" + uncached.text + "}");
  const auto second = call("analyze_audio_cached", R"({"path":)" + support::json_string(path) + "}");
  EXPECT_EQ(second.text, R"({"cacheHit":true,"cacheStatus":"hit","result":)" + uncached.text + "}");

  // The row as another reader sees it.
  EXPECT_EQ(sqlite3(db(),
                    "SELECT file_type, encoding, sample_rate, channels, total_samples, chunks,"
                    " metadata IS NULL, detection_config_hash, analysis_flags, length(waveform_peaks),"
                    " integrated_lufs IS NOT NULL, analyzed_at > 0 FROM audio_file_cache"),
            "wav|pcm|48000|2|48000|[]|1|default|{\"lufs\":true,\"truePeak\":true,\"samplePeak\":true,"
            "\"silence\":true,\"anomaly\":true}|" +
                std::to_string(12 + 2 * (4 + 8 * 200)) + "|1|1\n");
}

// A WAV whose INFO list names a title, an album and a genre.
std::string tagged_wav() {
  using cache_testing::le32;
  // Builds one chunk: id, little-endian size, body. The padding comes before the size is taken, so
  // the size counts the pad byte: the title is 12 characters plus a NUL, 13 bytes, written as 14.
  auto chunk = [](const std::string& id, std::string body) {
    if (body.size() % 2) body += '\0';
    return id + le32(static_cast<uint32_t>(body.size())) + body;
  };
  const std::string wav = cache_testing::tone_wav(4800);
  // The terminating NUL is added as a separate char because a string built from a literal stops at
  // the first NUL.
  const std::string info = "INFO" + chunk("INAM", std::string("<b>title</b>") + '\0') +
                           chunk("IPRD", std::string("album") + '\0') + chunk("IGNR", std::string("genre") + '\0');
  // The tone's fmt and data chunks with the list between them.
  const std::string fmt = wav.substr(12, 24);
  // Bytes 0 to 11 are "RIFF", the size and "WAVE"; the next 24 are the fmt chunk, 8 of header and
  // 16 of body. The data chunk therefore starts at 12 + 24 = 36.
  const std::string data = wav.substr(36);
  const std::string body = "WAVE" + fmt + chunk("LIST", info) + data;
  // The RIFF size counts everything after itself, "WAVE" included, so it is computed anew for the
  // file that the list has made longer.
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

TEST_F(CacheCommands, TheRowKeepsTheSevenTextsTheListShows) {
  const auto path = file("tagged.wav", tagged_wav());
  ASSERT_EQ(cached(path)["cacheStatus"], "miss");
  // The file also names an album, which is not stored. The markup in the title is kept as it is,
  // without escaping.
  EXPECT_EQ(sqlite3(db(), "SELECT metadata FROM audio_file_cache"), R"({"title":"<b>title</b>","genre":"genre"})"
                                                                    "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The list recheck needs the size and the whole-second time that the file has now; with other
  // values it would answer `changed` and carry no metadata.
  const auto reply = ok("verify_and_fetch_batch", R"({"configChanged":false,"entries":[{"path":)" +
                                                      support::json_string(path) + R"(,"expectedSize":)" +
                                                      std::to_string(st.st_size) + R"(,"expectedModifiedAt":)" +
                                                      std::to_string(st.st_mtim.tv_sec) + "}]}");
  // The metadata arrives as a JSON object and not as a string holding JSON. Its dump puts `genre`
  // before `title`, although the stored text has them the other way round.
  EXPECT_EQ(reply[0]["metadata"].dump(), R"({"genre":"genre","title":"<b>title</b>"})");
}

// The steps share one row and their order matters: every answer other than a hit analyses the file
// again and saves the result, and the next step is judged against that new row.
TEST_F(CacheCommands, StatusesFollowTheFileAndTheRequest) {
  const auto path = file("tone.wav", cache_testing::tone_wav(24000));
  const std::string quoted = support::json_string(path);
  EXPECT_EQ(cached(path)["cacheStatus"], "miss");
  // Only the time changes, the bytes stay the same, so the time alone is enough to make the row
  // stale.
  touch(path, 10);
  EXPECT_EQ(cached(path)["cacheStatus"], "stale");
  EXPECT_EQ(cached(path)["cacheStatus"], "hit");
  EXPECT_EQ(cached(path, std::string(R"(,"detectionConfig":)") + kDetection)["cacheStatus"], "config_changed");
  EXPECT_EQ(cached(path, std::string(R"(,"detectionConfig":)") + kDetection)["cacheStatus"], "hit");
  // A row made without the true peak answers a request without it, but not one asking for everything.
  const std::string no_true_peak = std::string(R"(,"detectionConfig":)") + kDetection +
                                   R"(,"analysisConfig":{"lufs":true,"truePeak":false,"samplePeak":true})";
  // The row was saved by a call without `analysisConfig` and covers everything, so a request for
  // less is answered from it.
  EXPECT_EQ(cached(path, no_true_peak)["cacheStatus"], "hit");
  // Planting the flags leaves the row's detection hash as it was, so the two calls that follow are
  // decided by the flags alone.
  sqlite3(
      db(),
      R"(UPDATE audio_file_cache SET analysis_flags = '{"lufs":true,"truePeak":false,"samplePeak":true,"silence":true,"anomaly":true}')");
  EXPECT_EQ(cached(path, no_true_peak)["cacheStatus"], "hit");
  // This answer also replaces the planted row with a complete one. The hinted call further down
  // asks for everything and depends on that.
  EXPECT_EQ(cached(path, std::string(R"(,"detectionConfig":)") + kDetection)["cacheStatus"], "insufficient_data");

  // With a hint that matches the row the file is not touched at all.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::string hint = R"(,"fileHint":{"fileSize":)" + std::to_string(st.st_size) + R"(,"modifiedAt":)" +
                           std::to_string(st.st_mtim.tv_sec) + R"(},"detectionConfig":)" + kDetection;
  // With the file gone, a hit can come only from the hint and the row.
  fs::remove(path);
  EXPECT_EQ(cached(path, hint)["cacheStatus"], "hit");
  // The same path without a hint has to read the file's metadata first, so the call fails even
  // though a matching row exists.
  const auto gone = call("analyze_audio_cached", R"({"path":)" + quoted + "}");
  EXPECT_FALSE(gone.ok);
  // `rfind(prefix, 0) == 0` means "starts with". The rest of the detail is left open because it
  // comes after the system's own error text.
  EXPECT_EQ(gone.text.rfind(R"({"code":"rustError.file.metadata","detail":"No such file or directory)", 0), 0u)
      << gone.text;
  // The hint's time must not be negative. That is reported as an argument error, in plain text and
  // not as a JSON error object.
  const auto bad_hint = call("analyze_audio_cached", R"({"path":"a","fileHint":{"fileSize":1,"modifiedAt":-1}})");
  EXPECT_EQ(bad_hint.text.rfind("invalid args `fileHint` for command `analyze_audio_cached`: ", 0), 0u)
      << bad_hint.text;
}

TEST_F(CacheCommands, TheDecisionOverStoredRows) {
  const auto path = file("tone.wav", cache_testing::tone_wav(12000));
  struct Case {
    const char* change;
    const char* status;
  };
  // Each change is the SET part of an UPDATE on a fresh row. The flags without `anomaly` show that
  // an absent key counts as not analysed, whereas a NULL column counts as complete. Negative
  // sample positions do not stop the row from being used.
  const Case cases[] = {
      {"analysis_flags = NULL", "hit"},  // saved before the flags were recorded
      {"detection_config_hash = NULL", "config_changed"},
      {"analysis_flags = 'not json'", "insufficient_data"},
      {R"(analysis_flags = '{"lufs":true,"truePeak":true,"samplePeak":true,"silence":true}')", "insufficient_data"},
      {"total_samples = -5, loop_start_sample = -1", "hit"},
      {"file_size = file_size + 1", "stale"},
  };
  for (const auto& c : cases) {
    // Starting from an empty table makes each case independent, since a case that is not a hit
    // rewrites the row.
    sqlite3(db(), "DELETE FROM audio_file_cache");
    ASSERT_EQ(cached(path)["cacheStatus"], "miss");
    sqlite3(db(), std::string("UPDATE audio_file_cache SET ") + c.change);
    EXPECT_EQ(cached(path)["cacheStatus"], c.status) << c.change;
  }
  // Levels stored as NULL come back as null; the others stay.
  sqlite3(db(), "UPDATE audio_file_cache SET integrated_lufs = NULL, true_peak_dbtp = NULL");
  // The last case above ended as stale, so its call saved a sound row, and the two levels were
  // then cleared in it. The nulls show that this reply came from the row: a new analysis would
  // have brought the numbers back.
  const auto partial = cached(path)["result"];
  EXPECT_TRUE(partial["integratedLufs"].is_null());
  EXPECT_TRUE(partial["truePeakDbtp"].is_null());
  EXPECT_TRUE(partial["samplePeakDb"].is_number());
}

TEST_F(CacheCommands, AnUndecodableRowIsAnalysedAgainAndReplaced) {
  const auto path = file("tone.wav", cache_testing::tone_wav(12000));
  // Each entry makes one column unreadable in its own way: a name that is not known, a number with
  // a fraction, a channel count above 65535, text where a number belongs, a malformed blob or
  // text.
  const char* damages[] = {
      "file_type = 'm4a'",
      "encoding = 'mp4'",
      "sample_rate = 44100.5",
      "channels = 70000",
      "file_size = 'large'",
      "waveform_peaks = X'0100000002000000'",
      "waveform_peaks = X'01000000020000000300000000FFFFFF'",
      "metadata = CAST(X'FF00' AS TEXT)",
  };
  EXPECT_EQ(cached(path)["cacheStatus"], "miss");
  // The second call is the reference because it is a hit, read back from the row like the later
  // results it is compared with.
  const auto good = cached(path);
  ASSERT_EQ(good["cacheStatus"], "hit");
  // The damages are applied one after another to the same row. That works because each stale
  // answer replaces the whole row; if a damaged column survived, the following call could not be a
  // hit equal to `good`.
  for (const char* damage : damages) {
    sqlite3(db(), std::string("UPDATE audio_file_cache SET ") + damage);
    EXPECT_EQ(cached(path)["cacheStatus"], "stale") << damage;
    const auto again = cached(path);
    EXPECT_EQ(again["cacheStatus"], "hit") << damage;
    EXPECT_EQ(again["result"], good["result"]) << damage;
  }
  // Eight rounds of replacing leave one row, so a save overwrites the row of its path instead of
  // adding another.
  EXPECT_EQ(sqlite3(db(), "SELECT COUNT(*) FROM audio_file_cache"), "1\n");
}

TEST_F(CacheCommands, AFailedSaveIsLoggedAndNeverFailsTheCall) {
  const auto path = file("tone.wav", cache_testing::tone_wav(12000));
  // `query_only` belongs to a connection, so it has to be set on the one the commands use; setting
  // it through the sqlite3 program would change nothing here. Reads go on working and writes fail.
  // The ASSERT inside leaves the lambda, not the test.
  auto set_query_only = [&](int on) {
    auto done = state_->with_connection([on](database::Connection& c) -> tl::expected<void, std::string> {
      c.db().exec("PRAGMA query_only = " + std::to_string(on));
      return {};
    });
    ASSERT_TRUE(done) << done.error();
  };
  set_query_only(1);
  {
    cache_testing::LogCapture log;
    // The capture must be in place before the first call, or the message checked below could be
    // missed.
    ASSERT_TRUE(log.installed());
    const auto first = cached(path);
    EXPECT_EQ(first["cacheHit"], false);
    EXPECT_EQ(first["cacheStatus"], "miss");
    EXPECT_TRUE(first["result"]["integratedLufs"].is_number());
    // A second miss shows that the first result was not stored, while both calls still returned a
    // full analysis.
    EXPECT_EQ(cached(path)["cacheStatus"], "miss");
    // The search covers the fixed beginning of the message ("save error"); the database's own text
    // that follows is left open.
    EXPECT_NE(log.text().find("[analyze_audio_cached] Cache save error: 保存エラー: "), std::string::npos)
        << log.text();
  }
  // Nothing stays broken once the database takes writes again.
  set_query_only(0);
  // This call is still a miss because nothing was saved before, but its own save succeeds, so the
  // one after it hits.
  EXPECT_EQ(cached(path)["cacheStatus"], "miss");
  EXPECT_EQ(cached(path)["cacheStatus"], "hit");
}

TEST_F(CacheCommands, BatchCheckAnswersEveryFileInOrder) {
  const auto a = file("a.wav", cache_testing::tone_wav(12000));
  const auto b = file("b.wav", cache_testing::tone_wav(6000));
  // Only `a` gets a row; `b` stays unanalysed so that the batch has a file that is not cached.
  cached(a);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  auto entry = [](const std::string& p, int64_t size, int64_t time) {
    return R"({"path":)" + support::json_string(p) + R"(,"fileSize":)" + std::to_string(size) + R"(,"modifiedAt":)" +
           std::to_string(time) + "}";
  };
  EXPECT_EQ(call("check_cache_batch", R"({"files":[]})").text, "[]");
  // Four entries in turn: the exact version of `a`, `a` with a size one byte off, the uncached
  // `b`, and the first entry repeated. The duplicate must get its own full answer.
  const auto reply = ok("check_cache_batch", R"({"files":[)" + entry(a, st.st_size, st.st_mtim.tv_sec) + "," +
                                                 entry(a, st.st_size + 1, st.st_mtim.tv_sec) + "," + entry(b, 1, 1) +
                                                 "," + entry(a, st.st_size, st.st_mtim.tv_sec) + "]}");
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0]["hit"], true);
  // `data` is the whole reply of the cached command, with `cacheHit` and `cacheStatus`, not just
  // its result.
  EXPECT_EQ(reply[0]["data"], cached(a));
  // Parsing and dumping the expected text gives both sides the same key order. A file that misses
  // still has a `data` key, set to null.
  EXPECT_EQ(reply[1].dump(),
            Json::parse(R"({"path":)" + support::json_string(a) + R"(,"hit":false,"data":null})").dump());
  EXPECT_EQ(reply[2]["hit"], false);
  EXPECT_EQ(reply[3], reply[0]);
  // Another detection config is not a hit.
  const auto other = ok("check_cache_batch", R"({"files":[)" + entry(a, st.st_size, st.st_mtim.tv_sec) +
                                                 R"(],"detectionConfig":)" + kDetection + "}");
  EXPECT_EQ(other[0]["hit"], false);
}

// Enough files for the reply to be written in several runs: every entry, in the
// files' order, holds exactly the bytes that the cached analysis answers.
TEST_F(CacheCommands, BatchEntriesAreTheCachedRepliesByteForByte) {
  struct File {
    std::string path;
    int64_t size;
    int64_t time;
    std::string hit_text;  // the cached command's reply on a hit
  };
  std::vector<File> files;
  for (int i = 0; i < 45; ++i) {
    File f;
    // Every file has its own length, from 2400 up to 2400 + 48 * 44 = 4512, and its own second
    // argument, so an answer placed at the wrong entry would differ in its bytes.
    f.path = file("f" + std::to_string(i) + ".wav", cache_testing::tone_wav(2400 + 48 * i, 0.01 * (i + 1)));
    struct stat st {};
    EXPECT_EQ(::stat(f.path.c_str(), &st), 0);
    f.size = st.st_size;
    f.time = st.st_mtim.tv_sec;
    // Skips files 4, 13, 22, 31 and 40. Their empty `hit_text` is what later marks them as misses.
    if (i % 9 != 4) {  // a few files are never analysed
      // The first call saves the row, so the next one returns the text of a hit, which is what the
      // batch has to reproduce.
      cached(f.path);
      f.hit_text = call("analyze_audio_cached", R"({"path":)" + support::json_string(f.path) + "}").text;
      EXPECT_EQ(f.hit_text.rfind(R"({"cacheHit":true,"cacheStatus":"hit",)", 0), 0u) << f.hit_text;
    }
    files.push_back(std::move(f));
  }
  // A row made without the true peak.
  sqlite3(db(), "UPDATE audio_file_cache SET analysis_flags = "
                R"('{"lufs":true,"truePeak":false,"samplePeak":true,"silence":true,"anomaly":true}')"
                " WHERE path = '" + files[7].path + "'");

  auto request = [&](const std::string& extra) {
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& f = files[i];
      // Every fifth entry is one second off; the last file is asked twice.
      const int64_t time = f.time + (i % 5 == 3 ? 1 : 0);
      list += (i > 0 ? "," : "") + std::string(R"({"path":)") + support::json_string(f.path) + R"(,"fileSize":)" +
              std::to_string(f.size) + R"(,"modifiedAt":)" + std::to_string(time) + "}";
    }
    // The extra entry is written as an array of path, size and time, while the others are objects,
    // so one request covers both accepted forms.
    list += R"(,[)" + support::json_string(files.back().path) + "," + std::to_string(files.back().size) + "," +
            std::to_string(files.back().time) + "]";
    return R"({"files":[)" + list + "]" + extra + "}";
  };
  // Builds the reply from the same rules as the request. There are 46 entries for 45 files: the
  // index runs one past the end and `std::min` maps 45 back to file 44, the one asked twice.
  auto expected = [&](bool without_true_peak) {
    std::string out = "[";
    for (size_t i = 0; i <= files.size(); ++i) {
      const auto& f = files[std::min(i, files.size() - 1)];
      const bool off = i < files.size() && i % 5 == 3;
      // A hit needs a saved row, the right time and sufficient flags. In the first request 5
      // unanalysed files and 9 shifted ones overlap at 13, which with file 7 makes 14 misses and
      // 32 hits.
      const bool hit = !f.hit_text.empty() && !off && (i != 7 || without_true_peak);
      out += (i > 0 ? "," : "") + std::string(R"({"path":)") + support::json_string(f.path) + R"(,"hit":)" +
             (hit ? "true" : "false") + R"(,"data":)" + (hit ? f.hit_text : "null") + "}";
    }
    return out + "]";
  };
  const auto all = call("check_cache_batch", request(""));
  ASSERT_TRUE(all.ok) << all.text;
  EXPECT_EQ(all.text, expected(false));
  // The row without the true peak answers a request that does not ask for it.
  const auto partial =
      call("check_cache_batch", request(R"(,"analysisConfig":{"lufs":true,"truePeak":false,"samplePeak":true})"));
  // The two expectations differ at file 7 alone. Its `hit_text` was taken before the flags were
  // altered and still matches, so the flags decide whether a row may answer but do not change what
  // it answers.
  EXPECT_EQ(partial.text, expected(true));
}

// A list long enough for the fetches to pause for the writing on the way.
TEST_F(CacheCommands, ALongBatchAnswersEveryEntryInOrder) {
  const auto a = file("a.wav", cache_testing::tone_wav(2400));
  cached(a);
  // One hit text serves every matching entry, since they all ask for the same version of the same
  // file.
  const auto hit = call("analyze_audio_cached", R"({"path":)" + support::json_string(a) + "}").text;
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  std::string list;
  std::string expected = "[";
  for (int i = 0; i < 9000; ++i) {
    // Entries go round in threes: 0 matches, 1 is a second off, 2 names a path without a row. That
    // makes 3000 of each, interleaved, so any slip in the order shows.
    const bool off = i % 3 == 1;
    const std::string path = i % 3 == 2 ? a + ".missing" : a;
    list += (i > 0 ? "," : "") + std::string("[") + support::json_string(path) + "," + std::to_string(st.st_size) +
            "," + std::to_string(st.st_mtim.tv_sec + (off ? 1 : 0)) + "]";
    const bool is_hit = i % 3 == 0;
    expected += (i > 0 ? "," : "") + std::string(R"({"path":)") + support::json_string(path) + R"(,"hit":)" +
                (is_hit ? "true" : "false") + R"(,"data":)" + (is_hit ? hit : "null") + "}";
  }
  const auto reply = call("check_cache_batch", R"({"files":[)" + list + "]}");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.text == expected + "]");  // megabytes: not printed when they differ
}

TEST_F(CacheCommands, ListRecheckTakesOnlyTheRowOfThisFileVersion) {
  const auto a = file("a.wav", cache_testing::tone_wav(12000, 0.5));
  const auto b = file("b.wav", cache_testing::tone_wav(6000, 0.25));
  // Kept from the analysis itself, so the recheck below is compared with freshly computed data and
  // not with another read of the row.
  const auto result_a = cached(a)["result"];
  cached(b);
  const auto ids = ok("get_cache_ids_batch",
                      R"({"paths":[)" + support::json_string(a) + "," + support::json_string(b) + "]}");
  // The real id of `b`'s row, used below together with `a`'s path.
  const int64_t id_b = ids[1]["cacheId"].get<int64_t>();
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Size and time always come from `a`, whatever path is given; the deltas shift them to describe
  // another version. The id is passed as text so that "null" can be written too.
  auto entry = [&](const std::string& p, std::string id, int64_t size_delta, int64_t time_delta) {
    return R"({"path":)" + support::json_string(p) + R"(,"dbCacheId":)" + id + R"(,"expectedSize":)" +
           std::to_string(st.st_size + size_delta) + R"(,"expectedModifiedAt":)" +
           std::to_string(st.st_mtim.tv_sec + time_delta) + "}";
  };
  const std::string missing = (dir_.path() / "gone.wav").string();
  // Four entries: `a` with the id of `b`, `a` with a time one second off, a file that does not
  // exist, and `a` with an id that no row has.
  const auto reply = ok("verify_and_fetch_batch", R"({"configChanged":false,"entries":[)" +
                                                      entry(a, std::to_string(id_b), 0, 0) + "," +
                                                      entry(a, "null", 0, 1) + "," + entry(missing, "null", 0, 0) +
                                                      "," + entry(a, "999", 0, 0) + "]}");
  ASSERT_EQ(reply.size(), 4u);
  // Another file's id never hands over that file's data.
  EXPECT_EQ(reply[0]["status"], "valid");
  EXPECT_EQ(reply[0]["waveform"], result_a["waveform"]);
  EXPECT_EQ(reply[0]["anomalyInfo"], result_a["anomalyInfo"]);
  EXPECT_EQ(reply[0]["silenceInfo"], result_a["silenceInfo"]);
  // `chunks` comes back as a string that holds JSON, unlike `metadata`, which is an object. An
  // untagged file stores NULL metadata, and the key is then left out.
  EXPECT_EQ(reply[0]["chunks"], "[]");
  EXPECT_FALSE(reply[0].contains("metadata"));
  // `changed` and `missing` entries consist of the path and the status alone.
  EXPECT_EQ(reply[1].dump(), Json::parse(R"({"path":)" + support::json_string(a) + R"(,"status":"changed"})").dump());
  EXPECT_EQ(reply[2].dump(),
            Json::parse(R"({"path":)" + support::json_string(missing) + R"(,"status":"missing"})").dump());
  // An id without a row is not an error: the row is still found through the path.
  EXPECT_EQ(reply[3]["status"], "valid");

  // `configChanged` overrides a row that would otherwise be valid, as the first entry above was.
  EXPECT_EQ(
      ok("verify_and_fetch_batch", R"({"configChanged":true,"entries":[)" + entry(a, "null", 0, 0) + "]}")[0]["status"],
      "config_changed");
  // Settings named by the caller must be those the row was made with.
  EXPECT_EQ(ok("verify_and_fetch_batch", R"({"configChanged":false,"detectionConfig":)" + std::string(kDetection) +
                                             R"(,"entries":[)" + entry(a, "null", 0, 0) + "]}")[0]["status"],
            "config_changed");
  // A row made for another version of the file is not this file's analysis.
  sqlite3(db(), "UPDATE audio_file_cache SET modified_at = modified_at - 1 WHERE path = '" + a + "'");
  // The file still matches what the caller expects, so the answer is not `changed`. It is the row
  // that belongs to another version, and that counts as having none.
  EXPECT_EQ(ok("verify_and_fetch_batch",
               R"({"configChanged":false,"entries":[)" + entry(a, "null", 0, 0) + "]}")[0]["status"],
            "not_cached");
  // Adding the second back makes the row match the file again, so what follows depends only on the
  // two damaged columns.
  sqlite3(db(),
          "UPDATE audio_file_cache SET modified_at = modified_at + 1, waveform_peaks = X'0000000000000000',"
          " anomaly_info = '{}' WHERE path = '" +
              a + "'");
  const auto damaged = ok("verify_and_fetch_batch",
                          R"({"configChanged":false,"entries":[)" + entry(a, "null", 0, 0) + "]}");
  // Here damage is handled per field: the entry stays valid and the unreadable parts are left out.
  // `analyze_audio_cached`, in contrast, treats an undecodable row as stale and analyses the file
  // again.
  EXPECT_EQ(damaged[0]["status"], "valid");
  EXPECT_FALSE(damaged[0].contains("waveform"));
  EXPECT_FALSE(damaged[0].contains("anomalyInfo"));
  EXPECT_TRUE(damaged[0].contains("silenceInfo"));
  sqlite3(db(), "DELETE FROM audio_file_cache");
  EXPECT_EQ(ok("verify_and_fetch_batch",
               R"({"configChanged":false,"entries":[)" + entry(a, "null", 0, 0) + "]}")[0]["status"],
            "not_cached");
  EXPECT_EQ(call("verify_and_fetch_batch", R"({"configChanged":false,"entries":[]})").text, "[]");
}

TEST_F(CacheCommands, CacheIdsStatisticsAndClearing) {
  const auto a = file("a.wav", cache_testing::tone_wav(12000));
  const auto b = file("b.wav", cache_testing::tone_wav(6000));
  cached(a);
  cached(b);
  // The same path twice and once with a trailing slash. Paths are matched as exact text, so the
  // last gets a null id, and a duplicate is answered each time it is asked.
  const auto ids = call("get_cache_ids_batch", R"({"paths":[)" + support::json_string(a) + "," +
                                                   support::json_string(a) + "," + support::json_string(a + "/") +
                                                   "]}");
  const std::string id = sqlite3(db(), "SELECT id FROM audio_file_cache WHERE path = '" + a + "'");
  // Drops the newline that sqlite3 prints after the value.
  const std::string id_text = id.substr(0, id.size() - 1);
  EXPECT_EQ(ids.text, "[" + std::string(R"({"path":)") + support::json_string(a) + R"(,"cacheId":)" + id_text + "}," +
                          R"({"path":)" + support::json_string(a) + R"(,"cacheId":)" + id_text + "}," + R"({"path":)" +
                          support::json_string(a + "/") + R"(,"cacheId":null}])");
  EXPECT_EQ(call("get_cache_ids_batch", R"({"paths":[]})").text, "[]");

  // A time close to 1970 gives the statistics a known oldest value and makes this row the one that
  // the one-day limit below removes.
  sqlite3(db(), "UPDATE audio_file_cache SET analyzed_at = 1000 WHERE path = '" + a + "'");
  const auto stats = ok("get_db_stats", "{}");
  EXPECT_EQ(stats["recordCount"], 2);
  EXPECT_EQ(stats["oldestAnalyzedAt"], 1000);
  EXPECT_GT(stats["newestAnalyzedAt"].get<int64_t>(), 1000);
  EXPECT_EQ(stats["schemaVersion"], 4);
  EXPECT_EQ(stats["exists"], true);
  EXPECT_EQ(stats["fileSizeBytes"], fs::file_size(db()));
  // Checks the raw text because the parsed form above does not show the order of the keys.
  EXPECT_EQ(call("get_db_stats", "{}").text.rfind(R"({"recordCount":2,"fileSizeBytes":)", 0), 0u);
  EXPECT_EQ(call("get_db_schema_version", "{}").text, "4");

  // Days beyond 1970 cut at 0: only rows with a time before 1970 go.
  EXPECT_EQ(call("clear_db_cache", R"({"olderThanDays":4294967295})").text, R"({"deletedCount":0})");
  // The cutoff is now one day ago: `a`, set to 1000, goes, and `b`, analysed a moment ago, stays.
  EXPECT_EQ(call("clear_db_cache", R"({"olderThanDays":1})").text, R"({"deletedCount":1})");
  // Without a limit every remaining row goes. A limit of null is accepted the same way and finds
  // nothing left to delete.
  EXPECT_EQ(call("clear_db_cache", "{}").text, R"({"deletedCount":1})");
  EXPECT_EQ(call("clear_db_cache", R"({"olderThanDays":null})").text, R"({"deletedCount":0})");
  EXPECT_EQ(call("get_db_stats", "{}").text.rfind(R"({"recordCount":0,"fileSizeBytes":)", 0), 0u);
  EXPECT_EQ(ok("get_db_stats", "{}")["oldestAnalyzedAt"], nullptr);
  EXPECT_EQ(sqlite3(db(), "PRAGMA freelist_count"), "0\n");  // compacted

  // The connection is still open at this point, and an open file outlives its removed name on
  // POSIX systems. The zeros below therefore show that both commands go by the path and not by the
  // open connection.
  fs::remove(db());
  EXPECT_EQ(
      call("get_db_stats", "{}").text,
      R"({"recordCount":0,"fileSizeBytes":0,"oldestAnalyzedAt":null,"newestAnalyzedAt":null,"schemaVersion":0,"exists":false})");
  EXPECT_EQ(call("get_db_schema_version", "{}").text, "0");
}

TEST_F(CacheCommands, ConcurrentCallsShareTheOneConnection) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i)
    paths.push_back(file("f" + std::to_string(i) + ".wav", cache_testing::tone_wav(4800 + 480 * i)));
  // A second context that manages the same state, so its calls compete for the single connection.
  commands::AppContext busy(4, 4);
  busy.manage(state_);
  std::vector<std::future<std::pair<bool, std::string>>> replies;
  auto send = [&](const std::string& name, const std::string& args) {
    // The reply callback shares ownership of the promise, which keeps it alive after `send` has
    // returned and until the answer is delivered.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    // The future is taken before dispatching, because the answer may arrive on another thread as
    // soon as the call is handed over.
    replies.push_back(promise->get_future());
    commands::CommandCall call;
    call.name = name;
    // The check's result is dereferenced without a test, so `args` must be a valid JSON object.
    call.args = *support::JsonObjectText::check(args);
    call.reply = std::make_shared<commands::Reply>([promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    });
    commands::dispatch_command(busy, std::move(call));
  };
  // Each round sends 4 * 2 + 2 calls, 40 in all, and none is waited for until all have been sent.
  for (int round = 0; round < 4; ++round) {
    for (const auto& p : paths) {
      send("analyze_audio_cached", R"({"path":)" + support::json_string(p) + "}");
      send("get_cache_ids_batch", R"({"paths":[)" + support::json_string(p) + "]}");
    }
    send("get_db_stats", "{}");
    // The rows are seconds old, so a limit of one day deletes none of them and the final count can
    // be exact.
    send("clear_db_cache", R"({"olderThanDays":1})");
  }
  // `get` blocks until its reply is there. After this loop no command is still writing, and the
  // sqlite3 program reads a settled database.
  for (auto& r : replies) {
    const auto [ok, text] = r.get();
    EXPECT_TRUE(ok) << text;
  }
  EXPECT_EQ(sqlite3(db(), "PRAGMA integrity_check"), "ok\n");
  // Sixteen analyses of four files leave four rows, so overlapping saves of one path replace each
  // other instead of adding up.
  EXPECT_EQ(sqlite3(db(), "SELECT COUNT(*) FROM audio_file_cache"), "4\n");
}

TEST_F(CacheCommands, ArgumentsAreRefusedBeforeAnyLookup) {
  // Entries may be arrays, but then every element is required; a size with a fraction is refused
  // as well. The texts are compared in full, so their wording is part of the contract.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"files":[["a",1]]})",
       "invalid args `files` for command `check_cache_batch`: invalid length 2, expected struct FileWithHint with 3 "
       "elements"},
      {R"({"files":[{"path":"a","fileSize":1.5,"modifiedAt":1}]})",
       "invalid args `files` for command `check_cache_batch`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(call("check_cache_batch", args).text, text) << args;
  const auto entries = call("verify_and_fetch_batch", R"({"configChanged":false,"entries":[["a",null,1]]})");
  EXPECT_EQ(entries.text,
            "invalid args `entries` for command `verify_and_fetch_batch`: invalid length 3, expected "
            "struct VerifyFileEntry with 4 elements");
  const auto missing = call("verify_and_fetch_batch", R"({"entries":[]})");
  EXPECT_EQ(missing.text,
            "invalid args `configChanged` for command `verify_and_fetch_batch`: command "
            "verify_and_fetch_batch missing required key configChanged");
  EXPECT_EQ(call("get_cache_ids_batch", R"({"paths":[1]})").text,
            "invalid args `paths` for command `get_cache_ids_batch`: invalid type: integer `1`, expected a string");
  // None of the refused calls left a row behind.
  EXPECT_EQ(sqlite3(db(), "SELECT COUNT(*) FROM audio_file_cache"), "0\n");
}

TEST(CacheWithoutConnection, LookupsFailWithPlainTexts) {
  TempDir dir;
  commands::AppContext ctx(2, 2);
  // A state that has a path but no connection. The commands find it as usual and must cope with
  // the missing connection themselves.
  ctx.manage(std::make_shared<database::DbState>(std::nullopt, dir.path() / "cache.db"));
  const auto path = cache_testing::write_file(dir.path() / "a.wav", cache_testing::tone_wav(4800));
  const auto analysed = testing::invoke(ctx, "analyze_audio_cached", R"({"path":)" + support::json_string(path) + "}");
  EXPECT_FALSE(analysed.ok);
  // The text says that there is no database connection. It is a plain string, not a JSON error
  // object with a code.
  EXPECT_EQ(analysed.text, "データベース接続がありません");
  // The id lookup fails even for an empty list, which with a connection answers `[]`.
  EXPECT_EQ(testing::invoke(ctx, "get_cache_ids_batch", R"({"paths":[]})").text, "データベース接続がありません");
  // The batch check, in contrast, succeeds without a connection and reports the file as a miss.
  EXPECT_EQ(testing::invoke(ctx, "check_cache_batch", R"({"files":[{"path":"x","fileSize":1,"modifiedAt":2}]})").text,
            R"([{"path":"x","hit":false,"data":null}])");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Size and time are the file's real ones, so the recheck gets past the comparison with the disk
  // and reaches the lookup, which finds nothing.
  const std::string entry = R"({"path":)" + support::json_string(path) + R"(,"expectedSize":)" +
                            std::to_string(st.st_size) + R"(,"expectedModifiedAt":)" +
                            std::to_string(st.st_mtim.tv_sec) + "}";
  EXPECT_EQ(testing::invoke(ctx, "verify_and_fetch_batch", R"({"configChanged":false,"entries":[)" + entry + "]}").text,
            R"([{"path":)" + support::json_string(path) + R"(,"status":"not_cached"}])");
  // `config_changed` is still the answer here, so that status does not depend on a lookup.
  EXPECT_EQ(testing::invoke(ctx, "verify_and_fetch_batch", R"({"configChanged":true,"entries":[)" + entry + "]}").text,
            R"([{"path":)" + support::json_string(path) + R"(,"status":"config_changed"}])");
}

// A 1 KB WAV whose "fmt " declares `rate` and `channels` of 16-bit PCM; the
// data chunk declares `data_size` bytes and holds what is left of the 1 KB.
std::string declared_wav(uint32_t rate, uint16_t channels, uint32_t data_size) {
  using cache_testing::le16;
  using cache_testing::le32;
  // In order: format 1 (PCM), channels, rate, bytes per second, bytes per frame, bits per sample.
  // The two derived fields stay 0, so the frame size has to follow from channels and bits.
  const std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(0) + le16(0) + le16(16);
  // The size of the data chunk is written as declared and need not agree with the bytes that
  // follow.
  std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(data_size);
  std::string sound;
  // The loop counts the 8 bytes of "RIFF" and its size, which are added at the end. The body so
  // far is 36 bytes, so 1024 - 44 = 980 bytes of sound follow, the value that the honest cases
  // declare.
  for (size_t i = 0; body.size() + 8 + sound.size() < 1024; ++i) sound.push_back(static_cast<char>(i * 37));
  body += sound;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// Peak resident memory of this process since `reset_peak_memory`, in bytes.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Finds a line such as `VmRSS:   1234 kB` and returns the number, in kB. `stoull` skips the
// leading blanks and stops before the unit. A key that is not there gives 0.
uint64_t status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

// A file of 1 KB must not take gigabytes: rates no real file has are refused
// as an invalid header by every command that reads the file, and the rates
// and channel counts that are accepted size nothing by themselves.
TEST_F(CacheCommands, DeclaredRatesAndChannelsCannotInflateMemory) {
  struct Case {
    const char* what;
    uint32_t rate;
    uint16_t channels;
    uint32_t data_size;
    bool refused;
  };
  // The rate alone decides on refusal: 10,000,000 Hz is accepted, while huge channel counts or
  // data sizes are not refused at this stage. 0xFFFFFFF0 claims nearly 4 GB for the 980 bytes that
  // are there.
  const Case cases[] = {
      {"100,000,003 Hz, 12 channels", 100'000'003, 12, 980, true},
      {"4,294,967,295 Hz, 12 channels", 4'294'967'295u, 12, 980, true},
      {"4,294,967,295 Hz claiming 4 GB of data", 4'294'967'295u, 2, 0xFFFFFFF0u, true},
      {"the highest rate accepted, 12 channels", 10'000'000, 12, 980, false},
      {"an odd rate just under it, claiming 4 GB", 9'999'997, 7, 0xFFFFFFF0u, false},
      {"65535 channels claiming 4 GB", 48000, 65535, 0xFFFFFFF0u, false},
  };
  // Reads "invalid header: sample rate"; the text after it is left open, so the check compares the
  // beginning.
  const std::string refusal_detail = "無効なヘッダー: サンプルレート ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = file("hostile.wav", declared_wav(c.rate, c.channels, c.data_size));
    const std::string p = support::json_string(path);
    // Five commands that read the file. `analyze_audio_file` reports the refusal under its own
    // code. `extract_waveform` also asks for the largest 32-bit width, so that a huge request is
    // covered along with a huge header.
    const struct {
      const char* command;
      std::string args;
      const char* code;
    } calls[] = {
        {"parse_audio_header", R"({"path":)" + p + "}", "rustError.audio.headerParse"},
        {"analyze_audio_cached", R"({"path":)" + p + "}", "rustError.audio.headerParse"},
        {"analyze_audio_loudness", R"({"path":)" + p + "}", "rustError.audio.headerParse"},
        {"extract_waveform", R"({"path":)" + p + R"(,"channels":2,"targetWidth":4294967295})",
         "rustError.audio.headerParse"},
        {"analyze_audio_file", R"({"path":)" + p + "}", "rustError.audio.parse"},
    };
    for (const auto& call_case : calls) {
      // The peak, `VmHWM`, otherwise keeps the highest value the process has ever reached, and an
      // earlier command's peak would be blamed on this one.
      reset_peak_memory();
      const uint64_t before = status_kb("VmRSS");
      const auto answer = call(call_case.command, call_case.args);
      // Read straight after the call, before the checks below allocate memory of their own.
      const uint64_t peak = status_kb("VmHWM");
      // The values are unsigned. Should the peak read lower than `before`, `std::min` makes the
      // growth 0 instead of letting it wrap to a huge number. The limit is 50 * 1024 kB, that is
      // 50 MB.
      EXPECT_LT(peak - std::min(peak, before), 50u * 1024) << call_case.command << " grew " << (peak - before) << " kB";
      if (c.refused) {
        EXPECT_FALSE(answer.ok) << call_case.command;
        EXPECT_EQ(
            answer.text.rfind(std::string(R"({"code":")") + call_case.code + R"(","detail":")" + refusal_detail, 0), 0u)
            << call_case.command << ": " << answer.text;
      } else if (c.channels == 65535 && std::string_view(call_case.command) == "analyze_audio_file") {
        // Not one whole frame of 65535 channels fits in the file.
        EXPECT_EQ(answer.text, R"({"code":"rustError.audio.analyze","detail":"サンプルデータが空です"})");
      } else {
        EXPECT_TRUE(answer.ok) << call_case.command << ": " << answer.text.substr(0, 200);
      }
    }
  }
}

}  // namespace
}  // namespace tarn2
