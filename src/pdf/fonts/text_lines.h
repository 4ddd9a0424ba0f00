#pragma once
// Text as every writer of the program draws it (added page text, stamps,
// watermarks, free text, form fields): broken into lines at line ends, with
// control characters, which no font draws, left out.

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The lines of the text: breaks at CR LF, LF, CR, U+2028 and U+2029 (a break
// at the very end starts no further line); a tab becomes a space; every
// other C0 or C1 control character and DEL is dropped. An empty text has no
// lines.
std::vector<std::string> drawable_lines(std::string_view text);

// Whether the standard Helvetica fallback shows the character as it is
// (controls count, as nothing draws them): it writes WinAnsiEncoding.
bool winansi_encodable(char32_t c);

// The text of one line with control characters dropped as above (line
// ends dropped too).
std::string drawable_line(std::string_view text);

}  // namespace qv
