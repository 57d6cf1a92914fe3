// The Unix socket dump through NETLINK_SOCK_DIAG.

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "platform/unix_sockets.hpp"

namespace mardelion::platform {
namespace {

// Every read copies out of the byte span: a datagram handed to the parser need not be aligned.
template <class T>
T read_as(std::span<const std::byte> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

UnixSocketEntry entry_of(std::span<const std::byte> body) {
  const auto msg = read_as<unix_diag_msg>(body);
  UnixSocketEntry e;
  e.inode = msg.udiag_ino;
  e.state = msg.udiag_state;
  std::span<const std::byte> attrs = body.subspan(std::min<size_t>(NLMSG_ALIGN(sizeof msg), body.size()));
  while (attrs.size() >= sizeof(nlattr)) {
    const auto attr = read_as<nlattr>(attrs);
    if (attr.nla_len < sizeof attr || attr.nla_len > attrs.size()) break;
    const auto payload = attrs.subspan(NLA_HDRLEN, attr.nla_len - NLA_HDRLEN);
    switch (attr.nla_type & NLA_TYPE_MASK) {
      case UNIX_DIAG_NAME: {
        std::string_view name(reinterpret_cast<const char*>(payload.data()), payload.size());
        // A path may come with its terminating NUL; an abstract name begins with one.
        if (!name.empty() && name.front() != '\0') name = name.substr(0, name.find('\0'));
        e.name = name;
        break;
      }
      case UNIX_DIAG_PEER:
        if (payload.size() >= sizeof(uint32_t)) e.peer = read_as<uint32_t>(payload);
        break;
      default: break;
    }
    attrs = attrs.subspan(std::min<size_t>(NLA_ALIGN(attr.nla_len), attrs.size()));
  }
  return e;
}

}  // namespace

DumpPart read_unix_diag_part(std::span<const std::byte> datagram, uint32_t sequence, const UnixSocketVisitor& each) {
  while (datagram.size() >= sizeof(nlmsghdr)) {
    const auto header = read_as<nlmsghdr>(datagram);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size()) return DumpPart::Failed;
    const auto body = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    datagram = datagram.subspan(std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
    if (header.nlmsg_seq != sequence) continue;
    if (header.nlmsg_type == NLMSG_DONE) return DumpPart::Done;
    if (header.nlmsg_type == NLMSG_ERROR) return DumpPart::Failed;
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || body.size() < sizeof(unix_diag_msg)) continue;
    each(entry_of(body));
  }
  return DumpPart::More;
}

bool UnixSocketDump::visit(const UnixSocketVisitor& each) {
  if (!socket_) {
    socket_ = OwnedFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket_) return false;
    // The collector thread never waits long on an answer that does not come.
    const timeval patience{1, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket_.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      ssize_t(sizeof message)) {
    socket_.reset();  // a fresh socket next time, with nothing of this dump queued on it
    return false;
  }
  // The kernel fills each datagram up to about a page, or 32 KiB for a reader that offers more.
  if (buffer_.empty()) buffer_.resize(64 * 1024);
  for (;;) {
    iovec io{buffer_.data(), buffer_.size()};
    msghdr received{};
    received.msg_iov = &io;
    received.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(socket_.get(), &received, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (received.msg_flags & MSG_TRUNC)) {
      socket_.reset();
      return false;
    }
    switch (read_unix_diag_part(std::span(buffer_).first(size_t(n)), sequence_, each)) {
      case DumpPart::More: break;
      case DumpPart::Done: return true;
      case DumpPart::Failed: socket_.reset(); return false;
    }
  }
}

}  // namespace mardelion::platform
