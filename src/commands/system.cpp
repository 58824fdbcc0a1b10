#include "commands/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "commands/args.h"
#include "commands/error_keys.h"
#include "commands/error_payload.h"
#include "manifest/identity.h"
#include "paths.h"
#include "platform/file_uris.h"
#include "platform/locale.h"
#include "support/json_codec.h"

namespace tarn2::commands {

namespace {

std::optional<std::filesystem::path> data_dir() { return app_data_dir(); }

}  // namespace

bool path_is_directory(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tl::expected<uint64_t, std::string> modified_millis(int64_t seconds, int64_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) {
    return tl::unexpected(error_json_message(keys::kFileModifiedTime, "invalid timestamp"));
  }
  if (seconds < 0) return tl::unexpected(error_json_time_convert());
  return static_cast<uint64_t>(seconds) * 1000u + static_cast<uint64_t>(nanoseconds) / 1'000'000u;
}

tl::expected<std::string, std::string> file_metadata_json(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return tl::unexpected(
        error_json_io(keys::kFileMetadata, support::IoError::other("file name contained an unexpected NUL byte")));
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return tl::unexpected(error_json_io(keys::kFileMetadata, support::IoError::from_errno(errno)));
  }
  auto millis = modified_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (!millis) return tl::unexpected(millis.error());
  support::JsonOut out(false);
  out.begin_object();
  out.key("size");
  out.u64(static_cast<uint64_t>(st.st_size));
  out.key("last_modified");
  out.u64(*millis);
  out.end_object();
  return out.take();
}

void is_directory(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  reply.ok(path_is_directory(*path) ? "true" : "false");
}

void get_file_metadata(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto json = file_metadata_json(*path);
  if (!json) return reply.err(json.error());
  reply.ok(*json);
}

void copy_files_to_clipboard(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return reply.err(paths.error());
  // An empty list leaves the clipboard as it was.
  if (paths->empty()) return reply.ok("null");
  shell::Shell* shell = ctx.shell();
  auto written = shell == nullptr ? shell::Status(tl::unexpected(std::string("no clipboard")))
                                  : shell->copy_files_to_clipboard(*paths);
  if (!written) return reply.err(error_json_message(keys::kClipboardWrite, written.error()));
  reply.ok("null");
}

void get_log_dir(AppContext&, const CommandCall&, Reply& reply) {
  auto dir = data_dir();
  if (!dir) return reply.err(error_json_message(keys::kConfigDirResolve, "unknown path"));
  reply.ok(support::json_string(platform::lossy_utf8((*dir / "logs").string())));
}

void get_license_text(AppContext&, const CommandCall&, Reply& reply) {
  reply.ok(support::json_string(license_text()));
}

void is_ctrl_pressed(AppContext& ctx, const CommandCall&, Reply& reply) {
  // Control stands on this desktop where the page speaks of the Command key.
  shell::Shell* shell = ctx.shell();
  reply.ok(shell != nullptr && shell->control_key_held() ? "true" : "false");
}

void get_os_locale(AppContext&, const CommandCall&, Reply& reply) {
  reply.ok(support::json_string(platform::preferred_language()));
}

const std::string& license_text() {
  static const std::string text = R"(==============================================================================
Tarn 2 - Third-party notices
==============================================================================

Product: Tarn 2 0.7.1 (com.queldar.tarn2)
List made: 2026-12-17

This program is built from the packages below. Each is used under its own
licence; the licence texts follow the lists.

------------------------------------------------------------------------------
Back end
------------------------------------------------------------------------------

MIT License (7 packages)
  nlohmann/json 3.11.2            https://github.com/nlohmann/json
  tl::expected 1.0.0              https://github.com/TartanLlama/expected
  SQLiteC++ 3.2.1                 https://github.com/SRombauts/SQLiteCpp
  spdlog 1.10.0                   https://github.com/gabime/spdlog
  {fmt} 9.1.0                     https://github.com/fmtlib/fmt
  date 3.0.1                      https://github.com/HowardHinnant/date
  cpp-httplib 0.11.4              https://github.com/yhirose/cpp-httplib

Boost Software License 1.0 (2 packages)
  Asio 1.22.1                     https://think-async.com/Asio/
  Boost.Lockfree 1.74.0           https://www.boost.org/

Apache License 2.0 (1 package)
  oneTBB 2021.8.0                 https://github.com/oneapi-src/oneTBB

BSD 3-Clause License (6 packages)
  libFLAC 1.4.2                   https://xiph.org/flac/
  libvorbis 1.3.7                 https://xiph.org/vorbis/
  libogg 1.3.5                    https://xiph.org/ogg/
  RE2 2022-06-01                  https://github.com/google/re2
  libuuid (util-linux 2.38.1)     https://github.com/util-linux/util-linux
  Brotli 1.0.9                    https://github.com/google/brotli

Public Domain (1 package)
  SQLite 3.40.1                   https://www.sqlite.org/

Unicode License (1 package)
  ICU 72.1                        https://icu.unicode.org/

GNU General Public License 2.0 or later (1 package)
  FFTW 3.3.10                     https://www.fftw.org/

GNU Lesser General Public License 2.1 or later (6 packages)
  FFmpeg 5.1 (libavformat, libavcodec, libavutil)  https://ffmpeg.org/
  LAME 3.100                      https://lame.sourceforge.io/
  GTK 3.24.38                     https://www.gtk.org/
  WebKitGTK 2.50                  https://webkitgtk.org/
  PulseAudio client library 16.1  https://www.freedesktop.org/wiki/Software/PulseAudio/
  GLib 2.74                       https://gitlab.gnome.org/GNOME/glib

------------------------------------------------------------------------------
Page
------------------------------------------------------------------------------

MIT License (1 package)
  Vite 8 (module preload helper)  https://vite.dev/

------------------------------------------------------------------------------
Licence texts
------------------------------------------------------------------------------

MIT License

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.

Boost Software License - Version 1.0

Permission is hereby granted, free of charge, to any person or organization
obtaining a copy of the software and accompanying documentation covered by
this license (the "Software") to use, reproduce, display, distribute,
execute, and transmit the Software, and to prepare derivative works of the
Software, and to permit third-parties to whom the Software is furnished to
do so, all subject to the following:

The copyright notices in the Software and this entire statement, including
the above license grant, this restriction and the following disclaimer,
must be included in all copies of the Software, in whole or in part, and
all derivative works of the Software, unless such copies or derivative
works are solely in the form of machine-executable object code generated by
a source language processor.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE, TITLE AND NON-INFRINGEMENT. IN NO EVENT
SHALL THE COPYRIGHT HOLDERS OR ANYONE DISTRIBUTING THE SOFTWARE BE LIABLE
FOR ANY DAMAGES OR OTHER LIABILITY, WHETHER IN CONTRACT, TORT OR OTHERWISE,
ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER
DEALINGS IN THE SOFTWARE.

BSD 3-Clause License

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice,
   this list of conditions and the following disclaimer.
2. Redistributions in binary form must reproduce the above copyright notice,
   this list of conditions and the following disclaimer in the documentation
   and/or other materials provided with the distribution.
3. Neither the name of the copyright holder nor the names of its
   contributors may be used to endorse or promote products derived from this
   software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.

Apache License 2.0, GNU General Public License 2.0, GNU Lesser General Public
License 2.1 and the Unicode License: these texts are long and are installed
with the system, in /usr/share/common-licenses/ (Apache-2.0, GPL-2, LGPL-2.1)
and with ICU (/usr/share/doc/libicu72/copyright). The same texts are at
https://www.apache.org/licenses/LICENSE-2.0, https://www.gnu.org/licenses/
and https://www.unicode.org/license.txt.
)";
  return text;
}

}  // namespace tarn2::commands
