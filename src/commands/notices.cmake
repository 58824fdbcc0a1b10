# The notices text: which open source software the program is built from, under which
# licence, and the full text of each licence, from what the build really uses. A
# back-end library is listed only when the build links it, with the version of the
# installed package its header comes from: that is settled here, when the build is
# configured. The page's packages are read when tarn2_commands is built
# (notices_text.cmake), like the page itself, so that configuring needs no installed
# page packages.

# Back-end libraries, in the order they are listed: name | licence | address | a header
# the build includes (its package gives the version) | the CMake targets that link it
# (any one of them, comma-separated).
set(_notices_backend
  "nlohmann/json|MIT|https://github.com/nlohmann/json|nlohmann/json.hpp|nlohmann_json::nlohmann_json"
  "tl::expected|CC0-1.0|https://github.com/TartanLlama/expected|tl/expected.hpp|tl::expected"
  "spdlog|MIT|https://github.com/gabime/spdlog|spdlog/spdlog.h|spdlog::spdlog"
  "{fmt}|MIT|https://github.com/fmtlib/fmt|fmt/format.h|fmt::fmt"
  "date|MIT|https://github.com/HowardHinnant/date|date/date.h|hinnant_date"
  "cpp-httplib|MIT|https://github.com/yhirose/cpp-httplib|httplib.h|httplib_header"
  "SQLiteC++|MIT|https://github.com/SRombauts/SQLiteCpp|SQLiteCpp/SQLiteCpp.h|SQLiteCpp"
  "simdjson|Apache-2.0|https://github.com/simdjson/simdjson|simdjson.h|simdjson::simdjson,simdjson,PkgConfig::SIMDJSON"
  "Asio|BSL-1.0|https://think-async.com/Asio/|asio.hpp|asio_standalone"
  "oneTBB|Apache-2.0|https://github.com/oneapi-src/oneTBB|oneapi/tbb.h|TBB::tbb"
  "libFLAC|BSD-3-Clause|https://xiph.org/flac/|FLAC/stream_decoder.h|PkgConfig::FLAC"
  "libvorbis|BSD-3-Clause|https://xiph.org/vorbis/|vorbis/codec.h|PkgConfig::VORBIS"
  "libogg|BSD-3-Clause|https://xiph.org/ogg/|ogg/ogg.h|PkgConfig::VORBIS"
  "RE2|BSD-3-Clause|https://github.com/google/re2|re2/re2.h|PkgConfig::RE2"
  "libuuid|BSD-3-Clause|https://github.com/util-linux/util-linux|uuid/uuid.h|PkgConfig::UUID"
  "Brotli|MIT|https://github.com/google/brotli|brotli/decode.h|PkgConfig::BROTLI"
  "ICU|MIT|https://icu.unicode.org/|unicode/uversion.h|PkgConfig::ICU"
  "SQLite|blessing|https://www.sqlite.org/|sqlite3.h|PkgConfig::SQLITE3"
  "FFTW|GPL-2.0-or-later|https://www.fftw.org/|fftw3.h|PkgConfig::FFTW3F"
  "FFmpeg (libavformat, libavcodec, libavutil)|LGPL-2.1-or-later|https://ffmpeg.org/|libavformat/avformat.h|PkgConfig::FFMPEG"
  "LAME|LGPL-2.1-or-later|https://lame.sourceforge.io/|lame/lame.h|mp3lame"
  "PulseAudio client library|LGPL-2.1-or-later|https://www.freedesktop.org/wiki/Software/PulseAudio/|pulse/pulseaudio.h|PkgConfig::PULSE"
  "GLib and GIO|LGPL-2.1-or-later|https://gitlab.gnome.org/GNOME/glib|gio/gio.h|PkgConfig::GIO"
  "GTK|LGPL-2.1-or-later|https://www.gtk.org/|gtk/gtk.h|PkgConfig::GTK3"
  "WebKitGTK|LGPL-2.1-or-later|https://webkitgtk.org/|webkit2/webkit2.h|PkgConfig::WEBKIT"
)

# The upstream version of the installed package that holds `header`: the package
# manager is asked which package owns the file the compiler finds.
function(_notices_package_version header out)
  set(${out} "" PARENT_SCOPE)
  find_file(_notices_file NAMES ${header} PATH_SUFFIXES webkitgtk-4.1 gtk-3.0 glib-2.0 NO_CACHE)
  if(NOT _notices_file)
    return()
  endif()
  execute_process(COMMAND dpkg-query -S ${_notices_file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()
  endif()
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()
  endif()
  # Debian's epoch, revision and repackaging marks are not part of the upstream version.
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  string(REGEX REPLACE "[+~](dfsg|ds|repack|really).*$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

set(_notices_linked "")
foreach(entry IN LISTS _notices_backend)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 licence)
  list(GET fields 2 address)
  list(GET fields 3 header)
  list(GET fields 4 target)
  string(REPLACE "," ";" targets "${target}")
  set(linked FALSE)
  foreach(candidate IN LISTS targets)
    if(TARGET ${candidate})
      set(linked TRUE)
    endif()
  endforeach()
  if(NOT linked)
    continue()
  endif()
  _notices_package_version(${header} version)
  if(version STREQUAL "")
    set(version "(version not recorded)")
  endif()
  list(APPEND _notices_linked "${name}|${licence}|${address}|${version}")
endforeach()


# The libraries found, for the build step that writes the text.
set(_notices_backend_file "${CMAKE_CURRENT_BINARY_DIR}/notices_backend.cmake")
set(_notices_backend_content "set(_notices_linked")
foreach(entry IN LISTS _notices_linked)
  string(APPEND _notices_backend_content "\n  [==[${entry}]==]")
endforeach()
string(APPEND _notices_backend_content ")\n")
file(CONFIGURE OUTPUT "${_notices_backend_file}" CONTENT "${_notices_backend_content}" @ONLY)

# package-lock.json stands for what npm installed in node_modules.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp ${CMAKE_CURRENT_BINARY_DIR}/notices.txt
  COMMAND ${CMAKE_COMMAND} -DFRONTEND_DIR=${PROJECT_SOURCE_DIR}/frontend -DBACKEND=${_notices_backend_file}
          -DOUT_DIR=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/notices_text.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/notices_text.cmake ${_notices_backend_file}
          ${PROJECT_SOURCE_DIR}/frontend/package.json ${PROJECT_SOURCE_DIR}/frontend/package-lock.json
  COMMENT "Writing the third-party notices"
  VERBATIM)
target_sources(tarn2_commands PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp)
