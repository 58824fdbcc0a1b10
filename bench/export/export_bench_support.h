#pragma once
// What the export benchmarks share: a scratch folder removed at the end, shell
// commands that leave the caller's standard input alone, and one export job run
// through the job runner over a list of sources.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "export/export_job.h"

namespace export_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool sh(const std::string& command) { return std::system((command + " </dev/null").c_str()) == 0; }

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchRoot {
 public:
  explicit ScratchRoot(const std::string& name)
      : path_(fs::temp_directory_path() / ("tarn2-bench-" + name + "-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~ScratchRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct JobResult {
  double seconds = 0;
  std::vector<std::string> written;  // the outputs, in the order they completed
  std::string first_error;
};

// Exports every source to `extension` in `out` (overwriting), `workers` at once.
inline JobResult run_export(const std::vector<fs::path>& sources, const fs::path& out, const std::string& extension,
                            std::optional<uint32_t> sample_rate, uint64_t workers, const fs::path& scratch) {
  tarn2::exporting::ExportJob job;
  job.export_id = "bench";
  for (size_t i = 0; i < sources.size(); ++i) {
    tarn2::exporting::ExportTask t;
    t.file_id = std::to_string(i);
    t.source_path = sources[i].string();
    t.output_dir = out.string();
    t.output_filename = sources[i].stem().string() + "." + extension;
    t.format.format = extension;
    t.format.sample_rate = sample_rate;
    job.tasks.push_back(std::move(t));
  }
  job.policy = tarn2::exporting::ConflictPolicy::Overwrite;
  job.max_concurrent = workers;
  job.scratch_dir = scratch;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  JobResult r;
  std::mutex mutex;
  job.emit = [&](const tarn2::exporting::ExportEvent& e) {
    std::lock_guard guard(mutex);
    if (e.type == tarn2::exporting::ExportEvent::Type::FileCompleted) r.written.push_back(e.text);
    if (e.type == tarn2::exporting::ExportEvent::Type::FileError && r.first_error.empty()) r.first_error = e.text;
  };
  fs::create_directories(scratch);
  const auto start = Clock::now();
  tarn2::exporting::run_export_job(std::move(job));
  r.seconds = seconds_since(start);
  return r;
}

}  // namespace export_bench
