#pragma once
// The updater's managed state.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

struct UpdaterState {
  std::mutex downloaded_mu;
  std::optional<std::string> downloaded_version;
  std::mutex manifest_mu;
  std::atomic<bool> downloading{false};
  std::atomic<bool> installing{false};
};

}  // namespace qv
