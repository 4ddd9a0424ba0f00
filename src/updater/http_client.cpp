/*
 * Runs one HTTP GET at a time on libcurl's multi interface and hands the body out piece by piece.
 * HttpClient::create sets up the handles, get drives hop after hop until a final head arrives, and
 * next_piece then carries on the same transfer. All three work on one Impl, which libcurl's
 * callbacks fill in while pump runs the transfer on the caller's own thread, so no locking is
 * involved. Redirects are resolved and checked here rather than by libcurl, and the time limit set
 * by get stays in force while the body is read.
 */
#include "updater/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "updater/curl_library.h"
#include "updater/text.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl, loaded on first use; when it cannot be, every request fails as
// a client that cannot be built, with the loader's reason.
std::expected<const CurlLibrary*, HttpError> curl() {
  const auto& lib = curl_library();
  if (!lib) return std::unexpected(HttpError{.kind = HttpError::Kind::Builder, .reason = lib.error().message});
  return &*lib;
}

// Only A to Z change, so the result does not depend on the locale and the bytes of UTF-8 text pass
// through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `prefix` must already be in lower case, since only `text` is lowered: "Location:" matches
// "location:", but no text matches a prefix with a capital.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower_ascii(text.substr(0, prefix.size())) == prefix;
}

// The answer is a view into `text` and must not outlive it. Line ends are taken off the back only.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Judges the host as written, with no name lookup, so a name that merely resolves to this machine
// does not count. An IPv6 host is recognised by its brackets, as in "[::1]", which must come off
// before inet_pton can read it.
bool is_loopback_host(std::string_view host) {
  const std::string name = lower_ascii(host);
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    in6_addr v6{};
    const std::string inner = name.substr(1, name.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Owns one libcurl URL handle. `lib` must stay declared before `handle`, whose initialiser calls
// through it, and copying is barred because two owners would free the handle twice. The handle may
// be null, which read_address checks before use.
struct UrlHandle {
  const CurlLibrary& lib;
  CURLU* handle = lib.url();
  explicit UrlHandle(const CurlLibrary& library) : lib(library) {}
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() {
    if (handle) lib.url_cleanup(handle);
  }

  // libcurl allocates the text, so it is copied and given back through libcurl's own free. A part
  // the address lacks comes back as nullopt.
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (lib.url_get(handle, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string text(out);
    lib.free(out);
    return text;
  }
};

struct Address {
  std::string url;  // normal form
  std::string scheme;
  bool loopback = false;
};

// Reads `text` as an absolute address, or as a reference relative to `base`.
std::optional<Address> read_address(const CurlLibrary& lib, std::string_view text, const std::string* base) {
  // c_str() would end at an embedded NUL, and a shortened address would then be read in place of
  // the one given.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle url(lib);
  if (url.handle == nullptr) return std::nullopt;
  if (base != nullptr && lib.url_set(url.handle, CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const std::string owned(text);
  if (lib.url_set(url.handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto full = url.part(CURLUPART_URL);
  auto scheme = url.part(CURLUPART_SCHEME);
  auto host = url.part(CURLUPART_HOST);
  // A missing host is no failure here; it only means the address does not count as loopback.
  if (!full || !scheme) return std::nullopt;
  return Address{displayable_text(*full), lower_ascii(*scheme), host && is_loopback_host(*host)};
}

bool usable_scheme(const Address& a) { return a.scheme == "https" || (a.scheme == "http" && a.loopback); }

// Other 3xx codes, such as 300 and 304, are not followed: get answers them as final responses.
bool is_redirect_status(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string http_error_text(HttpError error) {
  std::string text;
  switch (error.kind) {
    case HttpError::Kind::Builder:
      text = "builder error";
      if (!error.reason.empty()) text += ": " + error.reason;
      break;
    case HttpError::Kind::Request: text = "error sending request"; break;
    case HttpError::Kind::Redirect: text = "error following redirect"; break;
    case HttpError::Kind::Status: {
      char code[8];
      // Eight bytes are enough for any uint16_t: at most five digits and the closing NUL.
      std::snprintf(code, sizeof code, "%03u", static_cast<unsigned>(error.status));
      text = error.status >= 500 ? "HTTP status server error" : "HTTP status client error";
      text += " (";
      text += code;
      text += ' ';
      text += error.reason;
      text += ')';
      break;
    }
    case HttpError::Kind::Body: text = "request or response body error"; break;
    case HttpError::Kind::Decode: text = "error decoding response body"; break;
    case HttpError::Kind::Upgrade: text = "error upgrading connection"; break;
  }
  if (error.url) {
    text += " for url (";
    text += *error.url;
    text += ')';
  }
  return text;
}

// The views point at string literals, so they stay valid for the whole run of the program.
std::optional<std::string_view> standard_reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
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
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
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
    default: return std::nullopt;
  }
}

// Uses the standard phrase and not the one the server sent, so an unlisted code such as 599 reads
// "599 <unknown status code>".
std::string status_text(uint16_t status) {
  char code[8];
  std::snprintf(code, sizeof code, "%03u", static_cast<unsigned>(status));
  return std::string(code) + " " + std::string(standard_reason_phrase(status).value_or("<unknown status code>"));
}

// The state of a client and its current transfer. libcurl keeps the address of this object as
// callback data, so it must not move; HttpClient holds it through a unique_ptr, and moving the
// client leaves it in place.
struct HttpClient::Impl {
  const CurlLibrary& lib;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  HttpLimits limits;
  // True while `easy` is registered with `multi`; it must be removed before it is added again or
  // freed.
  bool attached = false;

  // Set once per get and not renewed by a redirect. Empty means no overall limit.
  std::optional<Clock::time_point> deadline;
  // Renewed by both callbacks and at the start of each hop; the stall guard measures from here.
  Clock::time_point last_activity;

  // The hop in flight.
  std::string url;
  uint16_t status = 0;
  std::string reason;
  std::string location;
  bool head_done = false;
  bool redirect_pending = false;
  bool finished = false;
  // Means something only once `finished` is set.
  CURLcode result = CURLE_OK;

  static constexpr size_t kMaxPiece = 65'536;
  std::vector<uint8_t> pending;  // body bytes not yet handed out
  std::vector<uint8_t> piece;    // the piece last handed out
  bool paused = false;

  explicit Impl(const CurlLibrary& library) : lib(library) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // The order matters to libcurl: the easy handle leaves the multi handle first, then each is
  // freed. Either may be null when create gave up halfway.
  ~Impl() {
    if (attached) lib.multi_remove_handle(multi, easy);
    if (easy) lib.easy_cleanup(easy);
    if (multi) lib.multi_cleanup(multi);
  }

  // libcurl calls this once per header line. Answering `length` lets the transfer go on; any other
  // number ends it.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t length = size * count;
    self->last_activity = Clock::now();
    if (self->head_done) return length;  // trailers of a chunked body
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response begins (after an interim one, or the first).
      self->status = 0;
      self->reason.clear();
      self->location.clear();
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view rest = line.substr(space + 1);
        unsigned code = 0;
        for (size_t i = 0; i < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
          code = code * 10 + static_cast<unsigned>(rest[i] - '0');
        // At most three digits are read, so the code fits. In "HTTP/1.1 404 Not Found", `rest` is
        // "404 Not Found": the code is 404 and the phrase starts at offset 4. An HTTP/2 status
        // line has no phrase and leaves `reason` empty.
        self->status = static_cast<uint16_t>(code);
        if (rest.size() > 4) self->reason = displayable_text(trim_blanks(rest.substr(4)));
      }
      return length;
    }
    if (line.empty()) {
      if (self->status >= 100 && self->status < 200) return length;  // another head follows
      // A redirect status without a Location is a final response. Answering 0 makes libcurl report
      // a write error for this hop, but get looks at `redirect_pending` before anything else, and
      // begin_hop then clears that result.
      if (is_redirect_status(self->status) && !self->location.empty()) {
        self->redirect_pending = true;
        return 0;  // this hop's body is of no use: stop it here
      }
      self->head_done = true;
      return length;
    }
    // If the header is repeated, the last one counts. "location:" is nine characters, hence the
    // offset.
    if (starts_with_no_case(line, "location:")) self->location = std::string(trim_blanks(line.substr(9)));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t length = size * count;
    self->last_activity = Clock::now();
    // Body bytes with no finished head before them cannot be tied to a response, so the transfer
    // is ended.
    if (!self->head_done) return 0;
    // Hold the transfer rather than gather without bound: the caller takes
    // one piece at a time, and curl keeps this chunk until it is resumed.
    if (!self->pending.empty() && self->pending.size() + length > kMaxPiece) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.insert(self->pending.end(), data, data + length);
    return length;
  }

  void resume() {
    if (!paused) return;
    // Cleared before the call, because easy_pause may run on_body at once and pause again;
    // clearing it afterwards would lose that new pause.
    paused = false;
    if (lib.easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK) {
      // Recorded as a failed transfer, so next_piece first hands out what is in `pending` and then
      // reports the error.
      finished = true;
      result = CURLE_RECV_ERROR;
    }
  }

  // Starts a request on the reused easy handle. The handle must be detached first, since libcurl
  // refuses to add one that is already attached. The deadline is left alone, so redirects cannot
  // stretch the time limit.
  void begin_hop(const std::string& address, bool loopback) {
    if (attached) {
      lib.multi_remove_handle(multi, easy);
      attached = false;
    }
    url = address;
    status = 0;
    reason.clear();
    location.clear();
    head_done = redirect_pending = finished = paused = false;
    result = CURLE_OK;
    pending.clear();
    lib.easy_setopt(easy, CURLOPT_URL, address.c_str());
    // A proxy from the environment must not see loopback traffic.
    lib.easy_setopt(easy, CURLOPT_NOPROXY, loopback ? "*" : static_cast<const char*>(nullptr));
    last_activity = Clock::now();
    if (lib.multi_add_handle(multi, easy) == CURLM_OK) {
      attached = true;
    } else {
      // No transfer is running, so it is marked as ended: pump returns at once and get reports a
      // failed request.
      finished = true;
      result = CURLE_FAILED_INIT;
    }
  }

  // Runs the transfer until `ready` holds or it ends. Answers true when the
  // time limit or the stall guard ended it first.
  template <class Ready>
  bool pump(Ready ready) {
    // A false answer does not mean success, as the transfer may have failed, so callers must look
    // at the state afterwards. If `ready` already holds, the network is not touched.
    while (!ready() && !finished) {
      // The time limit holds however steadily bytes trickle in.
      if (deadline && Clock::now() >= *deadline) return true;

      int running = 0;
      if (lib.multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* message = lib.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      // Tested before the clock, so a head or piece that has just arrived is not thrown away for a
      // limit that passed meanwhile.
      if (ready() || finished) break;

      // The stall guard is judged only after reading what the socket holds,
      // so that time spent by the caller between pieces does not count.
      const auto after = Clock::now();
      if (deadline && after >= *deadline) return true;
      if (limits.stall && after - last_activity >= *limits.stall) return true;

      // Sleeps until there is socket activity, but at most a second and no longer than the nearer
      // limit. The cast rounds down, so one millisecond is added: with 250.7 ms left the poll gets
      // 251 and does not wake just short of the limit.
      auto wait = std::chrono::milliseconds(1000);
      if (deadline) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - after));
      if (limits.stall)
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(last_activity + *limits.stall - after));
      if (wait.count() > 0) lib.multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
    }
    return false;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
// A moved-from client holds no Impl, so get and next_piece must not be called on it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::create(HttpLimits limits) {
  auto lib = curl();
  if (!lib) return std::unexpected(lib.error());
  auto impl = std::make_unique<Impl>(**lib);
  impl->limits = limits;
  impl->multi = impl->lib.multi_init();
  impl->easy = impl->lib.easy_init();
  // On this and later failures the Impl destructor frees whichever handles were made.
  if (impl->multi == nullptr || impl->easy == nullptr) return std::unexpected(HttpError{HttpError::Kind::Builder, {}});

  CURL* e = impl->easy;
  const auto set = impl->lib.easy_setopt;
  // One refused option fails the whole client, so it cannot run without its certificate checks.
  // NOSIGNAL keeps libcurl from using signals for time-outs, which suits a program with threads.
  // TLS 1.2 is the lowest version accepted. Without SUPPRESS_CONNECT_HEADERS, a proxy's "200"
  // reply to CONNECT would reach on_header and be taken for the final head.
  bool ok = set(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            set(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            set(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            set(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
            set(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            set(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            set(e, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK &&
            set(e, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK &&
            set(e, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK &&
            set(e, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK;
  // When no limit is given, libcurl's own default for connecting applies.
  if (ok && limits.connect) ok = set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count())) == CURLE_OK;
  if (!ok) return std::unexpected(HttpError{HttpError::Kind::Builder, {}});
  return HttpClient(std::move(impl));
}

// A further call abandons whatever is left of the previous body, since begin_hop detaches that
// transfer and clears the buffer.
std::expected<HttpHead, HttpError> HttpClient::get(std::string_view address) {
  Impl& s = *impl_;
  auto first = read_address(s.lib, address, nullptr);
  if (!first) return std::unexpected(HttpError{HttpError::Kind::Builder, std::nullopt});
  if (!usable_scheme(*first)) return std::unexpected(HttpError{HttpError::Kind::Builder, first->url});

  s.deadline.reset();
  // The limit runs on through the next_piece calls and includes the time the caller spends between
  // them.
  if (s.limits.total) s.deadline = Clock::now() + *s.limits.total;

  Address hop = std::move(*first);
  for (unsigned redirects = 0;; ++redirects) {
    s.begin_hop(hop.url, hop.loopback);
    if (s.pump([&] { return s.head_done || s.redirect_pending; }))
      return std::unexpected(HttpError{HttpError::Kind::Request, s.url});
    if (s.redirect_pending) {
      // A relative Location is resolved against the hop that sent it, not against the first
      // address.
      auto next = read_address(s.lib, s.location, &s.url);
      // Every hop must be as safe as the first, and never step down from
      // https to plain http.
      if (!next || redirects >= s.limits.max_redirects || !usable_scheme(*next) ||
          (hop.scheme == "https" && next->scheme != "https")) {
        // Names the address that sent the redirect, not its target. With a limit of 10, the tenth
        // redirect is still followed, as `redirects` is 9 then, and the eleventh is refused.
        return std::unexpected(HttpError{HttpError::Kind::Redirect, s.url});
      }
      hop = std::move(*next);
      continue;
    }
    if (s.head_done) return HttpHead{s.status, s.reason, s.url};
    // The transfer ended before a full head came, for instance because the name, the connection or
    // TLS failed.
    return std::unexpected(HttpError{HttpError::Kind::Request, s.url});
  }
}

std::expected<std::span<const uint8_t>, HttpError> HttpClient::next_piece() {
  Impl& s = *impl_;
  // This is what ends the life of the span handed out by the previous call.
  s.piece.clear();
  // Also the answer when get has not succeeded first.
  if (!s.head_done) return std::unexpected(HttpError{HttpError::Kind::Decode, {}});
  // Bytes already waiting are handed out without a look at the network or the limits, so data
  // received before a failure comes ahead of its error.
  if (s.pending.empty() && !s.finished) {
    if (s.pump([&] { return !s.pending.empty(); })) return std::unexpected(HttpError{HttpError::Kind::Decode, {}});
  }
  if (!s.pending.empty()) {
    // Swapping avoids a copy and leaves `pending` empty, as `piece` was just cleared, which makes
    // room for the held chunk.
    std::swap(s.piece, s.pending);
    s.resume();  // may hand the held chunk over at once, into `pending`
    return std::span<const uint8_t>(s.piece);
  }
  // Only a transfer that ended well gives the empty span. One that libcurl reports as broken off
  // falls through to the error, so it does not look like the end of the body.
  if (s.finished && s.result == CURLE_OK) return std::span<const uint8_t>();
  return std::unexpected(HttpError{HttpError::Kind::Decode, {}});
}

}  // namespace qv
