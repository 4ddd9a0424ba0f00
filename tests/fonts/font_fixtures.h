#pragma once
// Fonts and helpers shared by the font tests.

#include <optional>
#include <string>

#include "fonts/font_builder.h"
#include "pdf/fonts/font_cache.h"

namespace qv::test {

// Latin letters, space and comma.
TestFontSpec latin_spec();
// CJK ideographs U+4E00 to U+4E0F and space, with or without the comma.
TestFontSpec cjk_spec(bool with_comma);
SharedFont latin_font();
SharedFont cjk_font(bool with_comma = true);
// Everything latin_font and cjk_font have.
SharedFont both_font();

// Sets (or clears) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qv::test
