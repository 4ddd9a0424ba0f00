#include "shell/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/router.h"
#include "app/setup.h"
#include "context/context.h"
#include "shell/drag_drop.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/test_port.h"
#include "shell/web_drawing.h"

namespace qv::shell {

namespace {

// Start-up stops here; no window stays behind.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  ::_exit(context::kContextFailureExitCode);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string current_dir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // What GTK and WebKit prepare for drawing, until the web process has
  // started. First of all: it sets environment variables, which is safe only
  // while no other thread may read the environment.
  WebDrawingStart drawing;

  // The shell's configuration, in the order of its plugins: a later launch
  // goes to the running instance, the opener and the dialogs are services of
  // the shell, the window state is kept with flags 47; then the setup hook
  // and the command router.
  ShellOptions options;
  options.second_instance = &on_second_instance;
  options.dispatch = &dispatch_command;

  context::ApplicationContext context = context::build_context_on_thread(
      [] { return context::build_application_context(context::embedded_asset_table()); });

  // Building the application: a later launch hands its arguments over and
  // ends before it needs a display.
  g_set_prgname("quorvane-pdf");
  std::filesystem::path instance_dir = single_instance_dir();
  std::unique_ptr<SingleInstance> instance = SingleInstance::open(instance_dir);
  if (instance->role() == SingleInstance::Role::Secondary) {
    if (instance->forward(Launch{args, current_dir()})) ::_exit(0);
    // The running instance did not answer: it may have just ended.
    instance = SingleInstance::open(instance_dir);
  }
  if (!gtk_init_check(&argc, &argv)) stop("error while building Quorvane PDF: cannot open the display");
  g_set_application_name(context.config.product_name.c_str());

  AppState app;
  app.paths.resource_dir = executable_dir();
  app.paths.data_dir = default_data_dir();
  app.paths.cache_dir = default_cache_dir();
  if (app.paths.resource_dir && std::filesystem::exists(*app.paths.resource_dir / "webext" / "libqv-webext.so"))
    options.web.webext_dir = *app.paths.resource_dir / "webext";
  options.web.data_dir = app.paths.data_dir;
  options.web.cache_dir = app.paths.cache_dir;

  // Only the end-to-end tests open it; it is nothing in every other run.
  static TestPort* port = TestPort::from_environment().release();
  if (port) port->instrument(options);

  // Lives until the process ends: nothing below returns.
  static Shell* shell = new Shell(context, app, std::move(options));
  shell->install_hooks();
  if (port) port->attach(*shell);
  if (instance->role() == SingleInstance::Role::Primary) {
    instance->listen([](Launch launch) {
      post_to_main([launch = std::move(launch)]() mutable { shell->handle_launch(std::move(launch)); });
    });
  }

  // The event loop's start: the main window, then the setup hook, and only
  // then the front end's calls.
  shell->create_main_window();
  drawing.web_started();
  if (auto status = setup_app(app, args); !status)
    stop("Failed to setup app: error encountered during setup hook: " + status.error().message);
  gtk_main();
  shell->exit_now(0);
}

}  // namespace qv::shell
