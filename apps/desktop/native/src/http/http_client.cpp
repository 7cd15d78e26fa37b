#include "http/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>

#include "common/json_depth.hpp"

namespace plimo::http {
namespace {

// Deeper answers are refused rather than risking the stack when they are written out.
constexpr int kMaxJsonDepth = 128;
constexpr long kMaxRedirects = 10;

std::string with_url(std::string_view text, const std::string& url) {
  return std::string(text) + " for url (" + url_for_display(url) + ")";
}

// Owners of libcurl's URL handle and of the texts it hands out: the one teardown for
// every way out of a function.
struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// One part of a parsed URL, or nothing when it has none.
std::optional<std::string> url_part(const UrlHandle& url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url.get(), which, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

// What the callbacks learn about the answer under way.
struct Transfer {
  Response response;
  long head_status = 0;
  bool redirecting = false;  // the head under way asks to go elsewhere
  bool head_complete = false;
};

bool is_location_header(std::string_view line) {
  constexpr std::string_view name = "location:";
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim 1xx): forget the last one.
    transfer.head_complete = false;
    transfer.redirecting = false;
    transfer.head_status = 0;
    transfer.response.body.clear();
    transfer.response.body_too_large = false;
    transfer.response.reason.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const auto code_start = line.find(' ');
    if (code_start != std::string_view::npos) {
      const auto reason_start = line.find(' ', code_start + 1);
      const auto code =
          line.substr(code_start + 1,
                      reason_start == std::string_view::npos ? std::string_view::npos : reason_start - code_start - 1);
      std::from_chars(code.data(), code.data() + code.size(), transfer.head_status);
      if (reason_start != std::string_view::npos) transfer.response.reason = std::string(line.substr(reason_start + 1));
    }
  } else if (is_location_header(line)) {
    transfer.redirecting = transfer.head_status >= 300 && transfer.head_status < 400;
  } else if (line == "\r\n" || line == "\n") {
    transfer.head_complete = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = static_cast<Transfer*>(user)->response;
  if (response.body.size() + size * count > kMaxBodyBytes) {
    response.body_too_large = true;
    response.body.clear();
    response.body.shrink_to_fit();
    return 0;  // ends the transfer
  }
  response.body.append(data, size * count);
  return size * count;
}

// Checks the URL the way a request builder would: parseable, http or https.
Result<std::string> checked_url(const std::string& url) {
  // Like every other control character, and never cut short at it (an id may hold one).
  if (url.find('\0') != std::string::npos) return fail(with_url("builder error", url));
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return fail(with_url("builder error", url));
  const auto scheme = url_part(parsed, CURLUPART_SCHEME);
  auto normalised = url_part(parsed, CURLUPART_URL);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !normalised) return fail(with_url("builder error", url));
  return std::move(*normalised);
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const char* header) { list = curl_slist_append(list, header); }
};

}  // namespace

Result<Client> Client::create() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* handle = curl_easy_init();
  if (!handle) return fail("builder error");
  return Client(handle);
}

Result<Response> Client::post_multipart(const std::string& url, const FilePart& part) {
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(handle_.get()), &curl_mime_free);
  if (!form) return fail(with_url("builder error", url));
  curl_mimepart* field = curl_mime_addpart(form.get());
  if (!field || curl_mime_name(field, part.name.c_str()) != CURLE_OK ||
      curl_mime_filename(field, part.file_name.c_str()) != CURLE_OK ||
      curl_mime_type(field, part.content_type.c_str()) != CURLE_OK ||
      curl_mime_data(field, reinterpret_cast<const char*>(part.bytes.data()), part.bytes.size()) != CURLE_OK) {
    return fail(with_url("builder error", url));
  }
  return perform(url, "POST", form.get());
}

Result<Response> Client::post(const std::string& url) { return perform(url, "POST", nullptr); }

Result<Response> Client::get(const std::string& url) { return perform(url, "GET", nullptr); }

Result<Response> Client::perform(const std::string& url, const char* method, curl_mime* form) {
  auto target = checked_url(url);
  if (!target) return std::unexpected(target.error());

  CURL* curl = handle_.get();
  curl_easy_reset(curl);  // keeps the client's open connections
  Transfer transfer;
  HeaderList headers;
  curl_easy_setopt(curl, CURLOPT_URL, target->c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (std::string_view(method) == "POST") {
    // No "Expect: 100-continue" round trip, and no form content type on an empty POST.
    headers.add("Expect:");
    if (form) {
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    } else {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      headers.add("Content-Type:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(curl);

  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.response.url = effective ? effective : *target;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  switch (code) {
    case CURLE_OK: return std::move(transfer.response);
    case CURLE_TOO_MANY_REDIRECTS: return fail(with_url("error following redirect", transfer.response.url));
    default:
      // A Location that leads to another scheme or is no URL at all.
      if (transfer.redirecting && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)) {
        return fail(with_url("error following redirect", transfer.response.url));
      }
      // The final answer's head had arrived: only its body broke off.
      if (transfer.head_complete && transfer.head_status >= 200 && !transfer.redirecting) {
        transfer.response.body_failed = true;
        return std::move(transfer.response);
      }
      return fail(with_url("error sending request", transfer.response.url));
  }
}

std::string url_for_display(std::string_view url) {
  // A password may be typed unencoded, with '/', '?', '#', ':' or '@' in it, so the
  // authority cannot be trusted to end where a parser would end it: everything from
  // the colon after the user name up to the last '@' of the whole text is hidden. An
  // '@' further on (in the path or the query) hides more than the password, never less.
  const auto first_colon = url.find(':');
  const bool has_scheme = first_colon != std::string_view::npos && url.substr(first_colon).starts_with("://");
  const auto authority_start = has_scheme ? first_colon + 3 : 0;  // no scheme: "user:secret@host" still hides
  if (authority_start < url.size() && url[authority_start] == '[') return std::string(url);  // an IPv6 host first
  const auto user_end = url.find_first_of(":/?#", authority_start);
  if (user_end == std::string_view::npos || url[user_end] != ':') return std::string(url);  // no password
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < user_end) return std::string(url);  // a host and its port
  return std::string(url.substr(0, user_end + 1)) + "***" + std::string(url.substr(at));
}

Status error_for_status(const Response& response) {
  if (response.status < 400 || response.status > 599) return {};
  const std::string_view prefix = response.status < 500 ? "HTTP status client error" : "HTTP status server error";
  std::string_view reason = canonical_reason(response.status);
  if (!response.reason.empty()) reason = response.reason;  // the server's own phrase wins
  if (reason.empty()) reason = "<unknown status code>";
  return fail(with_url(std::string(prefix) + " (" + std::to_string(response.status) + " " + std::string(reason) + ")",
                       response.url));
}

Result<nlohmann::json> json_body(const Response& response) {
  if (response.body_too_large) return fail(with_url("error decoding response body", response.url));
  if (response.body_failed) return fail(with_url("request or response body error", response.url));
  if (json_nests_deeper_than(response.body, kMaxJsonDepth))
    return fail(with_url("error decoding response body", response.url));
  auto value = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(with_url("error decoding response body", response.url));
  return value;
}

std::string_view canonical_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace plimo::http
