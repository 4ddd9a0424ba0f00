#pragma once
// The record that start-up hands to the window shell: the configuration, the
// embedded front end, the default window icon, the product information and
// the front-end permissions. Built once, on a thread with an 8 MiB stack,
// before any window exists; read-only afterwards.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/assets.h"
#include "context/config.h"
#include "context/permissions.h"

namespace qv::context {

// Pixels row by row from the top, 4 bytes per pixel (red, green, blue, alpha).
struct IconImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ApplicationContext {
  ProductConfig config;
  std::unique_ptr<AssetTable> assets;
  std::optional<IconImage> default_window_icon;
  std::optional<IconImage> app_icon;  // absent
  ProductInfo info;
  PermissionAuthority permissions;
};

inline constexpr size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr int kContextFailureExitCode = 101;

// The executable's icon (PNG) as RGBA pixels; nothing when it does not decode.
std::optional<IconImage> load_default_window_icon(std::span<const uint8_t> icon_png);

// Assembles the context; takes ownership of the asset table. Fails only when
// one of the fixed texts (window patterns, development URL, version) does
// not parse, with "called `Result::unwrap()` on an `Err` value: <reason>".
std::expected<ApplicationContext, std::string> build_application_context(AssetTable assets);

// Runs `build` on a thread with an 8 MiB stack and waits for it. When the
// thread cannot be created, or `build` fails, one line goes to standard
// error and the process ends with exit code 101.
ApplicationContext build_context_on_thread(std::function<std::expected<ApplicationContext, std::string>()> build);

}  // namespace qv::context
