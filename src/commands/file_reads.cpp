/*
 * Answers three commands that read a file and reply with a JSON array of numbers: its bytes, a
 * range of its bytes, or a range decoded to float samples. Each command decodes its arguments
 * first, then reads and formats inside one run_blocking step, so disk work and number formatting
 * share that step. Both readers open the file, pass kReadLimit as the bound and use read_at for
 * the actual bytes. Failures come back in two layers, the runtime's own error outside and the
 * command's error inside, and the outer one must be tested first.
 */
#include "commands/file_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "decoder/pcm_reader.h"
#include "io/file.h"
#include "support/json_write.h"

namespace tarn2::commands {

namespace {

// Reads until `buffer` is full or the file ends; returns the bytes read.
tl::expected<size_t, support::IoError> read_at(int fd, uint64_t offset, uint8_t* buffer, size_t length) {
  // A count below `length` means the end of the file was reached, and read_whole_file relies on
  // that. On an error the bytes already read are not reported.
  size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so each round asks for the rest: with a length of
    // 100 and 60 bytes read, the next call asks for 40 at offset + 60.
    const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal that interrupts the call before any data arrives is no failure; the same position
      // is tried again.
      if (errno == EINTR) continue;
      return tl::unexpected(support::IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

tl::expected<std::vector<uint8_t>, AppError> read_byte_range(const std::string& path, uint64_t offset,
                                                             uint64_t length) {
  // The limit is checked before the file is touched.
  if (length > kReadLimit) return tl::unexpected(app_error(keys::kFileReadTooLarge));
  auto fd = audio_core::io::open_read_only(path);
  if (!fd) return tl::unexpected(app_error(keys::kFileOpen, fd.error()));
  // The sum offset + done is later cast to off_t, which is signed. As `length` is at most
  // kReadLimit here, keeping the offset that far below the maximum means the sum cannot overflow.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - kReadLimit) {
    return tl::unexpected(app_error(keys::kFileSeek, support::IoError::from_errno(EINVAL)));
  }
  // Takes the full requested length up front, even when the file turns out to be shorter.
  std::vector<uint8_t> buffer(static_cast<size_t>(length));
  auto read = read_at(fd->get(), offset, buffer.data(), buffer.size());
  if (!read) return tl::unexpected(app_error(keys::kFileRead, read.error()));
  // A range that crosses the end is cut to what was there, and one that starts past the end gives
  // an empty vector, not an error.
  buffer.resize(*read);
  return buffer;
}

// The size from fstat is only a first guess; the end of the file decides. Open, fstat and read
// failures all carry Kind::Io, so a caller can tell them from TooLarge but not from each other.
tl::expected<std::string, WholeFileError> read_whole_file(const std::string& path) {
  auto fd = audio_core::io::open_read_only(path);
  if (!fd) return tl::unexpected(WholeFileError{WholeFileError::Kind::Io, fd.error()});
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    return tl::unexpected(WholeFileError{WholeFileError::Kind::Io, support::IoError::from_errno(errno)});
  }
  if (static_cast<uint64_t>(st.st_size) > kReadLimit)
    return tl::unexpected(WholeFileError{WholeFileError::Kind::TooLarge, {}});
  // One byte more than the limit tells a file that grew while it was read.
  std::string content(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t done = 0;
  // With a reported size of 100 the buffer holds 101: a read of 100 leaves it unfilled and ends
  // the loop. Had the file grown to 150, the first pass fills 101, the buffer becomes 202, and the
  // second pass adds 49 and stops.
  for (;;) {
    auto read = read_at(fd->get(), done, reinterpret_cast<uint8_t*>(content.data()) + done, content.size() - done);
    if (!read) return tl::unexpected(WholeFileError{WholeFileError::Kind::Io, read.error()});
    done += *read;
    if (done < content.size()) break;  // the end of the file
    // A full buffer of kReadLimit + 1 bytes proves the file is over the limit, whatever fstat
    // said.
    if (content.size() > kReadLimit) return tl::unexpected(WholeFileError{WholeFileError::Kind::TooLarge, {}});
    // The buffer starts with at least one byte, so doubling makes progress even from a reported
    // size of 0. The cap lets the check above see exactly one byte too many.
    content.resize(std::min<size_t>(content.size() * 2, kReadLimit + 1));
  }
  // Drops the unused tail, including the spare byte.
  content.resize(done);
  return content;
}

AppError whole_file_error(const WholeFileError& error) {
  if (error.kind == WholeFileError::Kind::TooLarge) return app_error(keys::kFileReadTooLarge);
  // A failed open is reported as kFileRead here too, whereas read_byte_range answers kFileOpen for
  // it.
  return app_error(keys::kFileRead, error.io);
}

std::string byte_array_json(std::string_view bytes) {
  std::string out;
  // The worst case is three digits and a comma for each byte, plus the two brackets, so the string
  // does not grow while it is filled.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Without the cast through unsigned char, a byte above 127 would turn negative where char is
    // signed and print as a huge number.
    unsigned v = static_cast<unsigned char>(bytes[i]);
    size_t n = 0;
    // Digits come out lowest first and are written back to front: 205 is stored as 5, 0, 2. The
    // test stands at the end so that 0 still yields one digit.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) out.push_back(digits[--n]);
  }
  out.push_back(']');
  return out;
}

std::string byte_array_json(const std::vector<uint8_t>& bytes) {
  return byte_array_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void read_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  // The path is moved into the closure, so `path` must not be used after this line.
  auto done = ctx.runtime().run_blocking([path = std::move(*path)]() -> tl::expected<std::string, AppError> {
    auto content = read_whole_file(path);
    if (!content) return tl::unexpected(whole_file_error(content.error()));
    return byte_array_json(std::string_view(*content));
  });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(std::move(**done));
}

void read_file_range(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto offset = args.required<uint64_t>("offset");
  if (!offset) return reply.err(offset.error());
  auto length = args.required<uint64_t>("length");
  if (!length) return reply.err(length.error());
  auto done = ctx.runtime().run_blocking([path = std::move(*path), offset = *offset, length = *length] {
    // Only a successful read is turned into JSON; an error passes through map unchanged.
    return read_byte_range(path, offset, length).map([](const auto& bytes) { return byte_array_json(bytes); });
  });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(std::move(**done));
}

void decode_audio_range(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto offset = args.required<uint64_t>("offset");
  if (!offset) return reply.err(offset.error());
  auto length = args.required<uint64_t>("length");
  if (!length) return reply.err(length.error());
  auto bit_depth = args.required<uint16_t>("bitDepth");
  if (!bit_depth) return reply.err(bit_depth.error());
  auto encoding = args.required<std::string>("encoding");
  if (!encoding) return reply.err(encoding.error());
  auto big_endian = args.required<bool>("bigEndian");
  if (!big_endian) return reply.err(big_endian.error());
  using audio_core::decoder::AudioEncoding;
  // The match is exact, and any text other than "float" is taken as PCM and not refused.
  const AudioEncoding kind = *encoding == "float" ? AudioEncoding::Float : AudioEncoding::Pcm;
  auto done = ctx.runtime().run_blocking([path = std::move(*path), offset = *offset, length = *length,
                                          bits = *bit_depth, kind,
                                          big = *big_endian]() -> tl::expected<std::string, AppError> {
    auto bytes = read_byte_range(path, offset, length);
    if (!bytes) return tl::unexpected(bytes.error());
    auto samples = audio_core::decoder::pcm_bytes_to_f32(*bytes, bits, kind, big);
    if (!samples) return tl::unexpected(app_error(keys::kAudioDecode, samples.error()));
    std::string out;
    // Twelve characters a sample is an estimate that saves regrowth, not a bound; longer numbers
    // still fit because the string can grow.
    out.reserve(samples->size() * 12 + 2);
    out.push_back('[');
    for (size_t i = 0; i < samples->size(); ++i) {
      if (i > 0) out.push_back(',');
      support::write_f32(out, (*samples)[i]);
    }
    out.push_back(']');
    return out;
  });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(std::move(**done));
}

}  // namespace tarn2::commands
