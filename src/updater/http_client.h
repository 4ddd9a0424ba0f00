#pragma once
// The updater's HTTP client over libcurl (loaded on first use,
// updater/curl_library.h): one GET at a time, redirects
// followed here (so that every hop is checked), and the failures described
// as the front end shows them (`http_error_text`).
//
// Only https is spoken, with certificate and host checks; plain http is
// accepted for loopback hosts alone, where nothing leaves the machine.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct HttpError {
  enum class Kind {
    Builder,   // the client or the address cannot be used
    Request,   // no response: connection, name, TLS, time-out, stall
    Redirect,  // a redirection that is refused or goes on too long
    Status,    // a 4xx or 5xx answer, where the caller treats it as an error
    Body,      // the request or response body failed in transit
    Decode,    // the response body broke off or could not be read
    Upgrade,   // a protocol upgrade failed
  };
  Kind kind = Kind::Builder;
  // The address concerned, when the failure concerns a known one.
  std::optional<std::string> url;
  uint16_t status = 0;
  // Status: the reason phrase to show. Builder: why no client could be
  // built, when it is not the address (libcurl could not be loaded).
  std::string reason;
};

// "error sending request for url (https://…)" and the like; a builder error
// with a reason reads "builder error: " and the reason.
std::string http_error_text(HttpError error);

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> standard_reason_phrase(uint16_t status);
// The code, a blank and the standard phrase ("<unknown status code>" when the
// code has none): "404 Not Found".
std::string status_text(uint16_t status);

struct HttpLimits {
  // The whole request: connecting, redirects, the response and the body.
  std::optional<std::chrono::milliseconds> total;
  // Connecting to one host.
  std::optional<std::chrono::milliseconds> connect;
  // No byte received for this long ends the request.
  std::optional<std::chrono::milliseconds> stall;
  unsigned max_redirects = 10;
};

struct HttpHead {
  uint16_t status = 0;
  // The server's reason phrase, as sent (possibly empty), made displayable.
  std::string reason;
  // The address that gave this response (after redirects), normal form.
  std::string url;
};

// One client, one request at a time; each use makes its own client, so
// nothing is shared between requests.
class HttpClient {
 public:
  static std::expected<HttpClient, HttpError> create(HttpLimits limits);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET with no headers of our own, follows redirects, and answers
  // the final response's head once it has arrived; the body is then read
  // with next_piece.
  std::expected<HttpHead, HttpError> get(std::string_view address);
  // The next piece of the body as it arrived; empty at the end of the body.
  // The piece stays valid until the next call.
  std::expected<std::span<const uint8_t>, HttpError> next_piece();

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
