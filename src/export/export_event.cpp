/*
 * Builds export progress events and writes each one as a JSON object whose keys depend on its
 * type. The factories fill one flat record, setting only the fields their type uses, and
 * export_event_json chooses by type which fields to write. A factory and its switch case must
 * therefore agree, since a field set in one but not written by the other is silently lost. The
 * three per-file outcomes share the text field, whose meaning follows from the type.
 */
#include "export/export_event.h"

#include "support/json_write.h"

namespace tarn2::exporting {

// The strings are taken by value and moved, so a caller that passes temporaries pays for no copy.
// index and total are passed on unchanged, without a range check.
ExportEvent ExportEvent::file_started(std::string export_id, std::string file_id, uint64_t index, uint64_t total) {
  ExportEvent e;
  e.type = Type::FileStarted;
  e.export_id = std::move(export_id);
  e.file_id = std::move(file_id);
  e.index = index;
  e.total = total;
  return e;
}

ExportEvent ExportEvent::file_completed(std::string export_id, std::string file_id, std::string output_path) {
  ExportEvent e;
  e.type = Type::FileCompleted;
  e.export_id = std::move(export_id);
  e.file_id = std::move(file_id);
  e.text = std::move(output_path);
  return e;
}

ExportEvent ExportEvent::file_error(std::string export_id, std::string file_id, std::string error) {
  ExportEvent e = file_completed(std::move(export_id), std::move(file_id), std::move(error));
  // Must follow the call, which sets FileCompleted; otherwise the error message would be sent as
  // the outputPath of a successful file.
  e.type = Type::FileError;
  return e;
}

ExportEvent ExportEvent::file_skipped(std::string export_id, std::string file_id, std::string reason) {
  // Here the reason travels in the path argument; the type set next makes the writer label it
  // "reason".
  ExportEvent e = file_completed(std::move(export_id), std::move(file_id), std::move(reason));
  e.type = Type::FileSkipped;
  return e;
}

// The three counts have the same type, so swapped arguments would compile unnoticed; the order is
// completed, skipped, errors.
ExportEvent ExportEvent::export_completed(std::string export_id, uint64_t completed, uint64_t skipped,
                                          uint64_t errors) {
  ExportEvent e;
  e.type = Type::ExportCompleted;
  e.export_id = std::move(export_id);
  e.completed = completed;
  e.skipped = skipped;
  e.errors = errors;
  return e;
}

// Carries a single processed count; the completed, skipped and error counts are not written for
// this type.
ExportEvent ExportEvent::export_cancelled(std::string export_id, uint64_t processed) {
  ExportEvent e;
  e.type = Type::ExportCancelled;
  e.export_id = std::move(export_id);
  e.processed = processed;
  return e;
}

std::string export_event_json(const ExportEvent& e) {
  support::JsonOut o(false);
  o.begin_object();
  // Writes the key and its value together, so that no case can leave a key without a value.
  auto text = [&](std::string_view key, const std::string& value) {
    o.key(key);
    o.string(value);
  };
  auto number = [&](std::string_view key, uint64_t value) {
    o.key(key);
    o.u64(value);
  };
  using Type = ExportEvent::Type;
  // There is no default: a type without a case here would produce an empty object, without even a
  // "type" key.
  switch (e.type) {
    case Type::FileStarted:
      text("type", "fileStarted");
      text("exportId", e.export_id);
      text("fileId", e.file_id);
      number("index", e.index);
      number("total", e.total);
      break;
    case Type::FileCompleted:
      text("type", "fileCompleted");
      text("exportId", e.export_id);
      text("fileId", e.file_id);
      text("outputPath", e.text);
      break;
    case Type::FileError:
      text("type", "fileError");
      text("exportId", e.export_id);
      text("fileId", e.file_id);
      text("error", e.text);
      break;
    case Type::FileSkipped:
      text("type", "fileSkipped");
      text("exportId", e.export_id);
      text("fileId", e.file_id);
      text("reason", e.text);
      break;
    case Type::ExportCompleted:
      text("type", "exportCompleted");
      text("exportId", e.export_id);
      // The JSON keys end in "Count" while the fields do not, so renaming a field leaves the
      // output unchanged, but editing a key changes what readers receive.
      number("completedCount", e.completed);
      number("skippedCount", e.skipped);
      number("errorCount", e.errors);
      break;
    case Type::ExportCancelled:
      text("type", "exportCancelled");
      text("exportId", e.export_id);
      number("processedCount", e.processed);
      break;
  }
  // Closes the object for all cases, so a case must break rather than return early.
  o.end_object();
  return o.take();
}

}  // namespace tarn2::exporting
