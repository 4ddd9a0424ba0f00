/*
 * Assembles the start-up record of the application and runs that work on a thread with its own
 * stack size. The caller's job record goes to the new thread, which stores the builder's result in
 * it; the caller reads it after the join. Failures travel up as text in std::expected, and only
 * the thread wrapper turns them into a process exit.
 */
#include "context/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/image_file.h"

namespace qv::context {

namespace {

constexpr uint64_t kMaxIconPixels = 4096 * 4096;

}  // namespace

std::optional<IconImage> load_default_window_icon(std::span<const uint8_t> icon_png) {
  // The icon is ours and small; the limit only keeps a wrong asset from
  // costing the start-up much.
  auto decoded = decode_png(icon_png, ImageLimits{.max_pixels = kMaxIconPixels});
  if (!decoded) return std::nullopt;
  IconImage icon;
  // The size is copied first, because the last step moves the decoded picture away.
  icon.width = decoded->width;
  icon.height = decoded->height;
  icon.rgba = rgba_samples(std::move(*decoded));
  return icon;
}

std::expected<ApplicationContext, std::string> build_application_context(AssetTable assets) {
  auto unwrap_failed = [](const std::string& reason) {
    return std::unexpected("called `Result::unwrap()` on an `Err` value: " + reason);
  };
  ApplicationContext context;
  context.config = product_config();
  // Parsed only as a check: the result is dropped and the config keeps its text.
  if (auto url = parse_simple_url(context.config.build.dev_url); !url) return unwrap_failed(url.error());
  // The table moves to its final place before the icon bytes are read from it. An icon that does
  // not decode leaves its field empty and the build goes on.
  context.assets = std::make_unique<AssetTable>(std::move(assets));
  context.default_window_icon = load_default_window_icon(context.assets->icon_png());
  auto info = product_info();
  if (!info) return unwrap_failed(info.error());
  context.info = std::move(*info);
  auto permissions = build_permission_authority();
  if (!permissions) return unwrap_failed(permissions.error());
  context.permissions = std::move(*permissions);
  return context;
}

namespace {

struct ContextThread {
  std::function<std::expected<ApplicationContext, std::string>()> build;
  std::optional<std::expected<ApplicationContext, std::string>> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  job->result = job->build();
  return nullptr;
}

}  // namespace

ApplicationContext build_context_on_thread(std::function<std::expected<ApplicationContext, std::string>()> build) {
  // The thread writes into this local record, so the join must come before the result is read or
  // the function returns.
  ContextThread job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers, so the message is flushed by hand first.
    std::_Exit(kContextFailureExitCode);
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::string reason = job.result ? job.result->error() : "no result";
    std::fprintf(stderr, "Quorvane PDF: the application context failed during its creation: %s\n", reason.c_str());
    std::fflush(stderr);
    std::_Exit(kContextFailureExitCode);
  }
  return std::move(**job.result);
}

}  // namespace qv::context
