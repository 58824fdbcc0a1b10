# The notices text lives in notices.txt.in as plain text. The build fills in the
# project's version and compiles the result into tarn2_commands as bytes, so that the
# text has one source and needs no escaping.
configure_file(${CMAKE_CURRENT_LIST_DIR}/notices.txt.in ${CMAKE_CURRENT_BINARY_DIR}/notices.txt @ONLY)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/notices.txt TARN2_NOTICES_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," TARN2_NOTICES_BYTES "${TARN2_NOTICES_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp CONTENT
"// Generated from src/commands/notices.txt.in by notices.cmake; do not edit.
#include \"commands/notices_text.h\"

namespace tarn2::commands {
namespace {
const unsigned char kBytes[] = {@TARN2_NOTICES_BYTES@ 0};
}  // namespace
extern const std::string_view kNoticesText(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1);
}  // namespace tarn2::commands
" @ONLY)
target_sources(tarn2_commands PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp)
