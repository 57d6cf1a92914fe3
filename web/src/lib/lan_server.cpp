#include "lan_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "lan_protocol.hpp"
#include "win/error_text.hpp"

namespace mardelion {
namespace {

constexpr unsigned kWorkerCount = 3;
// A client that sends nothing for this long loses its connection, so a silent or slow client
// cannot hold a worker's connection slot for ever.
constexpr unsigned kConnectionTimeoutSecs = 10;
constexpr unsigned kConnectionsPerAddress = 16;
constexpr unsigned kConnectionLimit = 192;
constexpr size_t kConnectionMemory = 32 * 1024;  // bounds the request head a client may send

// One request between its head and the end of its body.
struct RequestState {
  LanRequestHead head;
  std::optional<LanResponse> ready;  // answered from the head alone
  std::string body;                  // pairing: at most `limit` bytes
  size_t limit = 0;
  bool answered = false;
};

[[noreturn]] void header_rejected() {
  std::fputs("en-tête valide\n", stderr);
  std::abort();
}

MHD_Result send_response(MHD_Connection* connection, const LanResponse& response) {
  MHD_Response* out = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
  if (out == nullptr) return MHD_NO;
  for (const auto& [name, value] : response_headers(response)) {
    if (MHD_add_response_header(out, std::string(name).c_str(), value.c_str()) != MHD_YES) header_rejected();
  }
  // A response that cannot be queued or sent is dropped: the connection closes either way.
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), out);
  MHD_destroy_response(out);
  return queued;
}

std::string client_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "0.0.0.0";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return "0.0.0.0";
  }
  return text;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                          size_t value_size) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  headers->emplace_back(std::string(key, key_size), value ? std::string(value, value_size) : std::string());
  return MHD_YES;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** request_state) {
  auto& state = *static_cast<LanState*>(cls);

  if (*request_state == nullptr) {
    auto request = std::make_unique<RequestState>();
    request->head.method = parse_method(method ? method : "");
    request->head.target = url ? url : "";
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header, &request->head.headers);
    request->head.client = client_address(connection);
    auto first = begin_request(state, request->head);
    if (auto* response = std::get_if<LanResponse>(&first)) {
      // A POST refused from its head alone (limits, no route) is answered before its body is
      // read; the daemon then closes the connection. Other answers wait for the end of the
      // request so that the connection can be kept alive.
      if (request->head.method == HttpMethod::Post) {
        request->answered = true;
        *request_state = request.release();
        return send_response(connection, *response);
      }
      request->ready = std::move(*response);
    } else {
      request->limit = std::get<ReadBody>(first).limit;
    }
    *request_state = request.release();
    return MHD_YES;
  }

  auto& request = *static_cast<RequestState*>(*request_state);
  if (*upload_data_size != 0) {
    // Bytes past the limit are never kept: the daemon passes over them. The answer can only be
    // queued once the upload has ended (the daemon refuses it in the middle of a body).
    const size_t room = request.limit - request.body.size();
    request.body.append(upload_data, std::min(room, *upload_data_size));
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (request.answered) return MHD_YES;
  request.answered = true;
  if (request.ready) return send_response(connection, *request.ready);
  return send_response(connection, finish_request(state, request.head, std::move(request.body)));
}

void on_completed(void*, MHD_Connection*, void** request_state, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*request_state);
  *request_state = nullptr;
}

// Paths are compared byte for byte: the target is kept as the client wrote it.
size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// The listening socket is bound here, not by the daemon, so that the system's own error text
// reaches the user.
Result<int> bind_listener(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error(os_error_text(errno));
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int code = errno;
    close(fd);
    return error(os_error_text(code));
  }
  return fd;
}

uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

Result<LanServer> LanServer::start(LanConfig config, std::shared_ptr<SharedState> shared) {
  auto listener = bind_listener(config.port);
  if (!listener) return error(listener.error());
  const int fd = *listener;
  const uint16_t port = bound_port(fd);

  auto state = make_lan_state(std::move(config), std::move(shared));
  MHD_Daemon* server = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC, 0, nullptr, nullptr, &on_request, state.get(),
      MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_THREAD_POOL_SIZE, kWorkerCount,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSecs,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
      MHD_OPTION_END);
  if (server == nullptr) {
    const int code = errno;
    close(fd);
    return error(code != 0 ? os_error_text(code) : std::string("le serveur HTTP n'a pas pu démarrer"));
  }
  return LanServer(std::move(state), server, port);
}

LanServer::LanServer(std::shared_ptr<LanState> state, MHD_Daemon* server, uint16_t port)
    : state_(std::move(state)), server_(server), port_(port) {}

LanServer::LanServer(LanServer&& other) noexcept
    : state_(std::move(other.state_)), server_(std::exchange(other.server_, nullptr)), port_(other.port_) {}

LanServer& LanServer::operator=(LanServer&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    server_ = std::exchange(other.server_, nullptr);
    port_ = other.port_;
  }
  return *this;
}

LanServer::~LanServer() { stop(); }

void LanServer::stop() {
  if (server_ == nullptr) return;
  // Closes the listener and every connection, then joins the worker threads. Handlers never
  // wait on a client, so this cannot be held up by one.
  MHD_stop_daemon(std::exchange(server_, nullptr));
}

std::vector<std::string> LanServer::tokens() const { return copy_tokens(*state_); }

size_t LanServer::viewer_count() const { return count_viewers(*state_); }

std::optional<std::string> lan_address() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9);
  // Connecting a UDP socket sends nothing: the system only picks the route and local address.
  inet_pton(AF_INET, "192.168.255.254", &remote.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != htonl(INADDR_ANY)) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) result = text;
  }
  close(fd);
  return result;
}

}  // namespace mardelion
