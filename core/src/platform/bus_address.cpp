/*
 * Parses and escapes D-Bus address lists. parse_bus_addresses splits the text at ';'; parsed
 * splits each entry at its first ':' into a transport and ','-separated key=value pairs; unescaped
 * decodes each value. Any failure rejects the whole list. is_plain is the shared set of bytes
 * allowed bare, so a value passed through escaped_bus_value is read back unchanged by unescaped.
 */
#include "platform/bus_address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

bool is_plain(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
         c == '/' || c == '.' || c == '\\' || c == '*';
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (is_plain(value[i])) {
      out += value[i];
      continue;
    }
    // A '%' needs two characters after it: "%41" decodes to 'A', while a trailing "%4" is
    // rejected, as is any other byte that is not plain.
    if (value[i] != '%' || i + 2 >= value.size()) return std::nullopt;
    const auto high = hex_digit(value[i + 1]);
    const auto low = hex_digit(value[i + 2]);
    if (!high || !low) return std::nullopt;
    out += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  return out;
}

std::optional<BusAddress> parsed(std::string_view text) {
  const size_t colon = text.find(':');
  // An entry with no ':' or an empty transport is rejected; "unix:" with nothing after it yields
  // an address with no values.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  BusAddress address{std::string(text.substr(0, colon)), {}};
  if (colon + 1 == text.size()) return address;
  // Empty entries are kept, so "unix:path=a,," fails on an empty pair instead of skipping it.
  for (const auto& pair : text::split_list(text.substr(colon + 1), ',', text::EmptyEntries::Kept)) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    const std::string key = pair.substr(0, equals);
    if (!std::all_of(key.begin(), key.end(), is_plain)) return std::nullopt;
    auto value = unescaped(std::string_view(pair).substr(equals + 1));
    // Finding the key already stored rejects a repeat such as "path=a,path=b".
    if (!value || address.value(key)) return std::nullopt;
    address.values.emplace_back(key, std::move(*value));
  }
  return address;
}

}  // namespace

std::optional<std::string> BusAddress::value(std::string_view key) const {
  for (const auto& [name, text] : values)
    if (name == key) return text;
  return std::nullopt;
}

std::optional<std::vector<BusAddress>> parse_bus_addresses(std::string_view text) {
  std::vector<BusAddress> addresses;
  // Kept empty entries make a trailing ';' fail, because parsed rejects an entry without ':'.
  for (const auto& entry : text::split_list(text, ';', text::EmptyEntries::Kept)) {
    auto address = parsed(entry);
    if (!address) return std::nullopt;
    addresses.push_back(std::move(*address));
  }
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

std::string escaped_bus_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // Every other byte, including those above 0x7F, becomes '%' and two lowercase hex digits of
    // its unsigned value; a space, for example, becomes %20.
    if (is_plain(c)) out += c;
    else fmt::format_to(std::back_inserter(out), "%{:02x}", static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace mardelion::platform
