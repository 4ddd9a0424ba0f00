/*
 * Turns window states into JSON text and back, and reads and writes that text as a file. Reading
 * is lenient: a missing file, broken text or a bad entry costs only the states concerned and
 * raises no error. Merging lets a caller update chosen fields and keep the stored values of the
 * rest. Writing goes through dump_window_states and reports failure by its result.
 */
#include "shell/window_state.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"

namespace qv::shell {

namespace {

// An absent key counts as success and leaves the default in `out`; false means a wrong type or a
// number out of range.
template <class T>
bool read_field(const Json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
  } else {
    if (!it->is_number_integer()) return false;
    auto value = it->get<int64_t>();
    // Checked while still 64 bits wide, so the narrowing to int below cannot change the value.
    if (value < -1000000 || value > 1000000) return false;
    out = static_cast<int>(value);
  }
  return true;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return states;
  for (const auto& [label, value] : parsed->items()) {
    if (!value.is_object()) continue;
    WindowState state;
    // The chain stops at the first bad field, and then the whole entry is dropped, not just that
    // field; other labels are unaffected.
    bool ok = read_field(value, "width", state.width) && read_field(value, "height", state.height) &&
              read_field(value, "x", state.x) && read_field(value, "y", state.y) &&
              read_field(value, "maximized", state.maximized) && read_field(value, "visible", state.visible) &&
              read_field(value, "decorated", state.decorated) && read_field(value, "fullscreen", state.fullscreen);
    // Width and height default to 0, so an entry that lacks either is dropped here as well.
    if (!ok || state.width < 1 || state.height < 1) continue;
    states[label] = state;
  }
  return states;
}

std::string dump_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, s] : states) {
    root[label] = Json{{"width", s.width},         {"height", s.height},   {"x", s.x},
                       {"y", s.y},                 {"maximized", s.maximized}, {"visible", s.visible},
                       {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  }
  return dump_json(root);
}

// With flags 47 (1 + 2 + 4 + 8 + 32) every field comes from `current` except `decorated`, whose
// bit 16 is not set.
WindowState merge_window_state(const WindowState& stored, const WindowState& current, uint32_t flags) {
  WindowState out = stored;
  if (flags & state_flags::kSize) {
    out.width = current.width;
    out.height = current.height;
  }
  if (flags & state_flags::kPosition) {
    out.x = current.x;
    out.y = current.y;
  }
  if (flags & state_flags::kMaximized) out.maximized = current.maximized;
  if (flags & state_flags::kVisible) out.visible = current.visible;
  if (flags & state_flags::kDecorations) out.decorated = current.decorated;
  if (flags & state_flags::kFullscreen) out.fullscreen = current.fullscreen;
  return out;
}

WindowStates read_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return parse_window_states(text);
}

bool write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  std::error_code ec;
  std::filesystem::path dir = file.parent_path();
  // The mode is set only on a folder created here; one that already exists keeps its permissions.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    ::chmod(dir.c_str(), 0700);
  }
  const std::string text = dump_window_states(states);
  // Only the user may read where the windows were.
  return write_file_atomic(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0600)
      .has_value();
}

}  // namespace qv::shell
