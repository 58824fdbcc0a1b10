// Whole export jobs: event order and counts, renaming, skipping, refusals,
// cancellation, the registry and the scratch folder; and the three commands
// through the dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/dispatcher.h"
#include "desktop/fake_shell.h"
#include "export/export_job.h"
#include "export_fixtures.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2::exporting {
namespace {

using export_test::TempDir;
namespace fs = std::filesystem;

// Runs whole export jobs on generated WAV files and checks the events they emit and the files they
// leave, then drives the same work through the commands. Tasks from make_task go into an
// ExportJob, which run_job runs to its end on the calling thread; tests that must act during a job
// build it by hand and run it on their own thread. Events come back through a Recorder as JSON
// text. The job and the ExportState registry share one cancel flag, so the flag is registered and
// the scratch folder made before the job object is moved into run_export_job.
ExportTask make_task(const std::string& id, const fs::path& source, const fs::path& dir, const std::string& name) {
  ExportTask t;
  t.file_id = id;
  t.source_path = source.string();
  t.output_dir = dir.string();
  t.output_filename = name;
  // The format is set apart from the extension in the name, so a test that wants FLAC sets this
  // field as well as a .flac name.
  t.format.format = "wav";
  return t;
}

// Collects events as the JSON text of export_event_json, so a comparison also covers key order and
// spelling. The sink captures this object by pointer, so the Recorder must outlive the job that
// calls it.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  ExportEventSink sink() {
    return [this](const ExportEvent& e) {
      // With several files in progress the sink may be called from more than one thread, and
      // push_back on a shared vector needs the lock.
      std::lock_guard guard(mutex);
      events.push_back(export_event_json(e));
    };
  }
};

struct JobRun {
  std::vector<std::string> events;
  std::string err;
  // Whether the job's id was still in the registry once run_export_job had returned.
  bool registered_after = false;
};

// Runs one job synchronously and returns what it left behind. Passing true for cancelled sets the
// flag before the job begins.
JobRun run_job(std::vector<ExportTask> tasks, ConflictPolicy policy, uint64_t concurrency, const fs::path& scratch,
               bool cancelled = false) {
  Recorder rec;
  std::ostringstream err;
  // Held here as well as in the job, because the job is moved away and the registry is still
  // queried afterwards.
  auto registry = std::make_shared<ExportState>();
  ExportJob job;
  job.export_id = "job-1";
  job.tasks = std::move(tasks);
  job.policy = policy;
  job.max_concurrent = concurrency;
  job.scratch_dir = scratch;
  job.cancel = std::make_shared<std::atomic<bool>>(cancelled);
  job.registry = registry;
  job.emit = rec.sink();
  // A plain pointer to a local stream, which is fine only because run_export_job is called on this
  // thread and returns before the stream goes.
  job.err = &err;
  // Must come before the move below, since the id and the flag are read out of job.
  registry->insert(job.export_id, job.cancel);
  fs::create_directories(scratch);
  run_export_job(std::move(job));
  // Events are read without the lock, which relies on no event being emitted after run_export_job
  // returns.
  return {rec.events, err.str(), registry->contains("job-1")};
}

// A concurrency of 1 handles one file at a time, so the full event list has a single possible
// order and can be compared whole.
TEST(ExportJob, ThreeFilesInRequestOrderWithRenameAndFinalCounts) {
  TempDir dir;
  const fs::path a = dir / "a.wav", b = dir / "b48k.wav";
  export_test::write_wav(a, 44100, 2, 4410);
  export_test::write_wav(b, 48000, 1, 4800);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the job meets the name conflict. Under Rename the third task then becomes taken_1.wav.
  std::ofstream(out / "taken.wav") << "keep me";

  auto t1 = make_task("r1", a, out, "a.wav");
  auto t2 = make_task("r2", b, out, "b.wav");
  // The 48000 Hz source is resampled for this task only, and its output goes to a nested subfolder
  // that the test does not create.
  t2.format.sample_rate = 44100;
  t2.output_subdir = "sub/dir";
  auto t3 = make_task("r3", a, out, "taken.wav");
  const auto run = run_job({t1, t2, t3}, ConflictPolicy::Rename, 1, dir / "scratch");

  const std::vector<std::string> expected = {
      R"({"type":"fileStarted","exportId":"job-1","fileId":"r1","index":0,"total":3})",
      R"({"type":"fileCompleted","exportId":"job-1","fileId":"r1","outputPath":")" + (out / "a.wav").string() + "\"}",
      R"({"type":"fileStarted","exportId":"job-1","fileId":"r2","index":1,"total":3})",
      R"({"type":"fileCompleted","exportId":"job-1","fileId":"r2","outputPath":")" + (out / "sub/dir/b.wav").string() +
          "\"}",
      R"({"type":"fileStarted","exportId":"job-1","fileId":"r3","index":2,"total":3})",
      R"({"type":"fileCompleted","exportId":"job-1","fileId":"r3","outputPath":")" + (out / "taken_1.wav").string() +
          "\"}",
      R"({"type":"exportCompleted","exportId":"job-1","completedCount":3,"skippedCount":0,"errorCount":0})",
  };
  EXPECT_EQ(run.events, expected);
  // 4800 frames at 48000 Hz last 0.1 s, which is 4410 frames at 44100 Hz.
  EXPECT_EQ(export_test::ffmpeg_frames(out / "sub/dir/b.wav"), 4410u);
  // run_job created this folder, so its absence shows that the job removed it.
  EXPECT_FALSE(fs::exists(dir / "scratch"));
  EXPECT_FALSE(run.registered_after);
}

// Eight tasks: one whose name is taken, one whose name climbs out of the folder, and six that
// succeed, shared among up to four workers.
TEST(ExportJob, SkipRefusalAndParallelWorkersStillReportEveryFile) {
  TempDir dir;
  const fs::path src = dir / "s.wav";
  export_test::write_wav(src, 44100, 1, 2000);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  std::ofstream(out / "exists.wav") << "old";
  std::vector<ExportTask> tasks = {make_task("skip", src, out, "exists.wav"), make_task("bad", src, out, "../x.wav")};
  for (int i = 0; i < 6; ++i)
    tasks.push_back(make_task("ok" + std::to_string(i), src, out, std::to_string(i) + ".wav"));
  const auto run = run_job(tasks, ConflictPolicy::Skip, 4, dir / "scratch");

  // Each task gives a start and one outcome, even when skipped or refused, and the job adds a
  // final event: 2 * 8 + 1 = 17.
  ASSERT_EQ(run.events.size(), 2 * tasks.size() + 1);
  EXPECT_EQ(run.events.back(),
            R"({"type":"exportCompleted","exportId":"job-1","completedCount":6,"skippedCount":1,"errorCount":1})");
  // Files start in request order, whatever order they finish in.
  std::vector<std::string> started;
  for (const auto& e : run.events) {
    if (e.find("fileStarted") != std::string::npos) started.push_back(e);
  }
  for (size_t i = 0; i < started.size(); ++i) {
    // The trailing comma ends the number, so index 1 cannot match the beginning of 10.
    EXPECT_NE(started[i].find("\"index\":" + std::to_string(i) + ","), std::string::npos) << started[i];
  }
  const auto has = [&](const std::string& text) {
    return std::find(run.events.begin(), run.events.end(), text) != run.events.end();
  };
  EXPECT_TRUE(has(R"({"type":"fileSkipped","exportId":"job-1","fileId":"skip","reason":"同名ファイルが存在"})"));
  EXPECT_TRUE(has(
      R"({"type":"fileError","exportId":"job-1","fileId":"bad","error":"{\"code\":\"rustError.export.outputPathNotFound\"}"})"));
  EXPECT_NE(run.err.find("[Export] 不正な output_filename をスキップ: file_id=bad, filename=../x.wav"),
            std::string::npos);
  // Skip must leave the earlier file's content as it was, not just keep the name.
  std::ifstream in(out / "exists.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // Nothing was written outside the output folder but the sources themselves.
  for (const auto& f : export_test::files_below(dir.path())) {
    // The walk starts at the test's root, so it would also catch ../x.wav beside the output folder
    // or a file left in scratch.
    EXPECT_TRUE(f.parent_path() == out || f == src) << f;
  }
}

// A subfolder swapped for a link to another folder, again and again, while
// its files are converted: nothing may be written through the link.
TEST(ExportJob, ASubfolderSwappedForALinkCannotRedirectTheOutput) {
  TempDir dir;
  const fs::path source = dir / "long.wav";
  // Ten seconds of stereo audio per file keeps the conversions going long enough for many swaps.
  export_test::write_wav(source, 48000, 2, 48000 * 10);
  const fs::path out = dir / "out", elsewhere = dir / "elsewhere";
  fs::create_directories(out / "sub");
  fs::create_directories(elsewhere);
  std::vector<ExportTask> tasks;
  for (const char* name : {"a", "b", "c", "d"}) {
    auto t = make_task(name, source, out, std::string(name) + ".flac");
    t.format.format = "flac";
    t.output_subdir = "sub";
    tasks.push_back(std::move(t));
  }
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string sub = (out / "sub").string(), real = (out / "sub.real").string();
    while (!stop.load()) {
      // The link is made only after the real folder has been moved aside; a failed rename is tried
      // again until stop is set.
      if (::rename(sub.c_str(), real.c_str()) != 0) continue;
      (void)::symlink(elsewhere.c_str(), sub.c_str());
      // The link stays for about 2 ms and the real folder for about 1 ms, so workers can meet
      // either one at any step.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ::unlink(sub.c_str());
      (void)::rename(real.c_str(), sub.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto run = run_job(tasks, ConflictPolicy::Overwrite, 2, dir / "scratch");
  stop.store(true);
  swapper.join();
  // The link points here, so a file written through it would show up in this folder.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // What completed is inside the chosen folder; nothing staged is left anywhere.
  size_t completed = 0;
  // A task may fail because its subfolder was missing or a link at that moment, so the number
  // completed is counted from the events rather than fixed at four.
  for (const auto& e : run.events) completed += e.find("\"fileCompleted\"") != std::string::npos;
  // The walk covers everything under out, including sub.real if the real folder is still under
  // that name, and it does not follow directory links.
  const auto written = export_test::files_below(out);
  size_t outputs = 0;
  for (const auto& f : written) {
    EXPECT_EQ(f.filename().string().find(".tarn2-export-"), std::string::npos) << f;
    outputs += f.extension() == ".flac";
  }
  EXPECT_EQ(outputs, completed);
}

// The chosen output folder itself swapped for a link to another folder, again
// and again, once the job has started: every file still lands in the folder
// the job opened, and nothing is written through the link.
TEST(ExportJob, TheChosenFolderSwappedForALinkCannotRedirectAnyFile) {
  TempDir dir;
  const fs::path source = dir / "long.wav";
  export_test::write_wav(source, 48000, 2, 48000 * 4);
  const fs::path out = dir / "out", real = dir / "out.real", elsewhere = dir / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  std::vector<ExportTask> tasks;
  for (int i = 0; i < 12; ++i) {
    // Odd numbers are FLAC and even ones WAV; 0, 3, 6 and 9 go to a subfolder, so both formats are
    // tried with and without one.
    auto t = make_task(std::to_string(i), source, out, std::to_string(i) + (i % 2 ? ".flac" : ".wav"));
    if (i % 2) t.format.format = "flac";
    if (i % 3 == 0) t.output_subdir = "sub";
    tasks.push_back(std::move(t));
  }
  // The swapping starts with the first file, after the job has opened its folder.
  std::mutex mutex;
  std::condition_variable started_cv;
  bool started = false;
  Recorder rec;
  auto registry = std::make_shared<ExportState>();
  ExportJob job;
  job.export_id = "job-1";
  // Copied rather than moved, because the size of tasks is needed for the last check.
  job.tasks = tasks;
  job.policy = ConflictPolicy::Rename;
  job.max_concurrent = 3;
  job.scratch_dir = dir / "scratch";
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.registry = registry;
  // Captures locals by reference, so the runner must be joined before they go out of scope.
  job.emit = [&](const ExportEvent& e) {
    // The sink takes and releases the Recorder's own mutex before the second one is locked, so the
    // two are never held together.
    rec.sink()(e);
    std::lock_guard guard(mutex);
    started = true;
    started_cv.notify_all();
  };
  registry->insert(job.export_id, job.cancel);
  fs::create_directories(job.scratch_dir);
  // The lambda owns the job, and mutable lets it move the job on into run_export_job.
  std::thread runner([job = std::move(job)]() mutable { run_export_job(std::move(job)); });
  {
    std::unique_lock lock(mutex);
    // The predicate covers a first event that arrives before this wait begins, when the
    // notification alone would be missed.
    started_cv.wait(lock, [&] { return started; });
  }
  std::atomic<bool> stop{false};
  // Counted so that the test fails if the job ended before a single swap took place.
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::rename(out.c_str(), real.c_str()) != 0) continue;
      (void)::symlink(elsewhere.c_str(), out.c_str());
      swaps.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ::unlink(out.c_str());
      (void)::rename(real.c_str(), out.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The job is joined first so that swapping goes on until its end. The swapper finishes its
  // current round before it sees stop, putting the real folder back before out is examined.
  runner.join();
  stop.store(true);
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_TRUE(export_test::files_below(elsewhere).empty());
  std::lock_guard guard(rec.mutex);
  // Unlike the subfolder test, all twelve files must complete here, because the swap affects only
  // the path and not the folder already opened.
  EXPECT_EQ(rec.events.back(),
            R"({"type":"exportCompleted","exportId":"job-1","completedCount":12,"skippedCount":0,"errorCount":0})");
  size_t outputs = 0;
  for (const auto& f : export_test::files_below(out)) {
    EXPECT_EQ(f.filename().string().find(".tarn2-export-"), std::string::npos) << f;
    ++outputs;
  }
  EXPECT_EQ(outputs, tasks.size());
}

// Shutdown: the file being converted stops at its next block and leaves nothing.
TEST(ExportJob, CancelAllStopsTheRunningFileAtItsNextBlock) {
  TempDir dir;
  const fs::path source = dir / "long.wav";
  // Two minutes of audio, 5,760,000 frames, so the conversion should still be running when the
  // cancel arrives.
  export_test::write_wav(source, 48000, 2, 48000 * 120);
  fs::create_directories(dir / "out");
  auto t = make_task("long", source, dir / "out", "long.flac");
  t.format.format = "flac";
  Recorder rec;
  auto registry = std::make_shared<ExportState>();
  ExportJob job;
  job.export_id = "job-1";
  job.tasks = {t};
  job.scratch_dir = dir / "scratch";
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.registry = registry;
  job.emit = rec.sink();
  registry->insert(job.export_id, job.cancel);
  fs::create_directories(job.scratch_dir);
  std::thread runner([job = std::move(job)]() mutable { run_export_job(std::move(job)); });
  // Once the staged file has grown, the conversion is under way.
  for (int i = 0; i < 2000 && export_test::files_below(dir / "out").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Cancels through the registry, which reaches the running job by the shared flag. The polling
  // above gives up after about 2000 * 5 ms = 10 s.
  registry->cancel_all();
  runner.join();
  std::lock_guard guard(rec.mutex);
  ASSERT_FALSE(rec.events.empty());
  EXPECT_NE(rec.events.back().find("exportCancelled"), std::string::npos) << rec.events.back();
  for (const auto& e : rec.events) EXPECT_EQ(e.find("fileCompleted"), std::string::npos) << e;
  // The polling saw a file appear in this folder, so finding it empty shows that the partial
  // output was removed.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// With the flag already set, the one event is the cancellation with a count of 0; no fileStarted
// comes first.
TEST(ExportJob, CancelledBeforeStartStartsNothing) {
  TempDir dir;
  const fs::path src = dir / "s.wav";
  export_test::write_wav(src, 44100, 1, 100);
  const auto run = run_job({make_task("a", src, dir.path(), "o.wav")}, ConflictPolicy::Overwrite, 2, dir / "scratch",
                           true);
  EXPECT_EQ(run.events,
            std::vector<std::string>{R"({"type":"exportCancelled","exportId":"job-1","processedCount":0})"});
  EXPECT_FALSE(fs::exists(dir / "o.wav"));
  EXPECT_EQ(effective_concurrency(0), 1u);
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  EXPECT_LE(effective_concurrency(1000), std::max(1u, std::thread::hardware_concurrency()));
}

// The commands, as the page calls them.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.set_shell(&shell_);
    ctx_.set_data_dir(dir_.path());
    ctx_.manage(std::make_shared<ExportState>());
  }

  // The export events the shell sent to the main window, as JSON values.
  std::vector<support::Json> main_events() {
    std::vector<support::Json> out;
    const std::string prefix = "emit main export:event ";
    for (const auto& line : shell_.entries()) {
      // rfind with position 0 tests only the start of the line. What follows the prefix must be
      // JSON, as the result is dereferenced unchecked.
      if (line.rfind(prefix, 0) == 0) out.push_back(*support::parse_json_text(line.substr(prefix.size())));
    }
    return out;
  }

  // Polls every 10 ms for about 30 s at most, since start_export returns while its job may still
  // be running.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Members are destroyed in reverse order, so the context goes before the shell it points to and
  // the folder it uses.
  TempDir dir_;
  testing::FakeShell shell_;
  commands::AppContext ctx_{4, 4};
};

TEST_F(ExportCommands, StartAndCancel) {
  // A concurrency of 0 is refused before the scratch parent folder is made, even with no tasks to
  // run.
  auto zero = testing::invoke(ctx_, "start_export",
                              R"({"request":{"tasks":[],"conflictPolicy":"skip","maxConcurrent":0}})");
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.text, R"({"code":"rustError.export.invalidConcurrency","detail":"max_concurrent must be >= 1"})");
  EXPECT_FALSE(fs::exists(dir_ / "export_temp"));

  auto started = testing::invoke(ctx_, "start_export",
                                 R"({"request":{"tasks":[],"conflictPolicy":"skip","maxConcurrent":3}})");
  ASSERT_TRUE(started.ok) << started.text;
  const std::string id = support::parse_json_text(started.text)->get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 text form of a UUID, index 14 (8 + 1 + 4 + 1) holds the version digit, 4 for
  // a random one.
  EXPECT_EQ(id[14], '4');
  ASSERT_TRUE(wait_for([&] { return !main_events().empty() && !fs::exists(dir_ / "export_temp" / id); }));
  // The keys are in alphabetical order because the event was parsed and dumped again; the job
  // tests above compare the text as emitted.
  EXPECT_EQ(main_events().back().dump(), R"({"completedCount":0,"errorCount":0,"exportId":")" + id +
                                             R"(","skippedCount":0,"type":"exportCompleted"})");
  // Waited for separately, because the event and the folder's removal do not show that the id has
  // left the registry.
  ASSERT_TRUE(wait_for([&] { return !(*ctx_.state<ExportState>("s", "t"))->contains(id); }));

  auto gone = testing::invoke(ctx_, "cancel_export", R"({"exportId":")" + id + "\"}");
  EXPECT_EQ(gone.text, R"({"code":"rustError.export.jobNotFound","detail":")" + id + "\"}");
}

TEST_F(ExportCommands, VerifyReportsAndFailures) {
  const fs::path src = dir_ / "s.wav";
  export_test::write_wav(src, 44100, 2, 2000);
  EXPECT_EQ(testing::invoke(ctx_, "verify_export", R"({"entries":[]})").text, "[]");

  // The output is the source itself, so all differences are zero. The 2000 stereo frames count as
  // 4000 samples, and snrDb is null.
  const std::string entry = R"({"fileId":"f","sourcePath":")" + src.string() + R"(","outputPath":")" + src.string() +
                            R"(","gainDb":0,"outputSampleRate":null})";
  auto ok = testing::invoke(ctx_, "verify_export", R"({"entries":[)" + entry + "]}");
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text,
            R"([{"fileId":"f","sourcePath":")" + src.string() + R"(","outputPath":")" + src.string() +
                R"(","audio":{"sourceSamples":4000,"outputSamples":4000,"expectedSamples":4000,"sampleCountOk":true,)"
                R"("diffCount":0,"maxDiff":0.0,"avgDiff":0.0,"snrDb":null,"withinTolerance":true},)"
                R"("metadata":{"preserved":true,"titleMatch":true,"artistMatch":true,"copyrightMatch":true,)"
                R"("preservedCount":0,"unexpectedLossCount":0,"unexpectedLossFields":[],"loopsPreserved":true,)"
                R"("issues":[]},"passed":true,"issues":[]}])");

  // Leaves off outputSampleRate, which the first entry sends as null; this entry must fail for its
  // missing file and not for its shape.
  const std::string missing = R"({"fileId":"g","sourcePath":")" + src.string() + R"(","outputPath":")" +
                              (dir_ / "none.wav").string() + R"(","gainDb":0})";
  // One unreadable output fails the whole call, although the first entry passes when sent alone.
  auto failed = testing::invoke(ctx_, "verify_export", R"({"entries":[)" + entry + "," + missing + "]}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text.rfind(R"({"code":"rustError.verify.outputRead","detail":"No such file or directory)", 0), 0u)
      << failed.text;
}

}  // namespace
}  // namespace tarn2::exporting
