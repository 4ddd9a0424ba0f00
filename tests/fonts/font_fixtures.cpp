/*
 * Builds the fonts the tests share, in memory, and overrides environment variables for a scope. A
 * character list becomes a spec, then font bytes, then a loaded font, and a new one is built on
 * every call.
 */
#include "fonts/font_fixtures.h"

#include <stdlib.h>

namespace qv::test {

namespace {

// The order fixes the glyph ids: a to z get 1 to 26, A to Z 27 to 52, space 53 and comma 54.
std::u32string latin_chars() {
  std::u32string s;
  for (char32_t c = U'a'; c <= U'z'; ++c) s.push_back(c);
  for (char32_t c = U'A'; c <= U'Z'; ++c) s.push_back(c);
  s += U" ,";
  return s;
}

std::u32string cjk_chars(bool with_comma) {
  std::u32string s;
  for (char32_t c = 0x4E00; c <= 0x4E0F; ++c) s.push_back(c);
  s += U" ";
  if (with_comma) s += U",";
  return s;
}

}  // namespace

TestFontSpec latin_spec() { return simple_font_spec(latin_chars()); }
TestFontSpec cjk_spec(bool with_comma) { return simple_font_spec(cjk_chars(with_comma)); }

SharedFont latin_font() { return build_loaded_font("L.ttf", 0, build_test_font(latin_spec())); }
SharedFont cjk_font(bool with_comma) {
  return build_loaded_font(with_comma ? "K.ttf" : "K2.ttf", 0, build_test_font(cjk_spec(with_comma)));
}
SharedFont both_font() {
  return build_loaded_font("B.ttf", 0, build_test_font(simple_font_spec(latin_chars() + cjk_chars(false))));
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before the change below, because setenv and unsetenv may invalidate the pointer getenv
  // returned.
  if (const char* old = getenv(name)) old_ = old;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_, old_->c_str(), 1);
  else unsetenv(name_);
}

}  // namespace qv::test
