/*
 * Answers a single HTTP connection on the loopback interface from a background thread: a 404, or a
 * 200 followed by either the body in timed slices or nothing until the client hangs up.
 */
#include "tests/support/loopback_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace quorvane::testing {

LoopbackServer::LoopbackServer(std::string body, bool fail, bool stall)
    : body_(std::move(body)), fail_(fail), stall_(stall) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd_, 4);
  thread_ = std::thread([this] { serve(); });
}

// The shutdown wakes a serve() still waiting in accept. A stalled connection ends only when its
// client closes, and until then the join blocks.
LoopbackServer::~LoopbackServer() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

void LoopbackServer::serve() {
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  char buf[4096];
  (void)::read(c, buf, sizeof buf);
  std::string head = fail_ ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                           : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\n\r\n";
  (void)::write(c, head.data(), head.size());
  if (stall_) {
    while (::read(c, buf, sizeof buf) > 0) {
    }
  } else if (!fail_) {
    // Ten slices, so that progress passes see the file grow.
    std::size_t slice = body_.size() / 10 + 1;
    for (std::size_t off = 0; off < body_.size(); off += slice) {
      (void)::write(c, body_.data() + off, std::min(slice, body_.size() - off));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  ::close(c);
}

}  // namespace quorvane::testing
