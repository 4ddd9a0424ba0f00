#pragma once
// The Unicode rules that page text, search and the document texts share
// (White_Space, lower-case mapping, letters and digits), from ICU, with
// ASCII answered without a library call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qv {

// The White_Space property (tab, line feed, space, no-break space, ...).
bool is_white_space(char32_t c);
// The first character of the full lower-case mapping.
char32_t lower_first(char32_t c);
// Alphabetic, or numeric (decimal digits, letter numbers and other numbers).
bool is_alphanumeric(char32_t c);

}  // namespace qv
