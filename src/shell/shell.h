#pragma once
// The window shell: the main window with its web view, the bridge between
// the front end and the command router, and the shell's own services
// (window, app, event, dialog, opener, window state). One per process.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/call.h"
#include "context/context.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "shell/web_bridge.h"

namespace qv::shell {

struct ShellOptions {
  // Takes every call of an application command (the command router).
  std::function<void(const CallPtr&)> dispatch;
  // A later launch of the application, on the main thread.
  std::function<void(AppState&, const std::vector<std::string>& args, const std::string& cwd)> second_instance;
  WebBridgeOptions web;
  // Answers a granted service call instead of its handler when it returns
  // true (the test port's canned dialog answers). Empty in normal runs.
  std::function<bool(const std::string& key, const Json& args, const std::shared_ptr<PageReply>& reply)>
      intercept_service;
};

class Shell;

struct ServiceRequest {
  std::string key;      // "plugin:window|set_title"
  std::string command;  // "set_title"
  Json& args;
  const context::CommandGrant* grant;
  std::shared_ptr<PageReply> reply;
};
using ServiceHandler = std::function<void(Shell&, ServiceRequest&)>;
using ServiceMap = std::map<std::string, ServiceHandler, std::less<>>;

class Shell {
 public:
  Shell(const context::ApplicationContext& context, AppState& app, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Fills the application's shell hooks (events, exit, printing, presenting).
  void install_hooks();
  // Creates the main window from the configuration, restores its saved
  // state, shows it and starts loading the front end.
  void create_main_window();

  const context::ApplicationContext& context() const { return context_; }
  AppState& app() { return app_; }
  MainWindow& main_window() { return *window_; }
  WebBridge& bridge() { return *bridge_; }

  // Main thread. A later launch of the application.
  void handle_launch(Launch launch);
  // Asks the window to close: the front end decides when it listens to
  // "window://close-requested", otherwise the window closes.
  void request_close();
  // Closes the window without asking; the event loop then ends.
  void destroy_window();
  void present_main_window();
  std::expected<void, std::string> print_window();
  // Runs the system print operation over a document's pages (main thread).
  void print_document(PrintRequest request);
  // Saves the window state and ends the process with `code`.
  [[noreturn]] void exit_now(int code);

  std::optional<std::filesystem::path> window_state_file() const;
  void save_window_state(uint32_t flags);
  void restore_window_state(uint32_t flags);

 private:
  void on_call(IncomingCall& call);
  void call_service(IncomingCall& call);

  const context::ApplicationContext& context_;
  AppState& app_;
  ShellOptions options_;
  std::shared_ptr<WebBridge> bridge_;
  std::unique_ptr<MainWindow> window_;
  ServiceMap services_;
  bool closing_ = false;
};

// Registration of the services, one file each.
void add_window_services(ServiceMap& services);
void add_dialog_services(ServiceMap& services);
void add_opener_services(ServiceMap& services);
void add_window_state_services(ServiceMap& services);

// Argument readers for service commands: on a missing or unreadable value
// they reject the call with the router's texts and answer nothing.
std::optional<std::string> string_arg(ServiceRequest& request, const char* key);
std::optional<bool> bool_arg(ServiceRequest& request, const char* key);
// Present and not null: the value; absent or null: nullopt without rejecting.
const Json* optional_arg(const ServiceRequest& request, const char* key);
// A "label" argument, when given, must name the main window.
bool check_window_label(Shell& shell, ServiceRequest& request);

}  // namespace qv::shell
