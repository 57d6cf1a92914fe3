#pragma once
// The LAN protocol as plain functions, apart from sockets: a request head (and, for pairing, a
// body of at most 256 bytes) in, a response out. The HTTP adapter and the tests both call these.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lan_state.hpp"

namespace mardelion {

enum class HttpMethod { Get, Head, Post, Other };

HttpMethod parse_method(std::string_view method);

struct LanRequestHead {
  HttpMethod method = HttpMethod::Get;
  std::string target;  // the request target; everything from the first '?' is ignored
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string client = "0.0.0.0";  // the peer's IP address without its port
};

struct LanResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The six headers of every answer, in order.
using HeaderList = std::vector<std::pair<std::string_view, std::string>>;
HeaderList response_headers(const LanResponse& response);

inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr size_t kPairBodyLimit = 256;
// Bytes of a pairing body after the first 256 are passed over up to this total; a longer body
// (an endless chunked one) closes the connection unanswered.
inline constexpr size_t kPairBodyDiscardLimit = 8 * 1024;
inline constexpr size_t kMaxTokens = 20;
inline constexpr uint32_t kClientFailureLimit = 5;
inline constexpr uint32_t kWindowFailureLimit = 30;
inline constexpr int64_t kFailureWindowSecs = 60;

LanResponse respond(int status, std::string_view content_type, std::string body);
LanResponse respond_json(int status, const nlohmann::json& value);
LanResponse error_response(int status, std::string_view message);

// Asks the adapter for the body: read at most `limit` bytes, then call finish_request.
struct ReadBody {
  size_t limit = 0;
};

// First step of every request, before any body byte is read: either the answer, or a request
// for the body (pairing that passed the limits).
std::variant<LanResponse, ReadBody> begin_request(LanState& state, const LanRequestHead& head);

// Second step, for a request that asked for its body: `body` holds at most the asked limit of
// bytes, or is empty when reading failed.
LanResponse finish_request(LanState& state, const LanRequestHead& head, std::optional<std::string> body);

// Both steps with a body reader: answers every request. `read_body(limit)` is called only when
// the body is needed.
LanResponse handle_request(LanState& state, const LanRequestHead& head,
                           const std::function<std::optional<std::string>(size_t limit)>& read_body);

// --- pieces, exposed for the tests ---

// Whether a Host header value names this machine: one of `names` (its addresses), "localhost",
// or the computer's name (`names_the_computer`); an optional port and one final dot are
// allowed, letters compare without case. A page of another site that a browser reaches through
// a name rebound to this machine's address carries that site's name and is refused.
bool host_names_this_machine(std::string_view host, const std::vector<std::string>& names,
                             std::string_view computer_name);
// Whether `name` is the computer's host name as set, or its first label alone or followed by
// one of the private suffixes under which the local network knows it: ".local", ".lan",
// ".home", ".home.arpa", ".internal", ".localdomain".
bool names_the_computer(std::string_view name, std::string_view computer_name);
// Whether an Origin header value is the page's own origin: "http://" followed by the Host.
bool origin_is_host(std::string_view origin, std::string_view host);

// The stored digests are tried in order; equal-length entries are compared without early exit.
bool token_matches(const std::vector<std::string>& stored_digests, std::string_view presented_token);
// Same length and same bytes, compared without early exit.
bool secret_equals(std::string_view a, std::string_view b);
// The member "code" of an object when it is a string.
std::optional<std::string> pair_code(const nlohmann::json& value);
void record_failure(PairingState& pairing, const std::string& client, LanClock::time_point now);
void purge_failures(PairingState& pairing, LanClock::time_point now);
// Purges, closes an expired window, then tells whether the client is refused.
bool pairing_blocked(PairingState& pairing, const std::string& client, LanClock::time_point now);

}  // namespace mardelion
