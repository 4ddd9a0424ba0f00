#pragma once
// Names for resources the program adds to pages.

#include <string>
#include <string_view>

namespace qv::model {

// The prefix, the low 24 bits of the current time in nanoseconds since 1970
// in lower-case hexadecimal (0 before 1970), and the value of a process-wide
// counter that every call advances: two calls never give the same name. The
// name is not compared with the names a page already has.
std::string unique_resource_name(std::string_view prefix);

}  // namespace qv::model
