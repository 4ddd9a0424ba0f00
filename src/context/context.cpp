#include "context/context.h"

#include <png.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::context {

std::optional<IconImage> load_default_window_icon(std::span<const uint8_t> icon_png) {
  if (icon_png.empty()) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, icon_png.data(), icon_png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  IconImage icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

std::expected<ApplicationContext, std::string> build_application_context(AssetTable assets) {
  auto unwrap_failed = [](const std::string& reason) {
    return std::unexpected("called `Result::unwrap()` on an `Err` value: " + reason);
  };
  ApplicationContext context;
  context.config = product_config();
  if (auto url = parse_simple_url(context.config.build.dev_url); !url) return unwrap_failed(url.error());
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
