#pragma once
// The main window's web view and everything that crosses between it and the
// native side: the "qv" scheme that serves the embedded front end, the
// injected bridge script, the call handler, answers (JSON and raw bytes),
// events to the whole front end and per-call channels.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/call.h"
#include "shell/input_order.h"
#include "context/context.h"
#include "base/json_fwd.h"

namespace qv::shell {

inline constexpr std::string_view kScheme = "qv";
inline constexpr std::string_view kAppOrigin = "qv://localhost";
// Raw answers served through the scheme when the web process extension is absent.
inline constexpr std::string_view kRawPath = "/__qv/raw/";

class WebBridge;

// The answer slot of one call from the page. Any thread may answer it, once;
// the answer reaches the page from the main thread. A slot dropped without an
// answer rejects the call with CANCELLED, so that no promise waits forever.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<WebBridge> bridge);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void ok(const Json& value);
  void err(const Json& value);
  void bytes(SharedBytes bytes);
  bool answered() const { return answered_.load(); }

 private:
  bool claim();
  void send(std::string envelope);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<WebBridge> bridge_;
  std::atomic<bool> answered_{false};
};

struct IncomingCall {
  std::string cmd;
  Json* args;  // owned by the caller of the handler; may be moved from
  bool bytes_payload = false;
  // The calling page is the application's own front end.
  bool local = false;
  std::shared_ptr<PageReply> reply;
};

struct WebBridgeOptions {
  // Folder of the web process extension that hands raw answers to the page.
  std::optional<std::filesystem::path> webext_dir;
  // Nothing is kept on disk (tests).
  bool ephemeral = false;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  // Page console output and policy violations on standard output.
  bool console_to_stdout = false;
  // More scripts injected after the bridge, at document start (the test port's).
  std::vector<std::string> user_scripts;
};

class WebBridge : public std::enable_shared_from_this<WebBridge> {
 public:
  using CallHandler = std::function<void(IncomingCall&)>;

  static std::shared_ptr<WebBridge> create(const context::ApplicationContext& context, WebBridgeOptions options,
                                           CallHandler on_call);
  ~WebBridge();

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  void load_main_page();
  std::string main_page_uri() const;

  // Any thread. Sends an event to every listener of the front end.
  void emit(const std::string& event, const Json& payload);
  // Any thread. A channel for the value of an "onEvent" argument.
  std::optional<Channel> open_channel(const Json& value);
  // Main thread: the events that the page listens to.
  void listen(const std::string& event);
  void unlisten(const std::string& event);
  bool has_listener(const std::string& event) const;
  void close_channel(uint64_t id);

  // Called by PageReply.
  bool extension_ready() const { return extension_ready_.load(); }
  // Main thread: hands the bytes to the page; answers the envelope to reply with.
  std::string deliver_raw(int memfd, uint64_t size, SharedBytes bytes);

 private:
  WebBridge(const context::ApplicationContext& context, WebBridgeOptions options, CallHandler on_call);
  void setup();
  bool page_is_local() const;
  void on_load_started();
  bool send_channel(uint64_t id, uint64_t generation, const Json& payload);
  void evaluate(std::string script);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);

  void serve_request(WebKitURISchemeRequest* request);

  const context::ApplicationContext& context_;
  WebBridgeOptions options_;
  CallHandler on_call_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<InputOrder> input_order_;

  std::atomic<bool> extension_ready_{false};
  std::set<std::string> listened_;  // main thread

  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::set<uint64_t> open_channels_;
  std::map<uint64_t, SharedBytes> raw_for_scheme_;
  uint64_t next_raw_id_ = 1;
};

}  // namespace qv::shell
