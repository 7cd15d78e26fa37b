#pragma once
// A scripted meeting backend on 127.0.0.1 that records every request it sees.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plimo::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  std::vector<httplib::MultipartFormData> files;

  std::string line() const { return method + " " + path; }
};

class FakeBackend {
 public:
  using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

  // Port 0 picks a free port; `listening()` is false when the port was taken.
  explicit FakeBackend(Handler handler, int port = 0) : handler_(std::move(handler)) {
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
      SeenRequest seen{request.method, request.path, request.headers, request.body, {}};
      for (const auto& [name, file] : request.files) seen.files.push_back(file);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
      }
      handler_(seen, response);
    };
    // Some tests start dozens of uploads at once. The library listens with a backlog
    // of 5, and on a loaded machine the connections beyond it are reset: keep the
    // listening socket to widen its backlog once bound.
    server_.set_socket_options([this](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listening_socket_ = socket;
    });
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.Post(".*", serve);
    server_.Get(".*", serve);
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    if (port_ > 0 && listening_socket_ >= 0) ::listen(listening_socket_, 128);
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeBackend() {
    // A stop that comes before the listening loop has begun would be lost.
    while (thread_.joinable() && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool listening() const { return port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) lines.push_back(request.line());
    return lines;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int listening_socket_ = -1;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

// Answers the four requests of a good upload for meeting `id` with `record` last.
inline FakeBackend::Handler good_backend(const std::string& id, const std::string& record) {
  return [id, record](const SeenRequest& request, httplib::Response& response) {
    if (request.path.ends_with("/meetings/upload")) {
      response.set_content(nlohmann::json{{"id", id}}.dump(), "application/json");
    } else if (request.method == "POST") {
      response.set_content("{}", "application/json");
    } else {
      response.set_content(record, "application/json");
    }
  };
}

}  // namespace plimo::testing
