#pragma once
// "export:event": how the page follows an export, one event per step of a file
// and one at the end of the job.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarn2::exporting {

inline constexpr std::string_view kExportEvent = "export:event";

struct ExportEvent {
  enum class Type { FileStarted, FileCompleted, FileError, FileSkipped, ExportCompleted, ExportCancelled };
  Type type = Type::FileStarted;
  std::string export_id;
  std::string file_id;
  uint64_t index = 0;  // fileStarted
  uint64_t total = 0;  // fileStarted
  std::string text;    // outputPath, error or reason
  uint64_t completed = 0;
  uint64_t skipped = 0;
  uint64_t errors = 0;
  uint64_t processed = 0;

  static ExportEvent file_started(std::string export_id, std::string file_id, uint64_t index, uint64_t total);
  static ExportEvent file_completed(std::string export_id, std::string file_id, std::string output_path);
  static ExportEvent file_error(std::string export_id, std::string file_id, std::string error);
  static ExportEvent file_skipped(std::string export_id, std::string file_id, std::string reason);
  static ExportEvent export_completed(std::string export_id, uint64_t completed, uint64_t skipped, uint64_t errors);
  static ExportEvent export_cancelled(std::string export_id, uint64_t processed);
};

// The compact JSON text: "type" first, then the type's keys in their fixed order.
std::string export_event_json(const ExportEvent& event);

// Where a job's events go (the shell's windows, or a test's list).
using ExportEventSink = std::function<void(const ExportEvent&)>;

}  // namespace tarn2::exporting
