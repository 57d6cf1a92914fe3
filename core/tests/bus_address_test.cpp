// D-Bus address lists read as the bus libraries read them, strictly enough that both read them
// alike, and values escaped so that a folder's name can never start an address of its own.

#include <gtest/gtest.h>

#include <string>

#include "platform/bus_address.hpp"

namespace mardelion {
namespace {

// The addresses as "transport key=value …", joined by " | "; "refusée" when the list is.
std::string described(const char* text) {
  const auto addresses = platform::parse_bus_addresses(text);
  if (!addresses) return "refusée";
  std::string out;
  for (const auto& address : *addresses) {
    if (!out.empty()) out += " | ";
    out += address.transport;
    for (const auto& [key, value] : address.values) out += " " + key + "=" + value;
  }
  return out;
}

TEST(BusAddress, ListsAreReadWholeOrNotAtAll) {
  const struct {
    const char* text;
    const char* read;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "unix path=/run/user/1000/bus"},
      {"unix:abstract=/tmp/dbus-x,guid=0a1b;unix:path=/run/bus", "unix abstract=/tmp/dbus-x guid=0a1b | unix path=/run/bus"},
      {"unix:path=/tmp/x%3bunixexec%3Apath%3d/f/bus", "unix path=/tmp/x;unixexec:path=/f/bus"},
      {"unixexec:path=/bin/sh", "unixexec path=/bin/sh"},
      {"unix:", "unix"},
      {"unix:path=/tmp/x;unixexec:path=/f", "unix path=/tmp/x | unixexec path=/f"},
      // A bare byte that must be escaped: libdbus refuses it where sd-bus takes it.
      {"unix:path=/tmp/a b", "refusée"},
      {"unix:path=/tmp/a=b", "refusée"},
      {"unix:path=/a%3", "refusée"},
      {"unix:path=/a%zz", "refusée"},
      // Empty addresses and pairs, missing transports, keys and '='.
      {"", "refusée"},
      {";", "refusée"},
      {"unix:path=/a;", "refusée"},
      {"unix:path=/a;;unix:path=/b", "refusée"},
      {"unix:path=/a,", "refusée"},
      {"path=/a", "refusée"},
      {":path=/a", "refusée"},
      {"unix:path", "refusée"},
      {"unix:=/a", "refusée"},
      {"unix:pa%74h=/a", "refusée"},
      // One key once: the libraries differ on which of two they take.
      {"unix:path=/a,path=/b", "refusée"},
  };
  for (const auto& c : cases) EXPECT_EQ(described(c.text), c.read) << c.text;
}

TEST(BusAddress, AnEscapedValueIsReadBackAsItWas) {
  const std::string folder = "/tmp/x;unixexec:path=/home/u/f,guid=1 %é\n";
  const std::string escaped = platform::escaped_bus_value(folder);
  EXPECT_EQ(escaped.find_first_of(";:,= \n"), std::string::npos) << escaped;
  const auto addresses = platform::parse_bus_addresses("unix:path=" + escaped);
  ASSERT_TRUE(addresses.has_value()) << escaped;
  ASSERT_EQ(addresses->size(), 1u);
  EXPECT_EQ((*addresses)[0].value("path"), folder);
  EXPECT_EQ(platform::escaped_bus_value("/run/user/1000/a-b_c.d\\*"), "/run/user/1000/a-b_c.d\\*");
}

}  // namespace
}  // namespace mardelion
