/*
 * Connects the page in a WebKitGTK view with native code. A call arrives as JSON text in
 * on_script_message, is checked and goes to on_call_ with a PageReply, which answers once from
 * whichever thread finishes the work. Binary answers travel apart from their envelope, which names
 * an id: the bytes go to the web process extension in a memory file or are fetched through the
 * application's own scheme. Events and channel messages run the other way, as scripts evaluated on
 * the main thread. A new load raises the generation, which cuts off channels of the page before
 * it; mu_ guards that number, the open channels and the raw answers.
 */
#include "shell/web_bridge.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/args.h"
#include "base/files.h"
#include "base/json.h"
#include "shell/bridge_script.h"
#include "shell/main_thread.h"
#include "shell/web_drawing.h"

namespace qv::shell {

namespace {

// A text shorter than the prefix compares unequal, so no length check is needed.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The slash closes the host name; without it, a longer host that begins with the same letters
// would match as well.
std::string origin_prefix() { return std::string(kAppOrigin) + "/"; }

// The bytes of a raw answer in a sealed memory file, written on the answering
// thread so that the main thread only passes the descriptor on.
int write_memfd(const ByteBuffer& bytes) {
  // Sealing has to be allowed at creation, or the seals below would be refused. A result of -1 is
  // not fatal: the caller then sends the bytes by way of the scheme.
  int fd = ::memfd_create("qv-raw", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (write_all(fd, std::span<const uint8_t>(bytes.data(), bytes.size())) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // The caller owns the descriptor. With the seals set, neither size nor content can change under
  // a process that maps the file.
  return fd;
}

// Carries one counted reference to each object into a main thread task. It has no destructor, so
// whoever receives it must release both by hand.
struct ReplyRefs {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Main thread only. Uses up both references, so a ReplyRefs may be passed here once.
void return_envelope(ReplyRefs refs, const std::string& envelope) {
  // The length is passed along, so the text does not end at a zero byte.
  GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(refs.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(refs.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(refs.reply);
  g_object_unref(refs.context);
}

std::string error_envelope(const Json& value) { return "{\"err\":" + dump_json(value) + "}"; }

}  // namespace

// Takes its own references because the answer may come long after WebKit's handler has returned.
// The weak pointer keeps a slow command from holding the window's bridge alive.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<WebBridge> bridge)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      bridge_(std::move(bridge)) {}

// A reply dropped without an answer still settles the page's promise, with the CANCELLED error. A
// command can therefore end a call by letting go of the last pointer to it.
PageReply::~PageReply() {
  if (claim()) {
    Json cancelled = {{"code", "CANCELLED"}, {"message", "CANCELLED"}};
    send(error_envelope(cancelled));
  }
  // Plain pointers are copied out because this object is gone when the task runs. An answer sent
  // above holds references of its own, so the two tasks do not depend on each other.
  ReplyRefs refs{reply_, context_};
  // The references are released on the main thread, where WebKit objects live.
  post_to_main([refs] {
    webkit_script_message_reply_unref(refs.reply);
    g_object_unref(refs.context);
  });
}

// Only the first caller changes false to true. Later ones, also on another thread at the same
// moment, get false and must not send.
bool PageReply::claim() {
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true);
}

// Takes extra references, since this reply may be destroyed before the posted task runs. Callers
// must have won claim first.
void PageReply::send(std::string envelope) {
  ReplyRefs refs{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(context_))};
  post_to_main([refs, envelope = std::move(envelope)] { return_envelope(refs, envelope); });
}

void PageReply::ok(const Json& value) {
  if (claim()) send("{\"ok\":" + dump_json(value) + "}");
}

void PageReply::err(const Json& value) {
  if (claim()) send(error_envelope(value));
}

// The memory file is written on the calling thread, while the envelope is made on the main thread,
// where deliver_raw chooses the way.
void PageReply::bytes(SharedBytes bytes) {
  if (!claim()) return;
  // No buffer counts as an answer of length 0, not as an error.
  if (!bytes) bytes = std::make_shared<const ByteBuffer>();
  auto bridge = bridge_.lock();
  int fd = bridge && bridge->extension_ready() ? write_memfd(*bytes) : -1;
  ReplyRefs refs{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(context_))};
  std::weak_ptr<WebBridge> weak = bridge_;
  // The descriptor travels as a plain number owned by this task: it is closed here when the bridge
  // is gone, otherwise deliver_raw takes it. The bytes come along for the case that the extension
  // has gone away in the meantime.
  post_to_main([refs, weak, fd, bytes = std::move(bytes)] {
    auto bridge = weak.lock();
    if (!bridge) {
      if (fd >= 0) ::close(fd);
      return_envelope(refs, error_envelope("the window is gone"));
      return;
    }
    return_envelope(refs, bridge->deliver_raw(fd, bytes->size(), bytes));
  });
}

std::shared_ptr<WebBridge> WebBridge::create(const context::ApplicationContext& context, WebBridgeOptions options,
                                             CallHandler on_call) {
  // Built in two steps because weak_from_this gives nothing inside a constructor, and setup needs
  // it for the scheme handler.
  std::shared_ptr<WebBridge> bridge(new WebBridge(context, std::move(options), std::move(on_call)));
  bridge->setup();
  return bridge;
}

WebBridge::WebBridge(const context::ApplicationContext& context, WebBridgeOptions options, CallHandler on_call)
    : context_(context), options_(std::move(options)), on_call_(std::move(on_call)) {}

WebBridge::~WebBridge() {
  // Goes first, since it was built on the view and the content manager that are released below.
  input_order_.reset();
  if (content_manager_) {
    // WebKit may hold further references to these objects. Without disconnecting, a late signal
    // would be called with a pointer to a destroyed bridge.
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    g_object_unref(content_manager_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (web_context_) g_object_unref(web_context_);
}

// The order matters: first the context with its scheme, then the content manager with handlers and
// scripts, and last the view that uses them.
void WebBridge::setup() {
  WebKitWebsiteDataManager* data_manager = nullptr;
  // Without a data folder, or when asked for, the site data stays in memory and nothing is kept on
  // disk.
  if (options_.ephemeral || !options_.data_dir) {
    data_manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string data = (*options_.data_dir / "webview").string();
    // The cache falls back to the data folder: with data in /d and no cache folder, both paths are
    // /d/webview.
    std::string cache = ((options_.cache_dir ? *options_.cache_dir : *options_.data_dir) / "webview").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context holds its own reference by now.
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Set before the first load, because the web process picks up its extensions when it starts.
  if (options_.webext_dir) webkit_web_context_set_web_extensions_directory(web_context_, options_.webext_dir->c_str());

  std::string scheme(kScheme);
  // The context may outlive this bridge by a request or two: it holds a weak reference.
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &WebBridge::on_scheme_request,
                                         new std::weak_ptr<WebBridge>(weak_from_this()),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<WebBridge>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Makes pages of this scheme count as secure contexts; the next call lets them take part in
  // cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_manager_ = webkit_user_content_manager_new();
  std::string handler(kCallHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, handler.c_str(), nullptr);
  // The page's count of the keys it was given, registered before the view is built as the
  // handler above is (registered after, the web process extension's first message went astray).
  webkit_user_content_manager_register_script_message_handler(content_manager_, InputOrder::kHandler);
  // The handler's name as signal detail limits the callback to messages sent to that handler.
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(&WebBridge::on_script_message), this);
  std::string script(bridge_script());
  // Injected at document start, so it is there before the page's own scripts run; the top frame
  // limit keeps it out of embedded frames.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, user_script);
  webkit_user_script_unref(user_script);
  for (const std::string& source : options_.user_scripts) {
    WebKitUserScript* extra = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, extra);
    webkit_user_script_unref(extra);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  // The configuration must have at least one window; front() on an empty list is undefined.
  const context::WindowConfig& window = context_.config.app.windows.front();
  webkit_settings_set_enable_javascript(settings, !window.javascript_disabled);
  if (!web_view_composites())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context and the content manager can only be given at construction, not set on a finished
  // view.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "settings", settings, nullptr));
  g_object_unref(settings);
  // A new widget has a floating reference. Sinking it gives the bridge one of its own, so the view
  // survives removal from its container until the destructor releases it.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebBridge::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebBridge::on_load_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&WebBridge::on_user_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebBridge::on_web_process_terminated), this);
  input_order_ = std::make_unique<InputOrder>(view_, content_manager_);
}

// The configured url is appended as it stands: "index.html" becomes the origin, a slash and
// "index.html".
std::string WebBridge::main_page_uri() const {
  return origin_prefix() + context_.config.app.windows.front().url;
}

void WebBridge::load_main_page() { webkit_web_view_load_uri(view_, main_page_uri().c_str()); }

// False before anything was loaded, when the view has no address yet.
bool WebBridge::page_is_local() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && starts_with(uri, origin_prefix());
}

// Drops what belonged to the page before: its channels, its raw answers not yet fetched and its
// event listeners. next_raw_id_ is not reset, so an id of the old page is not given out again.
void WebBridge::on_load_started() {
  if (input_order_) input_order_->restart();
  std::lock_guard lock(mu_);
  // A channel opened in generation 3 is refused in generation 4, even if the new page has opened
  // one with the same id.
  ++generation_;
  open_channels_.clear();
  raw_for_scheme_.clear();
  listened_.clear();
}

// Has to run on the main thread. The script's result and errors are not looked at.
void WebBridge::evaluate(std::string script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// May be called from another thread, as the script is posted. JSON serves directly as a script
// expression, and the leading test makes it a no-op in a document without the bridge script. An
// event is not tied to a generation: it reaches whichever page is loaded when the task runs.
void WebBridge::emit(const std::string& event, const Json& payload) {
  std::string script = "window.__qvNative&&window.__qvNative.event(" + dump_json(Json(event)) + "," +
                       dump_json(payload) + ")";
  std::weak_ptr<WebBridge> weak = weak_from_this();
  post_to_main([weak, script = std::move(script)]() mutable {
    if (auto bridge = weak.lock()) bridge->evaluate(std::move(script));
  });
}

// Turns a channel text from the page, the prefix followed by a number, into a sender for that
// page. Anything else gives nothing.
std::optional<Channel> WebBridge::open_channel(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!starts_with(text, kChannelPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The prefix with "42" gives id 42; no digits, "42x" and a number beyond 64 bits are refused.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    open_channels_.insert(id);
    // Read under the same lock as the insertion, so the id and the generation belong to the same
    // page.
    generation = generation_;
  }
  std::weak_ptr<WebBridge> weak = weak_from_this();
  // The sender does not keep the bridge alive; it returns false once the bridge, the page or the
  // channel is gone.
  return Channel{[weak, id, generation](const Json& payload) {
    auto bridge = weak.lock();
    return bridge && bridge->send_channel(id, generation, payload);
  }};
}

bool WebBridge::send_channel(uint64_t id, uint64_t generation, const Json& payload) {
  {
    std::lock_guard lock(mu_);
    // A command learns from the false result that there is no one left to send to.
    if (generation != generation_ || !open_channels_.contains(id)) return false;
  }
  std::string script = "window.__qvNative&&window.__qvNative.channel(" + std::to_string(id) + "," +
                       dump_json(payload) + ")";
  std::weak_ptr<WebBridge> weak = weak_from_this();
  post_to_main([weak, generation, script = std::move(script)]() mutable {
    auto bridge = weak.lock();
    if (!bridge) return;
    {
      std::lock_guard lock(bridge->mu_);
      // Checked again because a load may have started after the message was queued; without this,
      // it could reach a channel of the new page with the same number.
      if (generation != bridge->generation_) return;
    }
    bridge->evaluate(std::move(script));
  });
  // Means that the message was queued, not that the page has received it.
  return true;
}

// Closing an unknown or already closed id does nothing.
void WebBridge::close_channel(uint64_t id) {
  std::lock_guard lock(mu_);
  open_channels_.erase(id);
}

// Listeners are not counted: one unlisten ends the event's listening, however many listen calls
// came before.
void WebBridge::listen(const std::string& event) { listened_.insert(event); }
void WebBridge::unlisten(const std::string& event) { listened_.erase(event); }
bool WebBridge::has_listener(const std::string& event) const { return listened_.contains(event); }

// Chooses how the bytes reach the page and returns the envelope that names them. It takes over the
// descriptor on both ways, so the caller must not close it.
std::string WebBridge::deliver_raw(int memfd, uint64_t size, SharedBytes bytes) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_raw_id_++;
  }
  // Asked again although the memory file exists: the web process may have ended between writing
  // the file and this point.
  if (memfd >= 0 && extension_ready()) {
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&memfd, 1);  // takes the descriptor
    // Carries the same id as the envelope, so the two can be matched on the other side, and the
    // size in bytes.
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list("qv-raw", g_variant_new("(tt)", id, size), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
    return "{\"raw\":" + std::to_string(id) + "}";
  }
  if (memfd >= 0) ::close(memfd);
  {
    std::lock_guard lock(mu_);
    // Held until the page fetches it once or a new load clears the map.
    raw_for_scheme_[id] = std::move(bytes);
  }
  // For id 7 this holds "raw" 7 and a url that ends in 7, from which serve_request reads the
  // number back.
  return "{\"raw\":" + std::to_string(id) + ",\"url\":\"" + std::string(kAppOrigin) + std::string(kRawPath) +
         std::to_string(id) + "\"}";
}

// Checks the envelope step by step and returns TRUE on all paths, since the answer comes from
// page_reply, at once or later.
gboolean WebBridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* bridge = static_cast<WebBridge*>(data);
  // Made before the checks, so that the refusals below reach the page as errors.
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value), bridge->weak_from_this());
  if (!jsc_value_is_string(value)) {
    page_reply->err("the call is not a JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  // Keys named twice are marked in the result instead of silently merged; the check further down
  // depends on that.
  auto parsed = parse_json(text ? text : "", DuplicateKeys::marked);
  g_free(text);
  if (!parsed || !parsed->is_object()) {
    page_reply->err("the call is not a JSON text");
    return TRUE;
  }
  // A key of the envelope named twice is refused as a repeated argument is:
  // the later "cmd" winning would run a command the page may not have meant.
  if (auto refused = repeated_key_refusal(*parsed)) {
    page_reply->err(*refused);
    return TRUE;
  }
  if (!parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    page_reply->err("the call is not a JSON text");
    return TRUE;
  }
  // A call without arguments gets an empty object, so lookups by name work the same way.
  Json args = parsed->contains("args") ? std::move((*parsed)["args"]) : Json::object();
  // Counts only as the JSON value true; 1 or "true" leaves it off.
  auto bytes = parsed->find("bytes");
  // `args` points at the local variable above, so on_call_ has to take what it needs before it
  // returns. The reply may be kept longer.
  IncomingCall call{.cmd = (*parsed)["cmd"].get<std::string>(),
                    .args = &args,
                    .bytes_payload = bytes != parsed->end() && bytes->is_boolean() && bytes->get<bool>(),
                    .local = bridge->page_is_local(),
                    .reply = std::move(page_reply)};
  bridge->on_call_(call);
  return TRUE;
}

void WebBridge::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // The locked pointer keeps the bridge alive while the request is served.
  if (auto bridge = static_cast<std::weak_ptr<WebBridge>*>(data)->lock()) {
    bridge->serve_request(request);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window is gone");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Uses up the caller's reference to `bytes` at the end; the stream holds its own for as long as
// WebKit reads.
void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& mime,
                 const std::optional<std::string>& csp) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them alone.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  // Tells WebKit to keep to the stated type and not guess one from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Passes ownership of the headers to the response, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Moves the vector to the heap and wraps it without copying the data; the free function deletes it
// with the last reference to the GBytes.
GBytes* bytes_owning(std::vector<uint8_t> buffer) {
  auto* owned = new std::vector<uint8_t>(std::move(buffer));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
}

// Shares the buffer instead of copying it: the boxed pointer keeps it alive until the GBytes is
// freed. The buffer must not be null.
GBytes* bytes_owning(SharedBytes buffer) {
  auto* owned = new SharedBytes(std::move(buffer));
  return g_bytes_new_with_free_func((*owned)->data(), (*owned)->size(),
                                    [](gpointer p) { delete static_cast<SharedBytes*>(p); }, owned);
}

}  // namespace

void WebBridge::serve_request(WebKitURISchemeRequest* request) {
  // Only the main window's own page gets answers, and only for its origin.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !uri || !starts_with(uri, origin_prefix())) {
    finish_not_found(request);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Tested before the assets, so an asset under this path would not be reached.
  if (starts_with(path, kRawPath)) {
    std::string_view digits = std::string_view(path).substr(kRawPath.size());
    uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    SharedBytes bytes;
    // An empty number fails to parse and trailing text leaves `end` short, so both end as not
    // found.
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      std::lock_guard lock(mu_);
      if (auto it = raw_for_scheme_.find(id); it != raw_for_scheme_.end()) {
        // Taken out on the first fetch: a second request for the same id gets not found, and the
        // memory is free once the response is done.
        bytes = std::move(it->second);
        raw_for_scheme_.erase(it);
      }
    }
    if (!bytes) {
      finish_not_found(request);
      return;
    }
    finish_with(request, bytes_owning(std::move(bytes)), "application/octet-stream", std::nullopt);
    return;
  }
  // The configured policy goes in with the lookup, and the one that comes back with the asset is
  // sent as its header.
  std::optional<context::AssetResponse> asset =
      context::find_asset(*context_.assets, path, context_.config.app.security.csp);
  if (!asset) {
    finish_not_found(request);
    return;
  }
  finish_with(request, bytes_owning(std::move(asset->bytes)), asset->mime_type, asset->csp);
}

// TRUE means that the decision was made here, FALSE leaves it to WebKit's default.
gboolean WebBridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The window only ever shows the embedded front end; web links are
      // opened through the opener, in the user's browser.
      if (uri && (starts_with(uri, origin_prefix()) || std::string_view(uri) == "about:blank"))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Requests for a new window, such as links with a blank target, are dropped.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;
  }
}

void WebBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The start is the moment to reset: later load events would wipe channels and listeners that the
  // new page has already set up.
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebBridge*>(data)->on_load_started();
}

gboolean WebBridge::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) == "qv-ready") {
    // Until this message arrives, raw answers go by way of the scheme, so calls made early still
    // work.
    static_cast<WebBridge*>(data)->extension_ready_ = true;
    return TRUE;
  }
  return FALSE;
}

void WebBridge::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  // A new web process starts with the reload; its extension announces itself again.
  static_cast<WebBridge*>(data)->extension_ready_ = false;
  // The reload starts a new load, which clears the state of the lost page through on_load_started.
  webkit_web_view_reload(view);
}

}  // namespace qv::shell
