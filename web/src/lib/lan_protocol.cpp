#include "lan_protocol.hpp"

#include <sodium.h>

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

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool is_pairing(const LanRequestHead& head) {
  return head.method == HttpMethod::Post && path_of(head.target) == kPairPath;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of the first "Authorization" header; later ones are ignored.
const std::string* authorization_value(const LanRequestHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (equals_ignoring_ascii_case(name, "Authorization")) return &value;
  }
  return nullptr;
}

bool authorised(const LanConfig& config, const std::string* authorization) {
  if (!config.code) return true;
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization == nullptr || authorization->size() < kScheme.size()) return false;
  if (std::string_view(*authorization).substr(0, kScheme.size()) != kScheme) return false;
  return token_matches(config.tokens, std::string_view(*authorization).substr(kScheme.size()));
}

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
  return respond_json(200, snapshot_document(*latest.snapshot, latest.alerts, show_processes));
}

const LanResponse& too_many_attempts() {
  static const LanResponse response = error_response(429, "trop d'essais, patientez une minute");
  return response;
}

LanResponse pairing_with_body(LanState& state, const LanRequestHead& head, const std::optional<std::string>& body) {
  if (!body || !is_valid_utf8(*body)) return error_response(400, "requête illisible");

  const auto parsed = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  const std::string presented = pair_code(parsed).value_or(std::string());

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
    if (!configured || !secret_equals(*configured, presented)) {
      record_failure(state.pairing.value, head.client, now);
      return error_response(403, "code incorrect");
    }
  }

  std::string token = new_token();
  {
    std::lock_guard lock(state.config.mutex);
    auto& tokens = state.config.value.tokens;
    tokens.push_back(token_digest(token));
    if (tokens.size() > kMaxTokens) tokens.erase(tokens.begin(), tokens.end() - kMaxTokens);
  }
  return respond_json(200, nlohmann::json{{"token", std::move(token)}});
}

}  // namespace

HttpMethod parse_method(std::string_view method) {
  if (method == "GET") return HttpMethod::Get;
  if (method == "HEAD") return HttpMethod::Head;
  if (method == "POST") return HttpMethod::Post;
  return HttpMethod::Other;
}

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

bool secret_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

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

void purge_failures(PairingState& pairing, LanClock::time_point now) {
  std::erase_if(pairing.failures, [&](const auto& entry) {
    return whole_seconds_since(entry.second.last, now) >= kFailureWindowSecs;
  });
}

bool pairing_blocked(PairingState& pairing, const std::string& client, LanClock::time_point now) {
  purge_failures(pairing, now);
  if (pairing.window_start && whole_seconds_since(*pairing.window_start, now) >= kFailureWindowSecs) {
    pairing.window_start.reset();
  }
  const auto it = pairing.failures.find(client);
  if (it != pairing.failures.end() && it->second.count >= kClientFailureLimit) return true;
  return pairing.window_start && pairing.window_count >= kWindowFailureLimit;
}

std::variant<LanResponse, ReadBody> begin_request(LanState& state, const LanRequestHead& head) {
  const std::string_view path = path_of(head.target);
  if (head.method == HttpMethod::Get && path == "/") {
    return respond(200, kHtmlType, std::string(dashboard_page()));
  }
  if (head.method == HttpMethod::Get && path == kSnapshotPath) return snapshot_request(state, head);
  if (is_pairing(head)) {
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

LanResponse finish_request(LanState& state, const LanRequestHead& head, std::optional<std::string> body) {
  if (!is_pairing(head)) return error_response(404, "introuvable");
  if (body && body->size() > kPairBodyLimit) body->resize(kPairBodyLimit);
  return pairing_with_body(state, head, body);
}

LanResponse handle_request(LanState& state, const LanRequestHead& head,
                           const std::function<std::optional<std::string>(size_t limit)>& read_body) {
  auto first = begin_request(state, head);
  if (auto* response = std::get_if<LanResponse>(&first)) return std::move(*response);
  const size_t limit = std::get<ReadBody>(first).limit;
  return finish_request(state, head, read_body ? read_body(limit) : std::nullopt);
}

}  // namespace mardelion
