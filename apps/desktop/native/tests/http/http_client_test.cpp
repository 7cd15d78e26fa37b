// The HTTP client against real servers on 127.0.0.1: the texts the page shows for
// each kind of failure, and the shape of the requests it sends.
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_backend.hpp"
#include "support/raw_server.hpp"

namespace plimo::http {
namespace {

using plimo::testing::FakeBackend;
using plimo::testing::RawServer;
using plimo::testing::SeenRequest;

Client new_client() {
  auto client = Client::create();
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

TEST(HttpClientTest, StatusErrorsNameCodeReasonAndUrl) {
  struct Case {
    std::string status_line;
    std::string expected;  // before " for url (...)"; empty: no error
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found", "HTTP status client error (404 Not Found)"},
      {"HTTP/1.1 404", "HTTP status client error (404 Not Found)"},                  // no phrase: the standard one
      {"HTTP/1.1 418 Gone Fishing", "HTTP status client error (418 Gone Fishing)"},  // the server's own
      {"HTTP/1.1 503 Service Unavailable", "HTTP status server error (503 Service Unavailable)"},
      {"HTTP/1.1 599", "HTTP status server error (599 <unknown status code>)"},
      {"HTTP/1.1 399 Odd", ""},
      {"HTTP/1.1 600 Beyond", ""},
      {"HTTP/1.1 200 OK", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    RawServer server(c.status_line + "\r\nContent-Length: 0\r\n\r\n");
    auto client = new_client();
    auto response = client.post(server.url("/meetings/m/transcribe"));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    auto status = error_for_status(*response);
    if (c.expected.empty()) {
      EXPECT_TRUE(status.has_value());
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().display(), c.expected + " for url (" + server.url("/meetings/m/transcribe") + ")");
    }
  }
}

TEST(HttpClientTest, TransferFailuresHaveTheirOwnTexts) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  struct Case {
    std::string name;
    std::string answer;
    std::string request_error;  // of the request itself
    std::string body_error;     // of reading the body as JSON
  };
  const Case cases[] = {
      {"closed without an answer", "", "error sending request", ""},
      {"garbage instead of HTTP", "hello\r\n\r\n", "error sending request", ""},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"", "", "request or response body error"},
      {"not JSON", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>", "", "error decoding response body"},
      {"trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n{} x", "", "error decoding response body"},
      {"nested too deep", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + deep, "", "error decoding response body"},
      {"nested deep enough", "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + shallow, "", ""},
      {"error status with JSON", "HTTP/1.1 500 Boom\r\nContent-Length: 10\r\n\r\n{\"id\":\"x\"}", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer);
    const std::string url = server.url("/meetings/upload");
    auto client = new_client();
    auto response = client.get(url);
    if (!c.request_error.empty()) {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().display(), c.request_error + " for url (" + url + ")");
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().display();
    auto body = json_body(*response);
    if (c.body_error.empty()) {
      EXPECT_TRUE(body.has_value()) << body.error().display();
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().display(), c.body_error + " for url (" + url + ")");
    }
  }
}

// A server that answers 200 and then streams a JSON text without end: the body is
// cut off at the cap instead of growing until the process is killed.
TEST(HttpClientTest, BodyWithoutEndStopsAtTheCap) {
  constexpr std::size_t kStreamLimit = 4 * kMaxBodyBytes;  // "without end", as far as the client can tell
  RawServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"id\":\"m1\",\"pad\":\"", std::string(64 * 1024, 'a'),
                   kStreamLimit, "\"}");
  const std::string url = server.url("/meetings/upload");
  auto client = new_client();
  auto response = client.post(url);
  ASSERT_TRUE(response.has_value()) << response.error().display();
  EXPECT_LE(response->body.size(), kMaxBodyBytes);
  auto body = json_body(*response);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().display(), "error decoding response body for url (" + url + ")");
  EXPECT_FALSE(server.stream_completed());

  // A body just under the cap is still read whole.
  const std::string big = R"({"id":"m1","pad":")" + std::string(kMaxBodyBytes - 64, 'a') + R"("})";
  RawServer large("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  auto whole = new_client().get(large.url("/meetings/m1"));
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  auto record = json_body(*whole);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ((*record)["id"], "m1");
}

// Credentials in the base URL never reach an error text (and so neither the log nor
// the page): the password shows as "***", the user name stays.
TEST(HttpClientTest, ErrorTextsHideThePassword) {
  RawServer not_found("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  RawServer html("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>");
  const auto with_credentials = [](const std::string& url, const std::string& userinfo) {
    return "http://" + userinfo + "@" + url.substr(std::string("http://").size());
  };
  const std::string status_url = not_found.url("/meetings/m/transcribe");
  const std::string body_url = html.url("/meetings/upload");
  auto client = new_client();

  auto status = error_for_status(*client.post(with_credentials(status_url, "user:s3cret")));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().display(),
            "HTTP status client error (404 Not Found) for url (" + with_credentials(status_url, "user:***") + ")");

  auto body = json_body(*client.get(with_credentials(body_url, "user:s3cret")));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().display(),
            "error decoding response body for url (" + with_credentials(body_url, "user:***") + ")");

  auto refused = client.post("http://user:s3cret@127.0.0.1:notaport/meetings/upload");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "builder error for url (http://user:***@127.0.0.1:notaport/meetings/upload)");

  RawServer closed("");
  auto unsent = client.post(with_credentials(closed.url("/meetings/upload"), "user:s3cret"));
  ASSERT_FALSE(unsent.has_value());
  EXPECT_EQ(unsent.error().display(),
            "error sending request for url (" + with_credentials(closed.url("/meetings/upload"), "user:***") + ")");
}

// A password typed unencoded may hold any character; nothing of it may show, the
// user name and the host still do.
TEST(HttpClientTest, UrlForDisplayMasksOnlyThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:s3cret@host:8000/meetings/upload", "http://user:***@host:8000/meetings/upload"},
      {"http://alice:Kx7#Qz9@host/meetings/upload", "http://alice:***@host/meetings/upload"},
      {"http://alice:Kx7/Qz9@host/meetings/upload", "http://alice:***@host/meetings/upload"},
      {"http://alice:Kx7?Qz9@host/meetings/upload", "http://alice:***@host/meetings/upload"},
      {"http://alice:Kx7@Qz9@host/meetings/upload", "http://alice:***@host/meetings/upload"},
      {"http://alice:Kx7:Qz9@host/meetings/upload", "http://alice:***@host/meetings/upload"},
      {"https://u:p%40ss@host", "https://u:***@host"},
      {"http://alice:1234/Qz9@host:8000/x", "http://alice:***@host:8000/x"},  // digits first: no port either
      {"http://alice:Kx7#Qz9@Ab1@host#frag", "http://alice:***@host#frag"},
      {"http://a@b:Kx7@host/x", "http://a@b:***@host/x"},  // the user name runs to the first ':'
      {"http://:s3cret@[::1/x", "http://:***@[::1/x"},
      {"http://u:p@[::1]:8000/x", "http://u:***@[::1]:8000/x"},
      {"alice:Kx7#Qz9@host/meetings/upload", "alice:***@host/meetings/upload"},  // no scheme
      {"http:alice:Kx7@host", "http:***@host"},
      // An '@' after the password hides more than the password, never less.
      {"http://a:b@host?next=http://c:d@e", "http://a:***@e"},
      {"http://host:8000/meetings/a@b", "http://host:***@b"},
      // No password: nothing to hide.
      {"http://host/path@x:y", "http://host/path@x:y"},
      {"http://host/meetings/a:b@c", "http://host/meetings/a:b@c"},
      {"http://user@host/", "http://user@host/"},
      {"http://user@host:8000/x", "http://user@host:8000/x"},
      {"http://[::1]:8000/a@b", "http://[::1]:8000/a@b"},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_display(url), shown) << url;
}

// The same through the client: whatever the typed password makes of the request (a
// builder error, a request elsewhere, a status error), its text hides it. A password
// that starts with digits reads as a port of the host "localhost" (the user name):
// there a server that closes every connection waits.
TEST(HttpClientTest, PasswordTypedUnencodedNeverReachesAnErrorText) {
  RawServer not_found("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  RawServer closing("");
  const std::string host = not_found.url("").substr(std::string("http://").size());
  const std::string port = closing.url("").substr(std::string("http://127.0.0.1:").size());
  const std::vector<std::string> passwords = {"Kx7#Qz9",   "Kx7/Qz9", "Kx7?Qz9",     "Kx7@Qz9",
                                              "Kx7%40Qz9", "Kx7:Qz9", port + "/Qz9", port + "?Qz9"};
  for (const auto& password : passwords) {
    SCOPED_TRACE(password);
    auto client = new_client();
    auto response = client.post("http://localhost:" + password + "@" + host + "/meetings/upload");
    std::string text;
    if (!response) {
      text = response.error().display();
    } else {
      auto status = error_for_status(*response);
      ASSERT_FALSE(status.has_value());
      text = status.error().display();
    }
    const std::string shown = " for url (http://localhost:***@" + host + "/meetings/upload)";
    EXPECT_TRUE(text.ends_with(shown)) << text;
    EXPECT_EQ(text.find("Kx7"), std::string::npos) << text;
    EXPECT_EQ(text.find("Qz9"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, text.size() - shown.size()).find(port), std::string::npos) << text;
  }
}

TEST(HttpClientTest, UnusableUrlsAreBuilderErrors) {
  for (const std::string url : {"not a url/meetings/upload", "ftp://127.0.0.1/meetings/upload", "/meetings/upload"}) {
    auto client = new_client();
    auto response = client.post(url);
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().display(), "builder error for url (" + url + ")");
  }
}

TEST(HttpClientTest, RedirectsAreFollowedUpToALimit) {
  FakeBackend backend([](const SeenRequest& request, httplib::Response& response) {
    if (request.path == "/loop") {
      response.set_redirect("/loop");
    } else if (request.path == "/ftp") {
      response.set_redirect("ftp://127.0.0.1/record");
    } else if (request.path == "/moved") {
      response.set_redirect("/record", 307);
    } else {
      response.set_content(R"({"id":"m"})", "application/json");
    }
  });
  auto client = new_client();

  auto moved = client.get(backend.base() + "/moved");
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(moved->url, backend.base() + "/record");
  EXPECT_EQ(json_body(*moved).value(), nlohmann::json({{"id", "m"}}));

  auto looping = client.get(backend.base() + "/loop");
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error().display(), "error following redirect for url (" + backend.base() + "/loop)");

  auto elsewhere = client.get(backend.base() + "/ftp");
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere.error().display().starts_with("error following redirect for url ("))
      << elsewhere.error().display();
}

TEST(HttpClientTest, RequestsCarryNoExtraHeadersOrBody) {
  FakeBackend backend(
      [](const SeenRequest&, httplib::Response& response) { response.set_content("{}", "text/plain"); });
  auto client = new_client();
  const std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 1, 2, 255};
  ASSERT_TRUE(client.post_multipart(backend.base() + "/up", {"file", "a \"b\".wav", "audio/wav", bytes}).has_value());
  ASSERT_TRUE(client.post(backend.base() + "/empty").has_value());

  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& upload = requests[0];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_TRUE(upload.headers.find("Content-Type")->second.starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(upload.headers.count("Expect"), 0u);
  ASSERT_EQ(upload.files.size(), 1u);
  EXPECT_EQ(upload.files[0].name, "file");
  EXPECT_EQ(upload.files[0].content_type, "audio/wav");
  EXPECT_EQ(upload.files[0].content, std::string(bytes.begin(), bytes.end()));

  const auto& empty = requests[1];
  EXPECT_EQ(empty.method, "POST");
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.headers.count("Content-Type"), 0u);
  EXPECT_EQ(empty.headers.count("Authorization"), 0u);
}

}  // namespace
}  // namespace plimo::http
