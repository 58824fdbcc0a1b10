/*
 * Judges whether audio files can be used, for one path at once or for a long list in batches.
 * validate_audio_path parses the header and, for AAC and M4A, also tries the decoder; the from_
 * helpers turn the errors into fixed codes. A streaming run is registered in ValidationRuns under
 * its window and channel, then step checks one batch, sends its outcomes and spawns the next step.
 * Stopping works through the run's `cancelled` flag, which step and the parallel loop poll. A run
 * leaves the registry after its last message, unless a cancel or a newer run removed it earlier.
 */
#include "commands/file_validation.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <tbb/parallel_for.h>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "commands/file_intake.h"
#include "decoder/compressed/compressed_reader.h"
#include "logging.h"
#include "parser/header_parser.h"

namespace tarn2::commands {

namespace {

constexpr std::string_view kTarget = "tarn2::commands::file";
// Stands in when the page sends a batch size of 0, with which step would never advance.
constexpr size_t kDefaultBatch = 50;
constexpr size_t kProbeSamples = 1024;

using audio_core::parser::HeaderError;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Maps errno values first. An os_error of 0 means the error did not come from the system, so only
// then does the message text decide.
ValidationOutcome from_io(const support::IoError& io) {
  if (io.os_error == ENOENT) return ValidationOutcome::cannot_read("notFound");
  if (io.os_error == EACCES || io.os_error == EPERM) return ValidationOutcome::cannot_read("accessDenied");
  // The reader's own text for a file that ends inside a structure it must read.
  if (io.os_error == 0 && (io.message == "unexpected end of file" || io.message == "failed to fill whole buffer"))
    return ValidationOutcome::cannot_read("corrupted");
  return ValidationOutcome::cannot_read("io");
}

// Several cases are told apart by the parser's message text alone. Rewording those messages in the
// parser silently moves files to a fallback code, so both sides must change together.
ValidationOutcome from_header_error(const HeaderError& e) {
  switch (e.kind) {
    case HeaderError::Kind::Io: return from_io(e.io);
    case HeaderError::Kind::InvalidHeader:
      if (e.text == "未対応のファイルフォーマットです") return ValidationOutcome::unsupported("unknownFormat");
      return ValidationOutcome::cannot_read("corrupted");
    case HeaderError::Kind::MissingChunk: return ValidationOutcome::cannot_read("corrupted");
    case HeaderError::Kind::UnsupportedFormat: break;
  }
  // The first match wins; a text that matches none of these ends as unsupportedOther.
  if (contains(e.text, "AIFC圧縮")) return ValidationOutcome::unsupported("aifcCompression");
  if (contains(e.text, "Opus")) return ValidationOutcome::unsupported("opus");
  if (contains(e.text, "bit は未対応")) return ValidationOutcome::unsupported("bitDepth");
  if (contains(e.text, "AudioFormat") || contains(e.text, "SubFormat"))
    return ValidationOutcome::unsupported("waveFormat");
  return ValidationOutcome::unsupported("unsupportedOther");
}

ValidationOutcome from_decoder_text(std::string_view text) {
  // Tested before "unsupported", so a text that holds both phrases is reported as aacMultichannel.
  if (contains(text, "too complex")) return ValidationOutcome::unsupported("aacMultichannel");
  if (contains(text, "unsupported")) return ValidationOutcome::unsupported("aacUndecodable");
  return ValidationOutcome::cannot_read("corrupted");
}

// AAC and M4A are the formats whose header can parse while the decoder still refuses the stream.
ValidationOutcome probe_decoder(const std::string& path, const audio_core::parser::AudioHeader& header) {
  auto reader = audio_core::decoder::CompressedReader::open(path, header);
  if (!reader) return from_decoder_text(reader.error().to_string());
  // Keeps the division below valid should the reader report zero channels.
  const size_t channels = std::max<size_t>(1, reader->channels());
  // The block must hold whole frames. With 6 channels, 1024 / 6 * 6 gives 1020 samples; with 2000
  // channels the quotient is 0, and the outer max still leaves room for one frame.
  std::vector<float> block(std::max(channels, kProbeSamples / channels * channels), 0.0f);
  auto read = reader->read_frames(block);
  if (!read) return from_decoder_text(read.error().to_string());
  // A stream that opens but yields nothing counts as corrupted, even though no error was raised.
  return *read > 0 ? ValidationOutcome::valid() : ValidationOutcome::cannot_read("corrupted");
}

// One streaming run: its batches go one after the other, each on the blocking pool,
// and every run ends with exactly one message whose `done` is true.
struct ValidationRun : std::enable_shared_from_this<ValidationRun> {
  // Not owned; the context has to outlive every step of the run.
  AppContext* ctx = nullptr;
  std::string window;
  uint64_t channel = 0;
  std::vector<std::string> paths;
  size_t batch = kDefaultBatch;
  // Counts the paths already checked, and so is also where the next batch begins.
  size_t progress = 0;
  // Numbers the messages of this run from 0, in the order they are sent.
  uint64_t next_index = 0;
  // Atomic because start and cancel set it while the batch's worker threads read it.
  std::atomic<bool> cancelled{false};

  void send(const std::vector<std::string>& batch_paths, const std::vector<ValidationOutcome>& outcomes, bool done);
  void step();
  void finish();
};

// The runs that have not ended, one per calling window and channel.
class ValidationRuns {
 public:
  using Key = std::pair<std::string, uint64_t>;

  // Registers the run and stops the one it replaces. The replaced run still sends its own closing
  // message, from its next look at the flag.
  void start(const std::shared_ptr<ValidationRun>& run) {
    // Declared outside the locked block, so if this is the last reference the old run is destroyed
    // after the mutex is released.
    std::shared_ptr<ValidationRun> previous;
    {
      std::lock_guard lock(mutex_);
      auto& slot = runs_[Key{run->window, run->channel}];
      previous = std::exchange(slot, run);
    }
    if (previous) previous->cancelled = true;
  }

  // Cancels the run on one channel, or every run of the window without one.
  void cancel(const std::string& window, std::optional<uint64_t> channel) {
    std::vector<std::shared_ptr<ValidationRun>> taken;
    {
      std::lock_guard lock(mutex_);
      for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->first.first == window && (!channel || it->first.second == *channel)) {
          // The pointer is moved out before the entry is erased, which keeps the run alive until
          // its flag has been set.
          taken.push_back(std::move(it->second));
          it = runs_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& run : taken) run->cancelled = true;
  }

  // Compares the pointer as well as the key: a run that was replaced finds its successor in the
  // slot and must leave it there. The caller needs its own reference to the run, since erasing
  // drops the registry's.
  void ended(const ValidationRun* run) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(Key{run->window, run->channel});
    if (it != runs_.end() && it->second.get() == run) runs_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<ValidationRun>> runs_;
};

void ValidationRun::send(const std::vector<std::string>& batch_paths, const std::vector<ValidationOutcome>& outcomes,
                         bool done) {
  shell::Shell* shell = ctx->shell();
  // Without a shell the message is dropped and no index is used up.
  if (shell == nullptr) return;
  // A page that has gone away misses the message; the run goes on regardless.
  shell->send_channel(window, channel, next_index++,
                      validation_progress_json(batch_paths, outcomes, progress, paths.size(), done));
}

// Closes a run that was cancelled or failed. The lists are empty and `progress` stays at the last
// completed batch: cancelled during the third batch of 50, it reports 100.
void ValidationRun::finish() {
  send({}, {}, true);
  ctx->held<ValidationRuns>().ended(this);
}

void ValidationRun::step() {
  if (cancelled) return finish();
  const size_t begin = progress;
  // The last batch may be short: 120 paths in batches of 50 end at 50, 100 and 120.
  const size_t end = std::min(paths.size(), begin + batch);
  auto outcomes = ctx->runtime().run_blocking([this, begin, end] {
    std::vector<ValidationOutcome> out(end - begin);
    // Each index writes only its own slot of `out`, so the threads need no lock and the outcomes
    // keep the order of the paths.
    tbb::parallel_for(begin, end, [&](size_t i) {
      // Once cancelled the batch's outcomes are thrown away, so the rest is not worth reading.
      if (!cancelled) out[i - begin] = validate_audio_path(paths[i]);
    });
    return out;
  });
  if (!outcomes) {
    // A cancelled join ends the run quietly; other join errors are logged as well. Either way the
    // page still gets its closing message.
    if (outcomes.error().kind != JoinError::Kind::Cancelled) {
      logging::error(kTarget, "[validate_audio_files_streaming] スレッドエラー: " + outcomes.error().to_string());
    }
    return finish();
  }
  // Looked at again because the flag may have been set while the batch ran, leaving skipped slots
  // at their default, which reads as valid.
  if (cancelled) return finish();
  // Has to come before send, which reports `progress`.
  progress = end;
  // An empty list is done at once: begin and end are both 0, and one message with empty lists goes
  // out.
  const bool done = progress >= paths.size();
  const std::vector<std::string> batch_paths(paths.begin() + static_cast<std::ptrdiff_t>(begin),
                                             paths.begin() + static_cast<std::ptrdiff_t>(end));
  send(batch_paths, *outcomes, done);
  // Calls ended directly and not finish, which would send a second closing message.
  if (done) return ctx->held<ValidationRuns>().ended(this);
  // Each batch is a task of its own, so a long run never holds a worker from the others.
  ctx->runtime().spawn([self = shared_from_this()] { self->step(); });
}

}  // namespace

ValidationOutcome validate_audio_path(const std::string& path) {
  struct stat st {};
  // Only a successful stat with size 0 is answered here. When stat fails, the parser is left to
  // meet the problem and its error picks the code.
  if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && st.st_size == 0) {
    return ValidationOutcome::cannot_read("empty");
  }
  auto header = audio_core::parser::parse_header_from_path(path);
  if (!header) return from_header_error(header.error());
  if (header->file_type == audio_core::AudioFileType::Aac || header->file_type == audio_core::AudioFileType::M4a)
    return probe_decoder(path, *header);
  return ValidationOutcome::valid();
}

std::string validation_progress_json(const std::vector<std::string>& paths,
                                     const std::vector<ValidationOutcome>& outcomes, size_t progress, size_t total,
                                     bool done) {
  std::vector<std::string> valid, invalid;
  std::string details = "[";
  // Paths and outcomes are paired by index, and the loop stops at the shorter list.
  for (size_t i = 0; i < paths.size() && i < outcomes.size(); ++i) {
    if (outcomes[i].kind == ValidationOutcome::Kind::Valid) {
      valid.push_back(paths[i]);
      continue;
    }
    invalid.push_back(paths[i]);
    // The text starts as a single bracket, so a longer one already holds an entry and needs a
    // comma.
    if (details.size() > 1) details.push_back(',');
    write_invalid_file_detail(details, paths[i],
                              outcomes[i].kind == ValidationOutcome::Kind::Unsupported ? "unsupported" : "cannotRead",
                              outcomes[i].code);
  }
  details += "]";
  return "{\"validFiles\":" + path_array_json(valid) + ",\"invalidFiles\":" + path_array_json(invalid) +
         ",\"invalidFileDetails\":" + details + ",\"done\":" + (done ? "true" : "false") +
         ",\"progress\":" + std::to_string(progress) + ",\"total\":" + std::to_string(total) + "}";
}

void validate_audio_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto done = ctx.runtime().run_blocking([path = std::move(*path)] { return validate_audio_path(path); });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  // The reply carries only usable or not; the outcome's code is dropped.
  reply.ok(done->kind == ValidationOutcome::Kind::Valid ? "true" : "false");
}

void validate_audio_files_streaming(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return reply.err(paths.error());
  auto batch = args.required<support::Usize>("batchSize");
  if (!batch) return reply.err(batch.error());
  auto channel = args.channel("onProgress");
  if (!channel) return reply.err(channel.error());

  auto run = std::make_shared<ValidationRun>();
  run->ctx = &ctx;
  run->window = call.window;
  run->channel = channel->id;
  run->paths = std::move(*paths);
  run->batch = batch->value == 0 ? kDefaultBatch : static_cast<size_t>(batch->value);
  // Only an earlier run on the same channel gives way; other tabs' runs go on.
  ctx.held<ValidationRuns>().start(run);
  // Answered before the first batch, so the reply does not wait for any file. The run is already
  // registered by then, so a cancel can find it.
  reply.ok("null");
  // The first batch is checked within this call; later ones run as spawned tasks.
  run->step();
}

void cancel_validation_task(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  // With a channel only that run stops; without one, every run of the calling page.
  std::optional<uint64_t> channel;
  // A missing argument and an explicit null both mean every run of the window. A malformed channel
  // is an error and cancels nothing.
  if (const auto* m = call.args.find("onProgress"); m != nullptr && call.args.value_text(*m) != "null") {
    auto ref = args.channel("onProgress");
    if (!ref) return reply.err(ref.error());
    channel = ref->id;
  }
  ctx.held<ValidationRuns>().cancel(call.window, channel);
  reply.ok("null");
}

}  // namespace tarn2::commands
