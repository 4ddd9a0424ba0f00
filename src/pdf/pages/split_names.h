#pragma once
// File names of split parts.

#include <string>
#include <string_view>

namespace qv {

// Text made safe as (part of) a file name: control characters and
// \ / : * ? " < > | become spaces, runs of white space one space, ends
// trimmed, then cut to 60 characters (the cut is not trimmed again).
std::string clean_file_name(std::string_view text);

// A document's name without trailing ".pdf" (repeatedly), then without
// trailing ".PDF" (repeatedly), cleaned; other letter cases stay.
std::string split_base_name(std::string_view name);

}  // namespace qv
