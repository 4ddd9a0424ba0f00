#pragma once
// The main window's state kept between runs in ".window-state.json" in the
// data folder: size, position, maximised, visible and full screen (flags 47;
// decorations are not kept). Sizes and positions are logical pixels.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

namespace state_flags {
inline constexpr uint32_t kSize = 1;
inline constexpr uint32_t kPosition = 2;
inline constexpr uint32_t kMaximized = 4;
inline constexpr uint32_t kVisible = 8;
inline constexpr uint32_t kDecorations = 16;
inline constexpr uint32_t kFullscreen = 32;
inline constexpr uint32_t kAll = 63;
}  // namespace state_flags

inline constexpr uint32_t kStoredStateFlags = 47;
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = false;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// Unreadable text, or entries of the wrong shape, give no entries; a
// window's state with a size below 1 × 1 is dropped.
WindowStates parse_window_states(std::string_view text);
std::string dump_window_states(const WindowStates& states);

// `current` merged into `stored` for the fields that `flags` names.
WindowState merge_window_state(const WindowState& stored, const WindowState& current, uint32_t flags);

WindowStates read_window_states(const std::filesystem::path& file);
// Written to a temporary file beside the target and moved over it; the
// folder is created (mode 0700) when missing. False on failure.
bool write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace qv::shell
