/*
 * Answers three calls: what is running, the licence texts, and printing. Each handler settles its
 * call once on every path, by resolve or reject. The first two leave out what they cannot find
 * instead of rejecting.
 */
#include "app/commands/commands.h"

#include <sstream>

#include "app/app_state.h"
#include "context/product.h"
#include "base/files.h"
#include "base/json.h"
#include "pdf/annotate/add.h"
#include "pdf/pdfium/library.h"

namespace qv {

void app_info(const CallPtr& call) {
  const AppState& app = call->app();
  Json pdfium_version = nullptr;
  if (auto dir = pdfium::find_pdfium_dir(app.paths.resource_dir)) {
    if (auto text = pdfium::read_text_in_dir(*dir, "VERSION")) {
      std::istringstream words(*text);
      std::string first, second;
      // Splits at whitespace and keeps two words at most: "build 12 x" gives "build 12", and a
      // lone word stands without a trailing space. With no VERSION text the field stays null.
      words >> first >> second;
      pdfium_version = second.empty() ? first : first + " " + second;
    }
  }
  Json out = Json::object();
  out["version"] = std::string(product::kVersion);
  out["pdfium"] = std::move(pdfium_version);
  out["dataDir"] = app.paths.data_dir ? path_text(*app.paths.data_dir) : std::string();
  // The name new annotations carry unless the person names another.
  auto author = annotation_author();
  out["userName"] = author ? Json(*author) : Json(nullptr);
  call->resolve(std::move(out));
}

void app_licenses(const CallPtr& call) {
  std::string out;
  if (auto dir = pdfium::find_pdfium_dir(call->app().paths.resource_dir)) {
    for (const char* name : {"LICENSE", "THIRD_PARTY_NOTICES"}) {
      if (auto text = pdfium::read_text_in_dir(*dir, name)) {
        // The gap goes in only once there is text before it, so a missing LICENSE leaves no blank
        // lines at the top.
        if (!out.empty()) out += "\n\n";
        out += *text;
      }
    }
  }
  call->resolve(Json(std::move(out)));
}

void print_window(const CallPtr& call) {
  if (!call->transport().from_window) {
    call->reject(Json("the calling webview is not a window"));
    return;
  }
  const auto& print = call->app().shell.print_window;
  // The shell may have no print function set, and calling an empty one would throw.
  if (!print) {
    call->reject(Json("printing is not available"));
    return;
  }
  auto done = print();
  if (!done) {
    call->reject(Json(done.error()));
    return;
  }
  call->resolve(Json(nullptr));
}

}  // namespace qv
