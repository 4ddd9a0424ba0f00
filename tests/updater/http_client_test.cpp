/*
 * Drives the HTTP client over real sockets, mostly against a loopback server with scripted
 * answers. The pattern is to create a client, call `get` for the head that follows any redirects,
 * then pull pieces until an empty one marks the end or an error stops the body. A client here
 * serves a single `get`, so no case inherits limits or connection state from another. Failures are
 * mostly compared as finished texts, because that wording is what callers see.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_server.h"
#include "updater/curl_library.h"
#include "updater/http_client.h"

namespace qv {
namespace {

using test::LoopbackServer;

// An address on which nothing listens.
std::string closed_port_url(const std::string& path) {
  // The port is left at zero, so bind picks a free one and getsockname tells which. Once the
  // socket is closed nothing listens there, and a connection attempt is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

// Collects a body until an empty piece marks its end. On an error it still returns the bytes
// received before it, so a test can check both the partial body and the failure. `error` is left
// untouched on a clean end, which is why callers clear a reused string first.
std::string read_body(HttpClient& client, std::string* error = nullptr) {
  std::string body;
  for (;;) {
    auto piece = client.next_piece();
    if (!piece) {
      if (error) *error = http_error_text(piece.error());
      return body;
    }
    if (piece->empty()) return body;
    body.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
}

TEST(HttpErrorText, DescribesEachKind) {
  using K = HttpError::Kind;
  struct Case {
    HttpError error;
    const char* text;
  };
  // The address part is dropped when the URL is empty, and a detail without a URL follows a colon.
  // Status 404 is worded as a client error and 503 as a server error. "Slow Down" shows that the
  // server's own phrase is kept, not the standard one for 503.
  const Case cases[] = {
      {{K::Builder, {}}, "builder error"},
      {{K::Builder, "ftp://x/"}, "builder error for url (ftp://x/)"},
      {{K::Builder, {}, 0, "libcurl could not be loaded: gone"}, "builder error: libcurl could not be loaded: gone"},
      {{K::Request, "https://h/m.json"}, "error sending request for url (https://h/m.json)"},
      {{K::Redirect, "https://h/a"}, "error following redirect for url (https://h/a)"},
      {{K::Status, "https://h/S.exe", 404, "Not Found"}, "HTTP status client error (404 Not Found) for url (https://h/S.exe)"},
      {{K::Status, "https://h/S.exe", 503, "Slow Down"}, "HTTP status server error (503 Slow Down) for url (https://h/S.exe)"},
      {{K::Body, {}}, "request or response body error"},
      {{K::Decode, {}}, "error decoding response body"},
      {{K::Upgrade, {}}, "error upgrading connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_error_text(c.error), c.text);
}

// The binding answers the loader's reason rather than a half-bound table:
// a library that is not there, and one that is there without libcurl's
// functions.
TEST(CurlLibrary, ReportsWhyItCannotBeLoaded) {
  struct Case {
    const char* soname;
    const char* reason;  // found in the text
  };
  const Case cases[] = {
      {"libqv-no-such-curl.so.4", "libqv-no-such-curl.so.4: cannot open shared object file"},
      {"libz.so.1", "libz.so.1 has no function curl_global_init"},
  };
  // The reason is searched for inside the message, since the loader may add more text after it,
  // while the prefix must stand at the very start.
  for (const auto& c : cases) {
    auto lib = load_curl_library(c.soname);
    ASSERT_FALSE(lib) << c.soname;
    EXPECT_TRUE(lib.error().message.starts_with("libcurl could not be loaded: ")) << lib.error().message;
    EXPECT_NE(lib.error().message.find(c.reason), std::string::npos) << lib.error().message;
  }
  // The real library has to load as well, so this test needs libcurl installed on the machine.
  auto lib = load_curl_library(kCurlSoname);
  ASSERT_TRUE(lib) << lib.error().message;
  EXPECT_NE(lib->multi_poll, nullptr);
}

TEST(StatusText, UsesTheStandardPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(204), "204 No Content");
  // A code without a standard phrase gets a placeholder here. The client itself reports an empty
  // reason when the server sends none, as the 599 answer further down shows.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(302), "302 Found");
}

// A request goes only to https, or http to a loopback host; any other
// address is refused before anything is sent.
TEST(HttpClient, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* address;
    const char* error;  // nullptr when accepted
  };
  const Case cases[] = {
      {"https://example.com/m.json", nullptr},
      {"http://127.0.0.1:8080/m.json", nullptr},
      {"http://127.1.2.3/m.json", nullptr},
      {"http://localhost:1/m.json", nullptr},
      {"http://[::1]:1/m.json", nullptr},
      {"", "builder error"},
      {"latest.json", "builder error"},
      {"https://exa mple.com/", "builder error"},
      {"http://example.com/m.json", "builder error for url (http://example.com/m.json)"},
      {"http://128.0.0.1/m.json", "builder error for url (http://128.0.0.1/m.json)"},
      {"ftp://example.com/m.json", "builder error for url (ftp://example.com/m.json)"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
  };
  for (const auto& c : cases) {
    // A millisecond is enough: an accepted address fails as a request (no
    // server listens), a refused one fails before any request.
    auto client = HttpClient::create(HttpLimits{.total = std::chrono::milliseconds(1)});
    ASSERT_TRUE(client);
    auto checked = client->get(c.address);
    // Acceptance means only that the failure, if there is one, is not a Builder error. The outcome
    // of the request itself depends on the network and is not checked.
    if (c.error == nullptr) {
      if (!checked) {
        EXPECT_NE(checked.error().kind, HttpError::Kind::Builder) << c.address;
      }
    } else {
      ASSERT_FALSE(checked) << c.address;
      EXPECT_EQ(http_error_text(checked.error()), c.error) << c.address;
    }
  }
}

TEST(HttpClient, ReadsPlainAndChunkedBodies) {
  LoopbackServer server;
  std::string big(300'000, '\0');
  // The bytes run 3, 10, 17 and so on, and pass through all 256 values, NUL included, before
  // repeating. A chunk of 10,000 bytes is not a multiple of 256 (it leaves 16), so a lost chunk or
  // two swapped neighbours would change the result. The 300,000 bytes travel in 30 chunks.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  server.on("/plain", test::reply(200, "OK", "hello"));
  server.on("/chunked", test::reply_chunked(big, 10'000));
  server.on("/teapot", test::reply(418, "Short And Stout", "x"));
  // Sent by hand because the status line must end right after the code, with no reason phrase at
  // all.
  server.on("/bare", [](test::Connection& c, const test::HttpRequest&) {
    c.send("HTTP/1.1 599\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });

  auto client = HttpClient::create({});
  ASSERT_TRUE(client);
  auto head = client->get(server.url("/plain"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->reason, "OK");
  EXPECT_EQ(head->url, server.url("/plain"));
  EXPECT_EQ(read_body(*client), "hello");

  auto chunked = HttpClient::create({});
  ASSERT_TRUE(chunked->get(server.url("/chunked")));
  EXPECT_EQ(read_body(*chunked), big);

  auto teapot = HttpClient::create({});
  auto teapot_head = teapot->get(server.url("/teapot"));
  ASSERT_TRUE(teapot_head);
  EXPECT_EQ(teapot_head->status, 418);
  EXPECT_EQ(teapot_head->reason, "Short And Stout");

  auto bare = HttpClient::create({});
  auto bare_head = bare->get(server.url("/bare"));
  ASSERT_TRUE(bare_head);
  EXPECT_EQ(bare_head->status, 599);
  EXPECT_EQ(bare_head->reason, "");
}

TEST(HttpClient, FollowsRedirectsAndChecksEveryHop) {
  LoopbackServer server;
  server.on("/final", test::reply(200, "OK", "done"));
  // The chain runs from /absolute (301, full address) to /relative (302, path only) to /final. The
  // head must carry the last address, not the one first asked for.
  server.on("/relative", test::redirect(302, "/final"));
  server.on("/absolute", test::redirect(301, server.url("/relative")));
  server.on("/loop", test::redirect(307, "/loop"));
  server.on("/away", test::redirect(302, "http://example.com/x"));
  server.on("/ftp", test::redirect(308, "ftp://127.0.0.1/x"));
  server.on("/no-location", [](test::Connection& c, const test::HttpRequest&) {
    c.send(test::response_head(302, "Found", {"Content-Length: 0"}));
  });

  auto client = HttpClient::create({});
  auto head = client->get(server.url("/absolute"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->url, server.url("/final"));
  EXPECT_EQ(read_body(*client), "done");

  struct Case {
    const char* path;
    std::string text;
  };
  // The error names the address that sent the refused redirect, not its target. /away leaves
  // loopback over plain http, and /ftp stays on loopback but changes to a scheme that is not
  // allowed, so the rules for a first address hold for each hop too.
  const Case refused[] = {
      {"/loop", "error following redirect for url (" + server.url("/loop") + ")"},
      {"/away", "error following redirect for url (" + server.url("/away") + ")"},
      {"/ftp", "error following redirect for url (" + server.url("/ftp") + ")"},
  };
  for (const auto& c : refused) {
    auto fresh = HttpClient::create({});
    auto failed = fresh->get(server.url(c.path));
    ASSERT_FALSE(failed) << c.path;
    EXPECT_EQ(http_error_text(failed.error()), c.text);
  }
  EXPECT_EQ(server.hits("/loop"), 11);  // the first request and ten redirects

  // A redirect status without a place to go is an ordinary answer.
  auto plain = HttpClient::create({});
  auto found = plain->get(server.url("/no-location"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 302);
}

// A failure before the head arrives comes out of `get` as a request error with the address. After
// the head, `get` has already succeeded, and the failure comes out of `next_piece` as a decoding
// error without an address.
TEST(HttpClient, ReportsMissingResponsesAndBrokenBodies) {
  LoopbackServer server;
  server.on("/silent", test::stall_before_head());
  server.on("/short", test::reply_cut_short("abc", 10));
  server.on("/stall", test::reply_then_stall("abc", 10));

  // Kept in a variable because each call of the helper may choose another port, and the expected
  // text must name the one that was tried.
  const std::string refused_url = closed_port_url("/m.json");
  auto refused = HttpClient::create({})->get(refused_url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(http_error_text(refused.error()), "error sending request for url (" + refused_url + ")");

  // TLS is spoken to an https address: a plain server cannot answer it.
  const std::string tls_url = "https://127.0.0.1:" + std::to_string(server.port()) + "/short";
  auto tls = HttpClient::create({.total = std::chrono::milliseconds(3000)})->get(tls_url);
  ASSERT_FALSE(tls);
  EXPECT_EQ(http_error_text(tls.error()), "error sending request for url (" + tls_url + ")");

  auto silent = HttpClient::create({.total = std::chrono::milliseconds(200)})->get(server.url("/silent"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(http_error_text(silent.error()), "error sending request for url (" + server.url("/silent") + ")");

  // The same silent server as above, but with only the stall limit set: it must also cover the
  // wait for the head, not just gaps within a body.
  auto silent_stall = HttpClient::create({.stall = std::chrono::milliseconds(200)})->get(server.url("/silent"));
  ASSERT_FALSE(silent_stall);
  EXPECT_EQ(silent_stall.error().kind, HttpError::Kind::Request);

  auto short_client = HttpClient::create({});
  ASSERT_TRUE(short_client->get(server.url("/short")));
  std::string error;
  // The three bytes that did arrive are handed over before the missing seven are reported.
  EXPECT_EQ(read_body(*short_client, &error), "abc");
  EXPECT_EQ(error, "error decoding response body");

  // The head must arrive within the limit, even on a loaded machine.
  auto stall_client = HttpClient::create({.stall = std::chrono::milliseconds(800)});
  ASSERT_TRUE(stall_client->get(server.url("/stall")));
  error.clear();
  EXPECT_EQ(read_body(*stall_client, &error), "abc");
  EXPECT_EQ(error, "error decoding response body");

  // The total limit keeps running after the head, so it also ends a body that stops arriving. Only
  // the error is checked here.
  auto slow_total = HttpClient::create({.total = std::chrono::milliseconds(800)});
  ASSERT_TRUE(slow_total->get(server.url("/stall")));
  error.clear();
  read_body(*slow_total, &error);
  EXPECT_EQ(error, "error decoding response body");
  // Released last, so that the stalls outlast the limits being tested.
  server.release();
}

}  // namespace
}  // namespace qv
