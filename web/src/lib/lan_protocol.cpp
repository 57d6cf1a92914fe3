/*
 * Answers the LAN server's requests: every request must carry a Host that names this machine, then
 * GET "/" returns the embedded dashboard page, GET /api/snapshot returns the cached snapshot
 * document to a holder of a valid bearer token, and POST /api/pair trades the configured code for
 * a new token. A request is handled in two steps: begin_request either answers at once or asks for
 * a body up to a limit, and finish_request judges that body; handle_request chains both through a
 * callback. The configuration, viewers and pairing failures are each guarded by their own mutex,
 * and no two of them are held at once.
 */
#include "lan_protocol.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lan_document.hpp"
#include "lan_page.hpp"
#include "lan_random.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

constexpr std::string_view kSnapshotPath = "/api/snapshot";
constexpr std::string_view kPairPath = "/api/pair";

// The target up to its first '?': "/api/snapshot?x=1" gives "/api/snapshot", and a target without
// '?' is kept whole.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool is_pairing(const LanRequestHead& head) {
  return head.method == HttpMethod::Post && path_of(head.target) == kPairPath;
}

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of the first header of that name; later ones are ignored.
const std::string* header_value(const LanRequestHead& head, std::string_view wanted) {
  for (const auto& [name, value] : head.headers) {
    if (equals_ignoring_ascii_case(name, wanted)) return &value;
  }
  return nullptr;
}

const std::string* authorization_value(const LanRequestHead& head) { return header_value(head, "Authorization"); }

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name or address of a Host value without its port; empty when the value is malformed.
std::string_view host_name_part(std::string_view host) {
  // A bracketed address may be followed only by nothing or by ':' and digits: "[::1]:8080" gives
  // "::1", while "[::1]x" gives empty.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return {};
    return host.substr(1, close - 1);
  }
  // The first colon splits name from port, so "pc:80" gives "pc", while an unbracketed IPv6
  // address such as "::1" gives empty because ":1" is not all digits.
  const size_t colon = host.find(':');
  if (colon == std::string_view::npos) return host;
  if (!all_digits(host.substr(colon + 1))) return {};
  return host.substr(0, colon);
}

// A request without any Host header is refused.
bool host_allowed(const LanState& state, const LanRequestHead& head) {
  const std::string* host = header_value(head, "Host");
  if (host == nullptr) return false;
  return host_names_this_machine(*host, state.local_addresses(), state.computer_name());
}

// Built once and returned by reference; callers copy it into their own response.
const LanResponse& host_refused() {
  static const LanResponse response = error_response(403, "hôte refusé");
  return response;
}

// With no code configured every request passes; otherwise the header must begin with "Bearer " in
// that exact case, and the rest must match a stored token digest.
bool authorised(const LanConfig& config, const std::string* authorization) {
  if (!config.code) return true;
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization == nullptr || authorization->size() < kScheme.size()) return false;
  if (std::string_view(*authorization).substr(0, kScheme.size()) != kScheme) return false;
  return token_matches(config.tokens, std::string_view(*authorization).substr(kScheme.size()));
}

// The configuration lock is released before the viewers lock is taken, and both before the
// document is built, so a slow build holds neither. Each authorised request records its client's
// last time in the viewers map.
LanResponse snapshot_request(LanState& state, const LanRequestHead& head) {
  bool show_processes = false;
  {
    std::lock_guard lock(state.config.mutex);
    if (!authorised(state.config.value, authorization_value(head))) return error_response(401, "code requis");
    show_processes = state.config.value.show_processes;
  }
  {
    std::lock_guard lock(state.viewers.mutex);
    state.viewers.value[head.client] = state.now();
  }
  const LatestView latest = read_latest_with_alerts(*state.shared);
  return respond(200, kJsonType, *state.documents.text(latest, show_processes));
}

const LanResponse& too_many_attempts() {
  static const LanResponse response = error_response(429, "trop d'essais, patientez une minute");
  return response;
}

// A missing body, or one that is not valid UTF-8, is answered 400 before it is parsed.
LanResponse pairing_with_body(LanState& state, const LanRequestHead& head, const std::optional<std::string>& body) {
  if (!body || !is_valid_utf8(*body)) return error_response(400, "requête illisible");

  // Parsed without exceptions, so malformed JSON becomes a discarded value; like a non-object or a
  // "code" that is not a string, it is then judged as an empty code.
  const auto parsed = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  const std::string presented = pair_code(parsed).value_or(std::string());

  // The code is copied under the configuration lock and that lock is released before the pairing
  // lock, so the two are never nested.
  std::optional<std::string> configured;
  {
    std::lock_guard lock(state.config.mutex);
    configured = state.config.value.code;
  }

  // The limits are checked again where the attempt is judged, under the same lock that records
  // a failure: otherwise many attempts sent side by side (or with slow bodies) would all pass
  // the early check and be judged, and the limits would bound nothing.
  {
    std::lock_guard lock(state.pairing.mutex);
    const auto now = state.now();
    if (pairing_blocked(state.pairing.value, head.client, now)) return too_many_attempts();
    // With no code configured, every attempt is recorded as a failure.
    if (!configured || !secret_equals(*configured, presented)) {
      record_failure(state.pairing.value, head.client, now);
      return error_response(403, "code incorrect");
    }
  }

  // The token is made outside every lock; only its digest is kept, and the token itself is sent
  // once in the response.
  std::string token = new_token();
  {
    std::lock_guard lock(state.config.mutex);
    auto& tokens = state.config.value.tokens;
    tokens.push_back(token_digest(token));
    // Only the newest kMaxTokens digests are kept: one past the cap erases the oldest, at the
    // front.
    if (tokens.size() > kMaxTokens) tokens.erase(tokens.begin(), tokens.end() - kMaxTokens);
  }
  return respond_json(200, nlohmann::json{{"token", std::move(token)}});
}

}  // namespace

// A trailing dot is dropped first, so "localhost." is treated as "localhost"; then the name must
// be localhost, a form of the computer's name, or one of the non-empty known names compared
// without ASCII case.
bool host_names_this_machine(std::string_view host, const std::vector<std::string>& names,
                             std::string_view computer_name) {
  std::string_view name = host_name_part(host);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return false;
  if (equals_ignoring_ascii_case(name, "localhost")) return true;
  if (names_the_computer(name, computer_name)) return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& known) { return !known.empty() && equals_ignoring_ascii_case(name, known); });
}

// Matches the whole computer name, or its first label alone or followed by one listed suffix: for
// "desk.corp.example", "DESK" and "desk.local" match but "desk.corp" does not.
bool names_the_computer(std::string_view name, std::string_view computer_name) {
  // The suffixes that mDNS, home routers and local resolvers put after a computer's name. None
  // is a domain anyone can register, so no other site can make a name of this form point here.
  static constexpr std::string_view kPrivateSuffixes[] = {".local", ".lan", ".home", ".home.arpa", ".internal",
                                                          ".localdomain"};
  if (computer_name.empty()) return false;
  if (equals_ignoring_ascii_case(name, computer_name)) return true;
  const std::string_view label = computer_name.substr(0, computer_name.find('.'));
  if (label.empty() || name.size() < label.size() || !equals_ignoring_ascii_case(name.substr(0, label.size()), label)) {
    return false;
  }
  const std::string_view rest = name.substr(label.size());
  return rest.empty() || std::any_of(std::begin(kPrivateSuffixes), std::end(kPrivateSuffixes),
                                     [&](std::string_view suffix) { return equals_ignoring_ascii_case(rest, suffix); });
}

bool origin_is_host(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return origin.size() == kScheme.size() + host.size() &&
         equals_ignoring_ascii_case(origin.substr(0, kScheme.size()), kScheme) &&
         equals_ignoring_ascii_case(origin.substr(kScheme.size()), host);
}

// Method names are matched case-sensitively; any other spelling is Other.
HttpMethod parse_method(std::string_view method) {
  if (method == "GET") return HttpMethod::Get;
  if (method == "HEAD") return HttpMethod::Head;
  if (method == "POST") return HttpMethod::Post;
  return HttpMethod::Other;
}

// Every response carries the same headers: no caching, no framing, no referrer, and a policy
// allowing only inline script and style, same-origin fetches and data: images.
HeaderList response_headers(const LanResponse& response) {
  return {
      {"Content-Type", response.content_type},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; img-src data:"},
  };
}

LanResponse respond(int status, std::string_view content_type, std::string body) {
  return LanResponse{status, std::string(content_type), std::move(body)};
}

LanResponse respond_json(int status, const nlohmann::json& value) {
  return respond(status, kJsonType, json_text(value));
}

LanResponse error_response(int status, std::string_view message) {
  return respond_json(status, nlohmann::json{{"error", std::string(message)}});
}

// Lengths are compared first; equal lengths are compared by libsodium in time that does not depend
// on where bytes differ, and two empty values count as equal.
bool secret_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The presented token is digested once and compared with each stored digest until one matches.
bool token_matches(const std::vector<std::string>& stored_digests, std::string_view presented_token) {
  const std::string presented = token_digest(presented_token);
  for (const auto& stored : stored_digests) {
    if (secret_equals(stored, presented)) return true;
  }
  return false;
}

std::optional<std::string> pair_code(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("code");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A client's first failure creates its record with count 0, at once raised to 1. The shared window
// starts at the first failure after a reset, with a count of 1.
void record_failure(PairingState& pairing, const std::string& client, LanClock::time_point now) {
  auto [it, inserted] = pairing.failures.try_emplace(client, FailureRecord{0, now});
  it->second.count += 1;
  it->second.last = now;
  if (!pairing.window_start) {
    pairing.window_start = now;
    pairing.window_count = 1;
  } else {
    pairing.window_count += 1;
  }
}

// A client's record lasts until it has made no failure for kFailureWindowSecs whole seconds.
void purge_failures(PairingState& pairing, LanClock::time_point now) {
  std::erase_if(pairing.failures, [&](const auto& entry) {
    return whole_seconds_since(entry.second.last, now) >= kFailureWindowSecs;
  });
}

// Stale records and an expired window are cleared before judging, so old failures never block.
// Blocked when this client reached kClientFailureLimit failures, or all clients together reached
// kWindowFailureLimit inside the current window.
bool pairing_blocked(PairingState& pairing, const std::string& client, LanClock::time_point now) {
  purge_failures(pairing, now);
  if (pairing.window_start && whole_seconds_since(*pairing.window_start, now) >= kFailureWindowSecs) {
    pairing.window_start.reset();
  }
  const auto it = pairing.failures.find(client);
  if (it != pairing.failures.end() && it->second.count >= kClientFailureLimit) return true;
  return pairing.window_start && pairing.window_count >= kWindowFailureLimit;
}

// The Host check comes first, so every route, the page included, is refused to a foreign host. Any
// other method or path, HEAD included, is answered 404.
std::variant<LanResponse, ReadBody> begin_request(LanState& state, const LanRequestHead& head) {
  // A page of another site reaching this server through a name rebound to its address.
  if (!host_allowed(state, head)) return host_refused();
  const std::string_view path = path_of(head.target);
  if (head.method == HttpMethod::Get && path == "/") {
    return respond(200, kHtmlType, std::string(dashboard_page()));
  }
  if (head.method == HttpMethod::Get && path == kSnapshotPath) return snapshot_request(state, head);
  if (is_pairing(head)) {
    // A page of another site posting codes: refused before the limits so that it can neither
    // guess nor lock pairing for the devices on the network. Clients without Origin are no
    // browser page.
    const std::string* origin = header_value(head, "Origin");
    // host_allowed has already returned true, which requires a Host header, so this lookup finds
    // one.
    if (origin != nullptr && !origin_is_host(*origin, *header_value(head, "Host"))) {
      return error_response(403, "origine refusée");
    }
    // An early check, so that a blocked client's body is never read; pairing_with_body checks
    // again.
    bool blocked = false;
    {
      std::lock_guard lock(state.pairing.mutex);
      blocked = pairing_blocked(state.pairing.value, head.client, state.now());
    }
    if (blocked) return too_many_attempts();
    return ReadBody{kPairBodyLimit};
  }
  return error_response(404, "introuvable");
}

// A body past kPairBodyLimit is cut to that limit before it is judged.
LanResponse finish_request(LanState& state, const LanRequestHead& head, std::optional<std::string> body) {
  if (!is_pairing(head)) return error_response(404, "introuvable");
  if (body && body->size() > kPairBodyLimit) body->resize(kPairBodyLimit);
  return pairing_with_body(state, head, body);
}

// Without a read_body callback a pairing request gets no body and is answered 400.
LanResponse handle_request(LanState& state, const LanRequestHead& head,
                           const std::function<std::optional<std::string>(size_t limit)>& read_body) {
  auto first = begin_request(state, head);
  if (auto* response = std::get_if<LanResponse>(&first)) return std::move(*response);
  const size_t limit = std::get<ReadBody>(first).limit;
  return finish_request(state, head, read_body ? read_body(limit) : std::nullopt);
}

}  // namespace mardelion
