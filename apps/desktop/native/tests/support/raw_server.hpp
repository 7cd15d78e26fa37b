#pragma once
// A server on 127.0.0.1 that answers every connection with the same raw bytes and
// closes it: for answers a well-behaved HTTP server will not send (odd status lines,
// bodies cut short, bodies without end).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace plimo::testing {

class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) { start(); }
  // After the answer, sends `filler` over and over until the peer leaves or `limit`
  // bytes have gone out (a body without end that a test still outlives), then `ending`.
  RawServer(std::string answer, std::string filler, std::size_t limit, std::string ending)
      : answer_(std::move(answer)), filler_(std::move(filler)), limit_(limit), ending_(std::move(ending)) {
    start();
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // True once some connection took the whole stream up to its limit.
  bool stream_completed() const { return stream_completed_; }

 private:
  void start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      // Read the request head (the requests here carry no body worth waiting for).
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      if (!answer_.empty()) ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      stream(connection);
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  void stream(int connection) {
    if (filler_.empty()) return;
    std::size_t sent = 0;
    while (sent < limit_ && !stop_) {
      const ssize_t n = ::send(connection, filler_.data(), filler_.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client hung up
      sent += static_cast<std::size_t>(n);
    }
    if (sent >= limit_) {
      ::send(connection, ending_.data(), ending_.size(), MSG_NOSIGNAL);
      stream_completed_ = true;
    }
  }

  std::string answer_;
  std::string filler_;
  std::size_t limit_ = 0;
  std::string ending_;
  std::atomic<bool> stream_completed_{false};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plimo::testing
