#include "app/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "app/library/library.h"
#include "app/opened_files.h"
#include "app/runtime.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/work_budget.h"
#include "base/json.h"
#include "updater/updater_state.h"

namespace qv {

void add_opened_files(OpenedFiles& opened, std::vector<std::string> paths) {
  std::lock_guard lock(opened.mu);
  for (auto& p : paths) {
    if (opened.paths.size() >= kMaxOpenedFiles) break;
    if (std::find(opened.paths.begin(), opened.paths.end(), p) != opened.paths.end()) continue;
    opened.paths.push_back(std::move(p));
  }
}

std::vector<std::string> take_opened_files(OpenedFiles& opened) {
  std::lock_guard lock(opened.mu);
  return std::exchange(opened.paths, {});
}

void opened_files_take(const CallPtr& call) {
  call->resolve(Json(take_opened_files(*call->app().opened_files)));
}

std::vector<std::string> filter_command_line(const std::vector<std::string>& args, size_t skip, size_t limit) {
  std::vector<std::string> out;
  for (size_t i = skip; i < args.size() && out.size() < limit; ++i) {
    const std::string& a = args[i];
    if (!a.empty() && a[0] == '-') continue;
    if (!has_pdf_extension(a)) continue;
    struct stat st {};
    if (::stat(a.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(absolute_path(a).string());
  }
  return out;
}

namespace {

// PDFium must be driven from one thread per process (two threads calling it
// in turn, even under the binding's lock, corrupt its parser state), so
// there is one engine per process; a second setup in the same process (tests
// do this) shares it.
std::shared_ptr<Engine> process_engine(const std::optional<std::filesystem::path>& resource_dir) {
  static std::mutex mu;
  static std::shared_ptr<Engine> engine;
  std::lock_guard lock(mu);
  if (engine) return engine;
  auto created = std::make_shared<Engine>();
  created->shared = std::make_shared<EngineShared>();
  if (!start_engine_thread(resource_dir, created->shared)) return nullptr;
  engine = std::move(created);
  return engine;
}

// The window's web process takes far longer to start than opening a file:
// the first file named on the command line is read and opened meanwhile, so
// that the front end's pdf_open of it finds it open (`at_start`). A second
// launch's first file likewise: the event, the page taking the files and its
// pdf_open take tens of milliseconds (more while the window is being
// presented) in which the engine would otherwise wait. There the window is
// running and its pdf_open follows closely: the document is opened only, and
// its first page is measured against the work budget on the blocking pool
// while the engine answers that pdf_open and the page builds its view, so
// that the first render finds the verdict reached.
void prepare_opened_file(AppState& app, std::string path, bool at_start) {
  if (!app.engine || !app.blocking) return;
  std::weak_ptr<BlockingPool> pool = app.blocking;
  app.blocking->spawn([shared = app.engine->shared, path = std::move(path), at_start, pool,
                       copy_folder = open_copy_folder(app.paths)] {
    auto bytes = hold_pdf_file(path, copy_folder);
    if (!bytes) return;
    submit_engine_job(*shared, priority::kDocument, std::nullopt, [kept = std::move(*bytes), path, at_start, pool](EngineContext& ctx) {
      prepare_document(ctx, kept, path, display_name(path), at_start);
      if (at_start || !ctx.prepared || ctx.prepared->path != path) return;
      if (auto task = pending_page_estimate(ctx.prepared->doc, 0)) {
        if (auto blocking = pool.lock()) blocking->spawn([task = std::move(*task)] { task.run(); });
      }
    });
  });
}

}  // namespace

Status setup_app(AppState& app, const std::vector<std::string>& args) {
  app.engine = process_engine(app.paths.resource_dir);
  if (!app.engine) return fail(app_error("INTERNAL", "failed to start the PDF engine thread"));

  if (!app.paths.data_dir) return fail(app_error("DATA_DIR_UNAVAILABLE", "unknown path"));
  auto library = std::make_shared<LibraryState>();
  library->path = *app.paths.data_dir / "library.json";
  LibraryRead read = read_library_file(library->path);
  library->data = std::move(read.data);
  library->set_aside = !read.clean;
  app.library = std::move(library);

  app.updater = std::make_shared<UpdaterState>();

  auto opened = std::make_shared<OpenedFiles>();
  add_opened_files(*opened, filter_command_line(args, 1, kMaxOpenedFiles));
  std::optional<std::string> first;
  if (!opened->paths.empty()) first = opened->paths.front();
  app.opened_files = std::move(opened);
  if (first) prepare_opened_file(app, std::move(*first), true);
  return {};
}

void on_second_instance(AppState& app, const std::vector<std::string>& args, const std::string& working_dir) {
  // A relative path means what it meant where that launch was started.
  std::vector<std::string> resolved = args;
  for (size_t i = 1; i < resolved.size(); ++i) {
    auto& a = resolved[i];
    if (!a.empty() && a[0] != '-' && a[0] != '/' && !working_dir.empty()) {
      a = (std::filesystem::path(working_dir) / a).string();
    }
  }
  auto kept = filter_command_line(resolved, 1, kMaxOpenedFiles);
  // Before the event: the engine opens the file while the page is told.
  if (!kept.empty()) prepare_opened_file(app, kept.front(), false);
  if (app.opened_files) add_opened_files(*app.opened_files, std::move(kept));
  if (app.shell.emit) app.shell.emit("pdf://opened-files", Json(nullptr));
  if (app.shell.present_main_window) app.shell.present_main_window();
}

}  // namespace qv
