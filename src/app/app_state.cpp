/*
 * Sets up the application state with its blocking pool and works out the per-user data and cache
 * folders from the environment. The folders are only named here, not created.
 */
#include "app/app_state.h"

#include <cstdlib>

#include "app/runtime.h"
#include "context/product.h"

namespace qv {

AppState::AppState() : blocking(std::make_shared<BlockingPool>()) {}
AppState::~AppState() = default;

namespace {

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  std::filesystem::path base;
  // An empty or relative value counts as unset: XDG_CACHE_HOME=tmp with HOME=/home/u gives
  // /home/u/.cache plus the identifier. Without a usable HOME either, there is no folder.
  if (const char* value = std::getenv(variable); value && *value && std::filesystem::path(value).is_absolute()) {
    base = value;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / home_relative;
  } else {
    return std::nullopt;
  }
  return base / std::string(product::kIdentifier);
}

}  // namespace

std::optional<std::filesystem::path> default_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> default_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> open_copy_folder(const AppPaths& paths) {
  if (!paths.cache_dir) return std::nullopt;
  return *paths.cache_dir / "open";
}

}  // namespace qv
