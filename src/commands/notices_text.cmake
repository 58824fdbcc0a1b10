# Writes the notices text (see notices.cmake) and the C++ source that holds it as
# bytes, so that it needs no escaping. Run as a build step:
#   cmake -DFRONTEND_DIR=<frontend> -DBACKEND=<notices_backend.cmake> -DOUT_DIR=<dir> -P notices_text.cmake
# BACKEND sets _notices_linked, the libraries the build links (configure time).
cmake_minimum_required(VERSION 3.21)  # file(COPY_FILE ... ONLY_IF_DIFFERENT)
include("${BACKEND}")
set(_licences "${CMAKE_CURRENT_LIST_DIR}/licences")
if(NOT EXISTS "${FRONTEND_DIR}/node_modules")
  message(FATAL_ERROR "The front end's packages are not installed (${FRONTEND_DIR}/node_modules is missing); "
    "the notices must name them. Run scripts/install-deps, which runs `npm ci` in frontend/, then build again.")
endif()

# Where each licence's full text comes from: the system's common licences, or a file
# of ours for the short ones that the system does not keep.
set(_notices_licence_text_MIT "${_licences}/MIT.txt")
set(_notices_licence_text_BSL-1.0 "${_licences}/BSL-1.0.txt")
set(_notices_licence_text_BSD-3-Clause "${_licences}/BSD-3-Clause.txt")
set(_notices_licence_text_blessing "${_licences}/blessing.txt")
set(_notices_licence_text_Apache-2.0 "/usr/share/common-licenses/Apache-2.0")
set(_notices_licence_text_CC0-1.0 "/usr/share/common-licenses/CC0-1.0")
set(_notices_licence_text_GPL-2.0-or-later "/usr/share/common-licenses/GPL-2")
set(_notices_licence_text_LGPL-2.1-or-later "/usr/share/common-licenses/LGPL-2.1")

# The page's bundled packages: name | licence | address | version, from their own files.
set(_notices_page "")
set(_notices_modules "${FRONTEND_DIR}/node_modules")
file(READ "${FRONTEND_DIR}/package.json" _notices_manifest)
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
    message(FATAL_ERROR "The page's package ${name} is not installed (${manifest_file}); the notices must name it. "
      "Run scripts/install-deps, which runs `npm ci` in frontend/, then build again.")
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

set(_out "${OUT_DIR}/notices.txt")
file(WRITE ${_out}.new "${_notices_text}")
# Written only when changed, so that an unchanged text compiles nothing again.
file(COPY_FILE ${_out}.new ${_out} ONLY_IF_DIFFERENT)
file(READ ${_out} TARN2_NOTICES_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," TARN2_NOTICES_BYTES "${TARN2_NOTICES_HEX}")
file(CONFIGURE OUTPUT ${OUT_DIR}/notices_text.cpp CONTENT
"// Generated by src/commands/notices_text.cmake from the packages the build uses; do not edit.
#include \"commands/notices_text.h\"

namespace tarn2::commands {
namespace {
const unsigned char kBytes[] = {@TARN2_NOTICES_BYTES@ 0};
}  // namespace
extern const std::string_view kNoticesText(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1);
}  // namespace tarn2::commands
" @ONLY)
