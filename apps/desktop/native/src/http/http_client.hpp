#pragma once
// The HTTP client the meeting upload talks through (libcurl). One client per upload;
// its requests are blocking, so callers run them on the runtime's blocking pool.
// Redirects are followed, proxies come from the usual environment variables, HTTP/2
// is used where a TLS server offers it; there is no time-out and no retry of our own.
// Error texts are the ones the page shows: "error sending request for url (...)".
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace plimo::http {

// A meeting record of a long meeting is well under a megabyte; a body past this is
// dropped and the transfer ended, so a server that streams without end cannot
// exhaust the memory.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct Response {
  long status = 0;
  std::string reason;  // as the server sent it in the status line (may be empty)
  std::string url;     // the final URL, after redirects
  std::string body;
  // The transfer broke after the head had arrived; surfaces only when the body is read.
  bool body_failed = false;
  // The body passed kMaxBodyBytes; it cannot be decoded.
  bool body_too_large = false;
};

// One file part of a multipart/form-data body.
struct FilePart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::span<const std::uint8_t> bytes;
};

class Client {
 public:
  static Result<Client> create();

  Result<Response> post_multipart(const std::string& url, const FilePart& part);
  Result<Response> post(const std::string& url);  // without a body
  Result<Response> get(const std::string& url);

 private:
  struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit Client(CURL* handle) : handle_(handle) {}
  Result<Response> perform(const std::string& url, const char* method, curl_mime* form);

  std::unique_ptr<CURL, CurlDeleter> handle_;
};

// Fails on a 4xx or 5xx status: "HTTP status client error (404 Not Found) for url (...)".
Status error_for_status(const Response& response);
// The body as JSON, whatever the status and content type; a body that was too large
// fails as "error decoding response body".
Result<nlohmann::json> json_body(const Response& response);
// The URL as error texts show it: a password in it becomes "***"
// ("http://user:***@host/..."), also one typed with '/', '?', '#' or '@' unencoded
// (all from the colon after the user name to the last '@'); the rest stays as written.
std::string url_for_display(std::string_view url);
// The standard reason phrase of a status code; empty for a code without one.
std::string_view canonical_reason(long status);

}  // namespace plimo::http
