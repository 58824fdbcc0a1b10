#pragma once
// Direct access to a file's bytes: the whole file, a byte range, or a range of
// uncompressed samples as floats. Every read is capped at 64 MiB and reads
// regular files only, so a named pipe or a device can never hold a worker.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"
#include "support/io_error.h"

namespace tarn2::commands {

inline constexpr uint64_t kReadLimit = 64ull * 1024 * 1024;

// Up to `length` bytes from `offset`; errors are the command's errors.
tl::expected<std::vector<uint8_t>, AppError> read_byte_range(const std::string& path, uint64_t offset, uint64_t length);

// A whole regular file of at most kReadLimit bytes.
struct WholeFileError {
  enum class Kind { Io, TooLarge };
  Kind kind = Kind::Io;
  support::IoError io;
};
tl::expected<std::string, WholeFileError> read_whole_file(const std::string& path);

// The command's error for a whole-file read that failed.
AppError whole_file_error(const WholeFileError& error);

// [b, b, ...] of byte values.
std::string byte_array_json(const std::vector<uint8_t>& bytes);
std::string byte_array_json(std::string_view bytes);

void read_file(AppContext& ctx, const CommandCall& call, Reply& reply);
void read_file_range(AppContext& ctx, const CommandCall& call, Reply& reply);
void decode_audio_range(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
