#pragma once
// A one-request HTTP server on 127.0.0.1 for download tests: serves one file
// slowly, fails with 404, or sends the head and then stalls.

#include <string>
#include <thread>

namespace quorvane::testing {

class LoopbackServer {
 public:
  // `stall`: sends the head, then nothing until the client leaves.
  LoopbackServer(std::string body, bool fail, bool stall = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();

  std::string body_;
  bool fail_;
  bool stall_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvane::testing
