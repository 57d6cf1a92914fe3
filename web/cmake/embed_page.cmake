# Turns the dashboard page into a C++ source: its bytes as an array, served unchanged.
# Usage: cmake -DINPUT=page.html -DOUTPUT=page.cpp -P embed_page.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f])" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from web/page/dashboard.html at build time; edit the page, not this file.
#include \"lan_page.hpp\"

namespace mardelion {
namespace {
constexpr unsigned char kDashboardPage[${size} + 1] = {
${bytes}0};
}  // namespace

std::string_view dashboard_page() {
  return std::string_view(reinterpret_cast<const char*>(kDashboardPage), ${size});
}

}  // namespace mardelion
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
