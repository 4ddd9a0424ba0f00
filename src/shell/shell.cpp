/*
 * Carries calls from the web page to the command router or the shell's own services, and events
 * and window requests the other way. A call enters at on_call: names with the plugin prefix pass
 * the permission check and go to a handler in the service map, other names go to the dispatch
 * function as a Call whose transport answers the page. The bridge comes from the constructor and
 * the window from create_main_window, which needs the bridge's widget. Window work belongs on the
 * main thread, and the hooks put into AppState post it there when called from elsewhere.
 */
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "app/library/library.h"
#include "base/json.h"
#include "shell/drag_drop.h"
#include "shell/main_thread.h"
#include "shell/print_operation.h"

namespace qv::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Emitted only while the page listens for it; the close is then held back and the front end
// decides.
constexpr std::string_view kCloseRequested = "window://close-requested";
// Sent when a document's print operation has ended: {outcome, message?}.
constexpr std::string_view kPrintEnded = "pdf://print-ended";

}  // namespace

// Construct it on the thread that runs the GTK loop, since that thread is marked as the main one.
// The context and the application state are kept by reference and must outlive the shell. The
// services are registered before the bridge exists, so the first call already finds them.
Shell::Shell(const context::ApplicationContext& context, AppState& app, ShellOptions options)
    : context_(context), app_(app), options_(std::move(options)) {
  mark_main_thread();
  add_window_services(services_);
  add_dialog_services(services_);
  add_opener_services(services_);
  add_window_state_services(services_);
  bridge_ = WebBridge::create(context_, options_.web, [this](IncomingCall& call) { on_call(call); });
}

Shell::~Shell() {
  // The hooks point at this shell.
  app_.shell = ShellHooks{};
  // The window was built around the bridge's widget, so it goes first. Once the bridge's last
  // owner lets go, the weak pointers in the callbacks lock to null and late events are dropped.
  window_.reset();
  bridge_.reset();
}

// Except for emit, the hooks capture this shell directly, which is why the destructor has to clear
// them.
void Shell::install_hooks() {
  std::weak_ptr<WebBridge> weak = bridge_;
  app_.shell.emit = [weak](const std::string& event, const Json& payload) {
    if (auto bridge = weak.lock()) bridge->emit(event, payload);
  };
  app_.shell.exit_app = [this](int code) {
    // exit_now does not return, so the post below is reached only from other threads. Such a
    // caller goes on running until the main loop gets to the posted exit.
    if (on_main_thread()) exit_now(code);
    post_to_main([this, code] { exit_now(code); });
  };
  app_.shell.print_window = [this]() -> std::expected<void, std::string> {
    // On the main thread this must run directly: waiting for a posted task here would block the
    // very loop that has to run it.
    if (on_main_thread()) return print_window();
    // Shared, so that the promise outlives a set_value still finishing while the waiting caller
    // has already returned. The caller is blocked until the dialog has been closed.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = done->get_future();
    post_to_main([this, done] { done->set_value(print_window()); });
    return result.get();
  };
  app_.shell.print_document = [this](PrintRequest request) {
    // Posted, not waited for: the dialog runs its own loop on the main
    // thread while the caller (often the engine's reply) goes on.
    post_to_main([this, request = std::move(request)]() mutable { print_document(std::move(request)); });
  };
  app_.shell.present_main_window = [this] {
    if (on_main_thread()) present_main_window();
    else post_to_main([this] { present_main_window(); });
  };
}

// Uses the first configured window, so the configuration must hold at least one. The callbacks are
// in place and the saved state is applied before the page loads and the window shows.
void Shell::create_main_window() {
  const context::WindowConfig& config = context_.config.app.windows.front();
  window_ = std::make_unique<MainWindow>(config, context_.default_window_icon, bridge_->widget());
  window_->on_close_request = [this] {
    // False keeps the window open while the page decides, true lets it close. After destroy_window
    // has set closing_, the page is not asked again.
    if (!closing_ && bridge_->has_listener(std::string(kCloseRequested))) {
      bridge_->emit(std::string(kCloseRequested), nullptr);
      return false;
    }
    save_window_state(kStoredStateFlags);
    return true;
  };
  window_->on_destroyed = [] {
    // gtk_main_quit is valid only inside a running loop, and the window may be destroyed before
    // gtk_main has started.
    if (gtk_main_level() > 0) gtk_main_quit();
  };
  if (config.drag_drop_enabled) {
    std::weak_ptr<WebBridge> weak = bridge_;
    watch_file_drops(bridge_->widget(), [weak](std::vector<std::string> paths, double x, double y) {
      if (auto bridge = weak.lock())
        bridge->emit(kDragDropEvent, Json{{"paths", std::move(paths)}, {"position", {{"x", x}, {"y", y}}}});
    });
  }
  // Applied before the window is shown, so it does not appear in its default state first and then
  // change. Without a stored entry for this label the configuration stands.
  if (auto file = window_state_file()) {
    WindowStates states = read_window_states(*file);
    if (auto it = states.find(config.label); it != states.end()) window_->apply_state(it->second, kStoredStateFlags);
  }
  // The web process starts with the first load: begun before the window is
  // mapped, its start overlaps the window's.
  bridge_->load_main_page();
  if (config.visible) window_->show();
}

void Shell::handle_launch(Launch launch) {
  if (options_.second_instance) options_.second_instance(app_, launch.args, launch.cwd);
}

// Takes the same way as the window's close button, so on_close_request still has its say. The
// window must have been created.
void Shell::request_close() {
  if (!window_->is_destroyed()) gtk_window_close(window_->window());
}

void Shell::destroy_window() {
  if (window_->is_destroyed()) return;
  closing_ = true;
  // Saved before the widget is destroyed, because save_window_state does nothing afterwards. With
  // closing_ set, exit_now does not try again.
  save_window_state(kStoredStateFlags);
  gtk_widget_destroy(GTK_WIDGET(window_->window()));
}

void Shell::present_main_window() {
  if (window_ && !window_->is_destroyed()) window_->present();
}

// Returns once the dialog is closed. The person's choice there is not reported: cancelling gives
// success too, and the only error is a window that was never created.
std::expected<void, std::string> Shell::print_window() {
  if (!window_) return std::unexpected("window not found");
  WebKitPrintOperation* operation = webkit_print_operation_new(bridge_->view());
  webkit_print_operation_run_dialog(operation, window_->window());
  g_object_unref(operation);
  return {};
}

void Shell::print_document(PrintRequest request) {
  PrintRun run;
  run.parent = window_ && !window_->is_destroyed() ? window_->window() : nullptr;
#if QV_TEST_PORT
  // The window tests print into a file: the system dialog cannot be answered from a test.
  if (const char* to = std::getenv("QV_TEST_PRINT_TO"); to && *to) run.export_to = std::filesystem::path(to);
#endif
  // Printing goes on after start_print_operation has returned, so the callback holds the bridge
  // weakly and does not touch the shell.
  std::weak_ptr<WebBridge> weak = bridge_;
  run.finished = [weak](PrintOutcome outcome) {
    // Indexed by the value of PrintOutcome::Kind, so the order must match the enum: failed is 2
    // and gives "failed".
    static constexpr const char* kKinds[] = {"printed", "cancelled", "failed"};
    Json payload = {{"outcome", kKinds[static_cast<int>(outcome.kind)]}};
    if (outcome.kind == PrintOutcome::Kind::failed) payload["message"] = outcome.error;
    if (auto bridge = weak.lock()) bridge->emit(std::string(kPrintEnded), payload);
  };
  start_print_operation(std::move(request), std::move(run));
}

void Shell::exit_now(int code) {
  if (window_ && !closing_) save_window_state(kStoredStateFlags);
  // The place the reader was at, noted as the window closed, is on disk first.
  if (app_.library) wait_for_library_writes(*app_.library);
  // _exit leaves the C streams unflushed, so buffered output would be lost without this.
  std::fflush(nullptr);
  // Worker and engine threads run detached until the very end: leave without
  // running static destructors under them.
  ::_exit(code);
}

// Without a data directory there is no file, and the window state is neither read nor kept.
std::optional<std::filesystem::path> Shell::window_state_file() const {
  if (!app_.paths.data_dir) return std::nullopt;
  return *app_.paths.data_dir / std::string(kWindowStateFile);
}

// Reads the whole file and writes it back with one entry replaced, so states stored under other
// labels survive.
void Shell::save_window_state(uint32_t flags) {
  auto file = window_state_file();
  if (!file || !window_ || window_->is_destroyed()) return;
  WindowStates states = read_window_states(*file);
  const std::string& label = window_->label();
  // A label stored for the first time is merged with a default state.
  WindowState stored = states.contains(label) ? states[label] : WindowState{};
  states[label] = merge_window_state(stored, window_->current_state(), flags);
  write_window_states(*file, states);
}

void Shell::restore_window_state(uint32_t flags) {
  auto file = window_state_file();
  if (!file || !window_) return;
  WindowStates states = read_window_states(*file);
  if (auto it = states.find(window_->label()); it != states.end()) window_->apply_state(it->second, flags);
}

// Plugin calls are sorted out before the origin test, because their permission check takes the
// origin into account itself. Application commands are refused outright to pages that are not
// local.
void Shell::on_call(IncomingCall& call) {
  if (call.cmd.starts_with(kPluginPrefix)) {
    call_service(call);
    return;
  }
  // Pages of other origins never get the application's commands.
  if (!call.local) {
    call.reply->err("Command " + call.cmd + " not allowed by ACL");
    return;
  }
  // The command may be answered after on_call has returned, so the transport shares ownership of
  // the reply and keeps nothing of the call.
  std::shared_ptr<PageReply> reply = call.reply;
  std::weak_ptr<WebBridge> weak = bridge_;
  CallTransport transport;
  transport.resolve_json = [reply](Json value) { reply->ok(value); };
  transport.resolve_bytes = [reply](SharedBytes bytes) { reply->bytes(std::move(bytes)); };
  transport.reject = [reply](Json value) { reply->err(value); };
  transport.open_channel = [weak](const Json& value) -> std::optional<Channel> {
    auto bridge = weak.lock();
    return bridge ? bridge->open_channel(value) : std::nullopt;
  };
  transport.from_window = true;
  // The arguments are handed over by move, so call.args must not be read after this.
  auto routed = std::make_shared<Call>(call.cmd, std::move(*call.args), std::move(transport), app_, call.bytes_payload);
  if (options_.dispatch) options_.dispatch(routed);
  else routed->reject(Json("Command " + call.cmd + " not found"));
}

// The permission check comes first: without a grant, neither the channel command, the intercept
// nor a handler sees the call.
void Shell::call_service(IncomingCall& call) {
  // Both labels are the main window's, and empty while there is no window.
  context::Caller caller{window_ ? std::string_view(window_->label()) : std::string_view(),
                         window_ ? std::string_view(window_->label()) : std::string_view(), call.local};
  auto grant = context::check_service_call(context_.permissions, call.cmd, caller);
  if (!grant) {
    call.reply->err(grant.error());
    return;
  }
  if (call.cmd == context::kChannelCommand) {
    // An id that is missing or not an unsigned integer, such as -1, closes nothing, yet the call
    // is still answered with success.
    const Json* id = call.args->is_object() && call.args->contains("id") ? &(*call.args)["id"] : nullptr;
    if (id && id->is_number_unsigned()) bridge_->close_channel(id->get<uint64_t>());
    call.reply->ok(nullptr);
    return;
  }
  // Handlers can count on an object: null or a list becomes an empty one, and required keys are
  // then reported as missing.
  if (!call.args->is_object()) *call.args = Json::object();
  if (options_.intercept_service && options_.intercept_service(call.cmd, *call.args, call.reply)) return;
  auto handler = services_.find(call.cmd);
  if (handler == services_.end()) {
    call.reply->err("Command " + call.cmd + " not found");
    return;
  }
  // For "plugin:window|set_title" the bar is at 13, so the command starts at 14: "set_title".
  // Without a bar, npos + 1 wraps to 0 and the whole name is used. The arguments are only referred
  // to, so a handler that answers later needs its own copy of them.
  ServiceRequest request{.key = call.cmd,
                         .command = call.cmd.substr(call.cmd.find('|') + 1),
                         .args = *call.args,
                         .grant = *grant,
                         .reply = call.reply};
  handler->second(*this, request);
}

// After nullopt the caller must just return, since the reply has been given. Null counts as
// missing, while an empty string is accepted. The number 5 is rejected with "invalid type: number,
// expected a string".
std::optional<std::string> string_arg(ServiceRequest& request, const char* key) {
  const Json* value = optional_arg(request, key);
  if (!value) {
    request.reply->err("command " + request.command + " missing required key " + key);
    return std::nullopt;
  }
  if (!value->is_string()) {
    request.reply->err("invalid args `" + std::string(key) + "` for command `" + request.command +
                       "`: invalid type: " + std::string(value->type_name()) + ", expected a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

// Nothing is converted: 0 or the string "true" is rejected like any other wrong type.
std::optional<bool> bool_arg(ServiceRequest& request, const char* key) {
  const Json* value = optional_arg(request, key);
  if (!value) {
    request.reply->err("command " + request.command + " missing required key " + key);
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    request.reply->err("invalid args `" + std::string(key) + "` for command `" + request.command +
                       "`: invalid type: " + std::string(value->type_name()) + ", expected a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

// The pointer leads into request.args, so it holds only while those arguments live and stay
// unchanged.
const Json* optional_arg(const ServiceRequest& request, const char* key) {
  auto it = request.args.find(key);
  if (it == request.args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A label that is not a string is refused like an unknown one. On false the call has already been
// answered. When a label is given, the main window must exist.
bool check_window_label(Shell& shell, ServiceRequest& request) {
  const Json* label = optional_arg(request, "label");
  if (!label || (label->is_string() && label->get<std::string>() == shell.main_window().label())) return true;
  request.reply->err("window not found");
  return false;
}

}  // namespace qv::shell
