#include "export/export_job.h"

#include <malloc.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <iostream>
#include <optional>
#include <thread>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "app/runtime.h"
#include "export/export_file.h"
#include "export/output_paths.h"

namespace tarn2::exporting {

namespace fs = std::filesystem;

void ExportState::insert(const std::string& id, CancelFlag flag) {
  std::lock_guard guard(mutex_);
  jobs_[id] = std::move(flag);
}

void ExportState::remove(const std::string& id) {
  std::lock_guard guard(mutex_);
  jobs_.erase(id);
}

bool ExportState::cancel(const std::string& id) {
  std::lock_guard guard(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  it->second->store(true);
  return true;
}

void ExportState::cancel_all() {
  std::lock_guard guard(mutex_);
  interrupted_->store(true);
  for (auto& [id, flag] : jobs_) flag->store(true);
}

bool ExportState::contains(const std::string& id) const {
  std::lock_guard guard(mutex_);
  return jobs_.count(id) > 0;
}

std::string new_export_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

uint64_t effective_concurrency(uint64_t requested) {
  const uint64_t workers = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<uint64_t>(requested, 1, workers);
}

namespace {

constexpr std::string_view kSkipReason = "同名ファイルが存在";

struct Counters {
  std::atomic<uint64_t> completed{0};
  std::atomic<uint64_t> skipped{0};
  std::atomic<uint64_t> errors{0};
};

// Whether the output's name is taken in its folder below the held chosen folder.
bool exists_in(const HeldFolder& chosen, const std::string& subdir, const fs::path& output) {
  auto folder = find_below(chosen, subdir, DestinationFolder::Create::No);
  struct stat st {};
  return folder && ::fstatat(folder->fd(), output.filename().c_str(), &st, 0) == 0;
}

void emit(const ExportJob& job, const ExportEvent& event) {
  if (!job.emit) return;
  try {
    job.emit(event);
  } catch (...) {
    // A failed emission changes nothing about the export.
  }
}

// One file after it has started: the skip policy, the conversion and its outcome.
// The counter always moves before the event that reports the same outcome.
void run_file(const ExportJob& job, size_t index, const std::optional<fs::path>& output, const ChosenFolders& chosen,
              Counters& counts) {
  const ExportTask& task = job.tasks[index];
  if (!output) {
    counts.errors.fetch_add(1);
    emit(job, ExportEvent::file_error(job.export_id, task.file_id,
                                      commands::app_error(commands::keys::kExportOutputPathNotFound).render()));
    return;
  }
  const HeldFolder& chosen_folder = chosen.of(task.output_dir);
  const std::string subdir = effective_subdir(task);
  if (job.policy == ConflictPolicy::Skip && exists_in(chosen_folder, subdir, *output)) {
    counts.skipped.fetch_add(1);
    emit(job, ExportEvent::file_skipped(job.export_id, task.file_id, std::string(kSkipReason)));
    return;
  }
  const ExportTarget target{task.output_dir, &chosen_folder, subdir, output->filename().string(), job.policy,
                            job.registry ? job.registry->interrupted().get() : nullptr};
  tl::expected<ExportFileOutcome, commands::AppError> outcome = tl::unexpected(commands::AppError::text(std::string()));
  try {
    outcome = export_file(task, target);
  } catch (...) {
    const auto failure = commands::Runtime::join_error(commands::next_task_id(), std::current_exception());
    counts.errors.fetch_add(1);
    emit(job, ExportEvent::file_error(job.export_id, task.file_id, "タスクエラー: " + failure.to_string()));
    return;
  }
  if (!outcome) {
    counts.errors.fetch_add(1);
    emit(job, ExportEvent::file_error(job.export_id, task.file_id, outcome.error().render()));
  } else if (outcome->kind == ExportFileOutcome::Kind::Interrupted) {
    // Stopped mid-file on shutdown: like a file that never started, it reports nothing.
  } else if (outcome->kind == ExportFileOutcome::Kind::Skipped) {
    counts.skipped.fetch_add(1);
    emit(job, ExportEvent::file_skipped(job.export_id, task.file_id, std::string(kSkipReason)));
  } else {
    counts.completed.fetch_add(1);
    emit(job, ExportEvent::file_completed(job.export_id, task.file_id, outcome->output_path));
  }
}

// Hands out the tasks in request order. A task is announced as it is taken, so
// "fileStarted" events come in request order too; once the job is cancelled no
// further task is taken and none of the remaining ones reports anything.
class TaskQueue {
 public:
  TaskQueue(const ExportJob& job) : job_(job) {}

  std::optional<size_t> take() {
    std::lock_guard guard(mutex_);
    if (next_ >= job_.tasks.size() || job_.cancel->load()) return std::nullopt;
    const size_t index = next_++;
    emit(job_, ExportEvent::file_started(job_.export_id, job_.tasks[index].file_id, index, job_.tasks.size()));
    return index;
  }

 private:
  const ExportJob& job_;
  std::mutex mutex_;
  size_t next_ = 0;
};

}  // namespace

void run_export_job(ExportJob job) {
  std::ostream& err = job.err != nullptr ? *job.err : std::cerr;
  // Opened before anything else is decided, and held to the end of the job.
  const ChosenFolders chosen(job.tasks);
  const auto outputs = resolve_output_paths(job.tasks, job.policy, err);
  create_output_folders(job.tasks, outputs, chosen, err);

  Counters counts;
  TaskQueue queue(job);
  auto work = [&] {
    while (auto index = queue.take()) run_file(job, *index, outputs[*index], chosen, counts);
  };
  const uint64_t workers = std::min<uint64_t>(effective_concurrency(job.max_concurrent), job.tasks.size());
  std::vector<std::thread> helpers;
  for (uint64_t i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers than asked for still finish the job
    }
  }
  work();
  for (auto& t : helpers) t.join();

  if (job.cancel->load()) {
    emit(job, ExportEvent::export_cancelled(job.export_id, counts.completed + counts.skipped + counts.errors));
  } else {
    emit(job, ExportEvent::export_completed(job.export_id, counts.completed, counts.skipped, counts.errors));
  }
  auto guard = job.registry ? job.registry->lock() : std::unique_lock<std::mutex>();
  if (job.registry) job.registry->remove_locked(job.export_id);
  std::error_code ignored;
  fs::remove_all(job.scratch_dir, ignored);
  // The workers' buffers stayed with their threads from file to file; once the
  // job is over nothing reuses them, so they go back to the system.
  ::malloc_trim(0);
}

}  // namespace tarn2::exporting
