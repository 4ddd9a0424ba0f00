#pragma once
// The one JSON type of the program, declared without the full library so
// that widely included headers stay light. Objects keep insertion order.
#include <nlohmann/json_fwd.hpp>

namespace qv {
using Json = nlohmann::ordered_json;
}
