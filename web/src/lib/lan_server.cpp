#include "lan_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "lan_protocol.hpp"
#include "platform/host_name.hpp"
#include "win/error_text.hpp"

namespace mardelion {

// What the daemon's callbacks need beside the protocol state.
struct ServerContext {
  std::shared_ptr<LanState> state;
  std::chrono::milliseconds body_deadline;
  std::shared_ptr<OpenConnections> open;
};

namespace {

constexpr unsigned kWorkerCount = 3;
constexpr size_t kConnectionMemory = 32 * 1024;

using Clock = std::chrono::steady_clock;

// One request between its head and the end of its body.
struct RequestState {
  LanRequestHead head;
  std::optional<LanResponse> ready;  // answered from the head alone
  std::string body;                  // pairing: at most `limit` bytes
  size_t limit = 0;
  size_t received = 0;               // every body byte, kept or passed over
  Clock::time_point head_at;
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
  // Every request comes through the head gate, where its head has a deadline; a kept-alive
  // connection would let the next head trickle in past it.
  if (MHD_add_response_header(out, "Connection", "close") != MHD_YES) header_rejected();
  // A response that cannot be queued or sent is dropped: the connection closes either way.
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), out);
  MHD_destroy_response(out);
  return queued;
}

std::string client_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "0.0.0.0";
  return address_text(info->client_addr);
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                          size_t value_size) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  headers->emplace_back(std::string(key, key_size), value ? std::string(value, value_size) : std::string());
  return MHD_YES;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** request_state) {
  auto& context = *static_cast<ServerContext*>(cls);
  auto& state = *context.state;

  if (*request_state == nullptr) {
    auto request = std::make_unique<RequestState>();
    request->head_at = Clock::now();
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
    // queued once the upload has ended (the daemon refuses it in the middle of a body), so a
    // body that goes on past the discard limit, or past its deadline, closes the connection
    // unanswered.
    request.received += *upload_data_size;
    if (request.received > kPairBodyDiscardLimit || Clock::now() - request.head_at > context.body_deadline) {
      return MHD_NO;
    }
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

// Each connection that the gate handed over and the daemon took is reported closed once, under
// the address the gate counted it by.
void on_connection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *socket_context = new std::string(client_address(connection));
    return;
  }
  auto* client = static_cast<std::string*>(*socket_context);
  if (client == nullptr) return;
  static_cast<OpenConnections*>(cls)->closed(*client);
  delete client;
  *socket_context = nullptr;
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

// Every address of this machine's interfaces, for the Host check.
std::vector<std::string> interface_addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) addresses.push_back(address_text(entry->ifa_addr));
  }
  freeifaddrs(list);
  return addresses;
}

// libmicrohttpd 0.9.75 leaves a lock taken when a connection handed to it meets its connection
// limit: from then on no worker serves anything and stopping the daemon never ends. The gate's
// caps keep it below: the library splits its total evenly across the workers while a handed
// connection may land on any one of them, and it may still count a closed connection for a
// moment after the gate has heard of the close; twice the gate's total for each worker covers
// both. The same number serves as the limit per address, which the gate keeps far lower.
unsigned library_connection_limit(const GateLimits& gate) {
  return static_cast<unsigned>(2 * kWorkerCount * gate.total);
}

}  // namespace

Result<LanServer> LanServer::start(LanConfig config, std::shared_ptr<SharedState> shared, LanLimits limits) {
  auto listener = bind_listener(config.port);
  if (!listener) return error(listener.error());
  const int fd = *listener;
  const uint16_t port = bound_port(fd);

  auto state = make_lan_state(std::move(config), std::move(shared));
  state->local_addresses = interface_addresses;
  state->computer_name = [] { return platform::host_name().value_or(std::string()); };
  auto open = std::make_shared<OpenConnections>();
  auto context = std::make_unique<ServerContext>(ServerContext{state, limits.body_deadline, open});
  const unsigned library_limit = library_connection_limit(limits.gate);
  // The daemon listens on nothing: the gate owns the listener and adds each connection.
  // Its workers poll their connections rather than use epoll: on epoll the library reads again
  // only after a new edge, and the end of a client that closed right after its head (already
  // queued when the gate hands the connection over) makes none; the connection then stayed
  // open, and counted by the gate, until the idle timeout. A level-triggered poll reads that
  // end as soon as the request waits for more, and the connection closes at once.
  MHD_Daemon* server = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
      &on_request, context.get(),
      MHD_OPTION_THREAD_POOL_SIZE, kWorkerCount,
      MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_timeout_secs,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, library_limit,
      MHD_OPTION_CONNECTION_LIMIT, library_limit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, open.get(),
      MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
      MHD_OPTION_END);
  if (server == nullptr) {
    const int code = errno;
    close(fd);
    return error(code != 0 ? os_error_text(code) : std::string("le serveur HTTP n'a pas pu démarrer"));
  }
  auto gate = HeadGate::start(fd, limits.gate, open, [server](int connection, const sockaddr* address, socklen_t length) {
    // The daemon closes the connection itself when it refuses it.
    return MHD_add_connection(server, connection, address, length) == MHD_YES;
  });
  if (!gate) {
    MHD_stop_daemon(server);
    return error(gate.error());
  }
  return LanServer(std::move(state), std::move(context), server, std::move(gate).value(), port, limits.stop_wait);
}

LanServer::LanServer(std::shared_ptr<LanState> state, std::unique_ptr<ServerContext> context, MHD_Daemon* server,
                     std::unique_ptr<HeadGate> gate, uint16_t port, std::chrono::milliseconds stop_wait)
    : state_(std::move(state)),
      context_(std::move(context)),
      server_(server),
      gate_(std::move(gate)),
      port_(port),
      stop_wait_(stop_wait) {}

LanServer::LanServer(LanServer&& other) noexcept
    : state_(std::move(other.state_)),
      context_(std::move(other.context_)),
      server_(std::exchange(other.server_, nullptr)),
      gate_(std::move(other.gate_)),
      port_(other.port_),
      stop_wait_(other.stop_wait_) {}

LanServer& LanServer::operator=(LanServer&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    context_ = std::move(other.context_);
    server_ = std::exchange(other.server_, nullptr);
    gate_ = std::move(other.gate_);
    port_ = other.port_;
    stop_wait_ = other.stop_wait_;
  }
  return *this;
}

LanServer::~LanServer() { stop(); }

void LanServer::stop() {
  if (server_ == nullptr) return;
  // The gate first, so that no connection is handed to a stopping daemon; it closes the
  // listener and the heads still waiting. Then the daemon closes every connection and joins
  // its worker threads. Handlers never wait on a client, so neither is held up by one.
  // A thread of its own does it and owns all it frees: a daemon that hangs in its stop (the
  // library's fault) is left behind with it, and neither the ui thread nor the program's end
  // waits on it.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread teardown([gate = std::move(gate_), server = std::exchange(server_, nullptr),
                        context = std::move(context_), done = std::move(done)]() mutable {
    gate.reset();
    MHD_stop_daemon(server);
    context.reset();
    done.set_value();
  });
  if (finished.wait_for(stop_wait_) == std::future_status::ready) {
    teardown.join();
  } else {
    teardown.detach();
  }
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
