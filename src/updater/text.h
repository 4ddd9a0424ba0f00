#pragma once
// Texts that arrive from outside (environment, network) and end up in
// answers to the front end, which must be valid UTF-8.

#include <string>
#include <string_view>

namespace qv {

// The text with every invalid UTF-8 sequence (one U+FFFD for each maximal
// invalid part, as Unicode recommends) and every control character replaced
// by U+FFFD, so that server-chosen bytes cannot break an answer.
std::string displayable_text(std::string_view text);

}  // namespace qv
