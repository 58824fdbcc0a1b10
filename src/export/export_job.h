#pragma once
// The export registry and the job runner. A job decides every output path and
// creates the missing folders before any file starts, then converts its files in
// request order on at most `max_concurrent` workers of its own, stops starting
// files once cancelled, and ends with one final event, after which it leaves the
// registry and deletes its scratch folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "export/export_event.h"
#include "export/export_request.h"

namespace tarn2::exporting {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Managed state: the running jobs by export id, each with its cancel flag.
class ExportState {
 public:
  void insert(const std::string& id, CancelFlag flag);
  void remove(const std::string& id);
  // Raises the job's flag; false when no job has that id.
  bool cancel(const std::string& id);
  bool contains(const std::string& id) const;
  // On shutdown: cancels every job and stops the files being converted at their
  // next block (a plain cancel lets them finish); nothing partial is left.
  void cancel_all();
  // Raised by cancel_all; the conversions watch it.
  const std::shared_ptr<std::atomic<bool>>& interrupted() const { return interrupted_; }

  // Held while a job ends, so a cancel arriving meanwhile finds no job.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  void remove_locked(const std::string& id) { jobs_.erase(id); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag> jobs_;
  std::shared_ptr<std::atomic<bool>> interrupted_ = std::make_shared<std::atomic<bool>>(false);
};

// A random version-4 UUID in its 36-character lower-case form.
std::string new_export_id();

// The number of files converted at once: the request's value, at least 1 and at
// most the processors this machine has.
uint64_t effective_concurrency(uint64_t requested);

struct ExportJob {
  std::string export_id;
  std::vector<ExportTask> tasks;
  ConflictPolicy policy = ConflictPolicy::Overwrite;
  uint64_t max_concurrent = 1;
  std::filesystem::path scratch_dir;
  CancelFlag cancel;
  std::shared_ptr<ExportState> registry;
  ExportEventSink emit;
  std::ostream* err = nullptr;  // refusals of names and folders; standard error when none
};

// Runs the whole job on the calling thread (and its workers) and returns after
// the final event and the clean-up.
void run_export_job(ExportJob job);

}  // namespace tarn2::exporting
