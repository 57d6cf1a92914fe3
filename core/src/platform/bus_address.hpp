#pragma once
// D-Bus addresses ("unix:path=/run/user/1000/bus;unix:abstract=…"), read as the bus libraries
// read them: a list of addresses separated by ';', each a transport, ':' and key=value pairs
// separated by ','. A value carries every byte outside [-0-9A-Za-z_/.\*] as %XX: the libraries
// differ on a bare one (libdbus refuses it, sd-bus takes it), so a list that spells one out is
// read by no one here.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mardelion::platform {

struct BusAddress {
  std::string transport;                                    // "unix", "tcp", "unixexec"…
  std::vector<std::pair<std::string, std::string>> values;  // each key once, its value unescaped

  // The value of `key`, or nothing.
  std::optional<std::string> value(std::string_view key) const;
};

// Every address of the list; nothing when one is malformed: empty, without transport, a pair
// without '=' or with a key seen before, a bare byte that must be escaped, a broken %XX.
std::optional<std::vector<BusAddress>> parse_bus_addresses(std::string_view text);

// `value` as an address carries it: every byte outside [-0-9A-Za-z_/.\*] as %XX.
std::string escaped_bus_value(std::string_view value);

}  // namespace mardelion::platform
