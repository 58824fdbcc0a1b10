# The notices text: which open source software the program is built from, under which
# licence, and the full text of each licence. It is written when the build is
# configured, from what the build really uses: a back-end library is listed only when
# the build links it, with the version of the installed package its header comes from;
# the page's packages are the ones the page bundles (its "dependencies", and the module
# preload helper that its bundler writes into the page), with their own versions and
# licences. The text is compiled into tarn2_core as bytes, so that it needs no escaping.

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

# Where each licence's full text comes from: the system's common licences, or a file
# of ours for the short ones that the system does not keep.
set(_notices_licence_text_MIT "${CMAKE_CURRENT_LIST_DIR}/licences/MIT.txt")
set(_notices_licence_text_BSL-1.0 "${CMAKE_CURRENT_LIST_DIR}/licences/BSL-1.0.txt")
set(_notices_licence_text_BSD-3-Clause "${CMAKE_CURRENT_LIST_DIR}/licences/BSD-3-Clause.txt")
set(_notices_licence_text_blessing "${CMAKE_CURRENT_LIST_DIR}/licences/blessing.txt")
set(_notices_licence_text_Apache-2.0 "/usr/share/common-licenses/Apache-2.0")
set(_notices_licence_text_CC0-1.0 "/usr/share/common-licenses/CC0-1.0")
set(_notices_licence_text_GPL-2.0-or-later "/usr/share/common-licenses/GPL-2")
set(_notices_licence_text_LGPL-2.1-or-later "/usr/share/common-licenses/LGPL-2.1")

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

# The page's bundled packages: name | licence | address | version, from their own files.
set(_notices_page "")
set(_notices_modules "${PROJECT_SOURCE_DIR}/frontend/node_modules")
file(READ "${PROJECT_SOURCE_DIR}/frontend/package.json" _notices_manifest)
string(JSON _notices_count LENGTH "${_notices_manifest}" dependencies)
math(EXPR _notices_last "${_notices_count} - 1")
set(_notices_names "")
foreach(i RANGE ${_notices_last})
  string(JSON name MEMBER "${_notices_manifest}" dependencies ${i})
  list(APPEND _notices_names "${name}")
endforeach()
# The bundler puts its small module preload helper into the page.
list(APPEND _notices_names vite)
foreach(name IN LISTS _notices_names)
  set(manifest_file "${_notices_modules}/${name}/package.json")
  if(NOT EXISTS "${manifest_file}")
    message(FATAL_ERROR "The page's package ${name} is not installed (${manifest_file}); the notices must name it.")
  endif()
  file(READ "${manifest_file}" manifest)
  string(JSON version GET "${manifest}" version)
  string(JSON licence GET "${manifest}" license)
  string(JSON address ERROR_VARIABLE no_homepage GET "${manifest}" homepage)
  if(no_homepage)
    set(address "https://www.npmjs.com/package/${name}")
  endif()
  string(REGEX REPLACE "#readme$" "" address "${address}")
  set(shown "${name}")
  if(name STREQUAL "vite")
    set(shown "vite (module preload helper)")
  endif()
  list(APPEND _notices_page "${shown}|${licence}|${address}|${version}")
endforeach()

# One section: a banner, then the components grouped by licence in order of first use.
function(_notices_section title kind_one kind_many entries out)
  string(REPEAT "=" 70 rule)
  set(text "${rule}\n${title}\n${rule}\n")
  set(licences "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 1 licence)
    list(APPEND licences "${licence}")
  endforeach()
  list(REMOVE_DUPLICATES licences)
  foreach(licence IN LISTS licences)
    set(group "")
    set(count 0)
    foreach(entry IN LISTS entries)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 name)
      list(GET fields 1 own)
      list(GET fields 2 address)
      list(GET fields 3 version)
      if(own STREQUAL licence)
        math(EXPR count "${count} + 1")
        string(APPEND group "  ${name} ${version}\n    ${address}\n")
      endif()
    endforeach()
    set(kind "${kind_many}")
    if(count EQUAL 1)
      set(kind "${kind_one}")
    endif()
    string(APPEND text "\n--- ${licence} (${count} ${kind}) ---\n${group}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
  set(_notices_used_licences ${_notices_used_licences} ${licences} PARENT_SCOPE)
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

string(REPEAT "=" 70 _notices_rule)
string(REPEAT "-" 70 _notices_dash)
string(TIMESTAMP _notices_date "%Y-%m-%d" UTC)
set(_notices_used_licences "")
set(_notices_text "${_notices_rule}\nTHIRD-PARTY SOFTWARE LICENSES\n${_notices_rule}\n\n")
string(APPEND _notices_text "Tarn 2 uses the following open source software.\n")
string(APPEND _notices_text "Generated: ${_notices_date}\n\n")
_notices_section("BACKEND LIBRARIES" "library" "libraries" "${_notices_linked}" _notices_backend_text)
string(APPEND _notices_text "${_notices_backend_text}\n")
_notices_section("FRONTEND PACKAGES" "package" "packages" "${_notices_page}" _notices_page_text)
string(APPEND _notices_text "${_notices_page_text}\n")
string(APPEND _notices_text "${_notices_rule}\nLICENSE TEXTS\n${_notices_rule}\n")
list(REMOVE_DUPLICATES _notices_used_licences)
foreach(licence IN LISTS _notices_used_licences)
  set(source "${_notices_licence_text_${licence}}")
  if(source STREQUAL "" OR NOT EXISTS "${source}")
    message(FATAL_ERROR "No text of the licence ${licence} for the notices (looked for '${source}').")
  endif()
  file(READ "${source}" licence_text)
  string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
  string(APPEND _notices_text "\n${_notices_dash}\n${licence}\n${_notices_dash}\n\n${licence_text}\n")
endforeach()

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/notices.txt.new "${_notices_text}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/notices.txt.new ${CMAKE_CURRENT_BINARY_DIR}/notices.txt COPYONLY)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/notices.txt TARN2_NOTICES_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," TARN2_NOTICES_BYTES "${TARN2_NOTICES_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp CONTENT
"// Generated by src/commands/notices.cmake from the packages the build uses; do not edit.
#include \"commands/notices_text.h\"

namespace tarn2::commands {
namespace {
const unsigned char kBytes[] = {@TARN2_NOTICES_BYTES@ 0};
}  // namespace
extern const std::string_view kNoticesText(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1);
}  // namespace tarn2::commands
" @ONLY)
target_sources(tarn2_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp)
# A changed package list of the page configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/frontend/package.json")
