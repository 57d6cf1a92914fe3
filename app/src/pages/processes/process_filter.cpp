/*
 * Implements the filter language. A query is split into lower-cased words at Unicode white space,
 * and a process passes only when every word matches it. Each word is tried in turn as a port test,
 * then as a lower bound on cpu, mem or gpu, then as an exact PID, and last as a substring of the
 * lower-cased name, description, company or user. The three list functions share this matcher and
 * differ only in which processes they consider. port_search_skipped runs the matcher again without
 * the port words, to tell when unknown listening ports may hide a match.
 */
#include "pages/processes/process_filter.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "text/unicode_lower.hpp"

namespace mardelion {
namespace {

// The query's words, each lower-cased once.
std::vector<std::string> query_tokens(std::string_view query) {
  std::vector<std::string> tokens;
  // ICU's UTF-8 macros index the bytes with 32-bit offsets.
  const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
  const int32_t n = static_cast<int32_t>(query.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past one code point; a malformed sequence gives a negative c, which counts
    // as part of a word.
    U8_NEXT(bytes, i, n, c);
    const bool white = c >= 0 && u_isUWhiteSpace(c);
    // A word runs from its first non-white code point up to the start of the next white one. For "
    // foo bar" the words are "foo" and "bar". An empty or all-white query gives no words, and that
    // matches every process.
    if (white && start >= 0) {
      tokens.push_back(unicode_lower(query.substr(static_cast<size_t>(start), static_cast<size_t>(at - start))));
      start = -1;
    } else if (!white && start < 0) {
      start = at;
    }
  }
  // A word that reaches the end of the query has no white space after it to close it.
  if (start >= 0) tokens.push_back(unicode_lower(query.substr(static_cast<size_t>(start))));
  return tokens;
}

// An unsigned 16-bit decimal: one optional '+', then ASCII digits only.
std::optional<uint16_t> read_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps value far from 32-bit overflow: "65536" and any longer run
    // are refused, while "+080" reads as 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// A decimal floating-point number: optional sign, digits with an optional point, optional
// exponent, or inf / infinity / nan. The whole text must be the number.
std::optional<double> read_bound(std::string text) {
  // A comma is read as the decimal point, so "1,5" reads as 1.5.
  for (auto& c : text)
    if (c == ',') c = '.';
  std::string_view view = text;
  bool negative = false;
  // The sign is removed here and applied at the end, because from_chars does not accept a leading
  // '+'.
  if (view.starts_with('+') || view.starts_with('-')) {
    negative = view.front() == '-';
    view.remove_prefix(1);
  }
  // from_chars would also take a second sign and "nan(…)": neither is a number here.
  if (view.empty() || view.front() == '+' || view.front() == '-' || view.find('(') != std::string_view::npos)
    return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value, std::chars_format::general);
  // Any text left over makes the whole bound invalid, so "5%" reads as nothing.
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return negative ? -value : value;
}

bool contains(const std::string& haystack_lower, const std::string& needle) {
  return haystack_lower.find(needle) != std::string::npos;
}

bool is_port_token(const std::string& token) { return token.size() >= 5 && token.starts_with("port:"); }

bool token_matches(const ProcessInfo& p, const std::string& token) {
  if (is_port_token(token)) {
    // The five characters of "port:" are skipped. A bare "port:" reads no port and so matches
    // nothing.
    const auto port = read_port(std::string_view(token).substr(5));
    if (!port || !p.listening_ports) return false;  // unknown ports match no port
    for (const uint16_t listening : *p.listening_ports)
      if (listening == *port) return true;
    return false;
  }
  if (token.size() >= 4 && (token.starts_with("cpu>") || token.starts_with("mem>") || token.starts_with("gpu>"))) {
    const auto bound = read_bound(token.substr(4));
    if (!bound) return false;
    std::optional<double> value;  // an unknown figure is above no bound
    // CPU is always known and is compared as a percentage. Memory comes in bytes and is compared
    // in MiB, so 209715200 bytes is 200 and matches "mem>150".
    if (token[0] == 'c') value = static_cast<double>(p.cpu);
    else if (token[0] == 'g' && p.gpu) value = static_cast<double>(*p.gpu);
    else if (token[0] == 'm' && p.private_working_set)
      value = static_cast<double>(*p.private_working_set) / (1024.0 * 1024.0);
    return value && *value > *bound;  // a NaN bound matches nothing
  }
  // A number matches its exact PID, but if that fails it still goes on to the substring tests, so
  // "12" can find a name that contains it.
  if (token == std::to_string(p.pid)) return true;
  return contains(unicode_lower(p.name), token) || contains(unicode_lower(p.description), token) ||
         contains(unicode_lower(p.company), token) || contains(unicode_lower(p.user), token);
}

// An empty word list matches every process.
bool tokens_match(const ProcessInfo& p, const std::vector<std::string>& tokens) {
  for (const auto& token : tokens)
    if (!token_matches(p, token)) return false;
  return true;
}

}  // namespace

bool filter_matches(const ProcessInfo& process, std::string_view query) {
  return tokens_match(process, query_tokens(query));
}

std::vector<const ProcessInfo*> filter_process_list(std::span<const ProcessInfo> processes, std::string_view query,
                                                    bool apps_only) {
  const auto tokens = query_tokens(query);
  std::vector<const ProcessInfo*> kept;
  kept.reserve(processes.size());
  for (const auto& p : processes)
    if (p.pid != 0 && (p.has_window || !apps_only) && tokens_match(p, tokens)) kept.push_back(&p);
  return kept;
}

bool port_search_skipped(std::span<const ProcessInfo> processes, std::string_view query, bool apps_only) {
  const auto tokens = query_tokens(query);
  std::vector<std::string> others;
  bool asks_port = false;
  // Port words are left out of the words checked again below. A port word that does not read ends
  // the answer at false.
  for (const auto& token : tokens) {
    if (!is_port_token(token)) others.push_back(token);
    else if (read_port(std::string_view(token).substr(5))) asks_port = true;
    else return false;  // a word that reads no port matches nothing, examined or not
  }
  if (!asks_port) return false;
  for (const auto& p : processes)
    if (p.pid != 0 && (p.has_window || !apps_only) && !p.listening_ports && tokens_match(p, others)) return true;
  return false;
}

std::vector<const ProcessInfo*> filter_detail_list(std::span<const ProcessInfo> processes, std::string_view query) {
  const auto tokens = query_tokens(query);
  std::vector<const ProcessInfo*> kept;
  kept.reserve(processes.size());
  // Unlike filter_process_list, no process is dropped for its PID or for having no window.
  for (const auto& p : processes)
    if (tokens_match(p, tokens)) kept.push_back(&p);
  return kept;
}

}  // namespace mardelion
