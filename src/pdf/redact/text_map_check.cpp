#include "pdf/redact/text_map_check.h"

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "pdf/model/helpers.h"
#include "pdf/text/unicode.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;

// The forms looked into below the page, so that a page drawing many forms
// costs a bounded look.
constexpr size_t kMaxFormsLooked = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of a CMap that matter here: hex strings (as their bytes, with a
// leading '<'), the brackets of arrays, and words.
std::vector<std::string> cmap_tokens(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] != '<') {
      std::string token = "<";
      int high = -1;
      for (++i; i < text.size() && text[i] != '>'; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          token.push_back(char(high * 16 + v));
          high = -1;
        }
      }
      if (high >= 0) token.push_back(char(high * 16));
      ++i;
      out.push_back(std::move(token));
    } else if (c == '[' || c == ']') {
      out.emplace_back(1, c);
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>') {
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '<' &&
             text[end] != '[' && text[end] != ']' && text[end] != '%') {
        ++end;
      }
      out.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// A destination of the map (UTF-16BE bytes after the '<') that no reader
// can take for the glyph's own text.
bool wrong_destination(const std::string& token) {
  if (token.size() <= 1) return true;  // <>: a drawn glyph without text
  const std::string bytes = token.substr(1);
  auto chars = decode_utf16(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), true);
  if (!chars || chars->size() < 3) return false;
  bool space = false;
  size_t letters = 0;
  for (char32_t c : *chars) {
    space = space || is_white_space(c);
    letters += is_alphanumeric(c) ? 1 : 0;
  }
  return space && letters >= 2;
}

bool font_map_known_wrong(const model::ObjectModel& model, const Dictionary& font) {
  const Object* entry = font.get("ToUnicode");
  const model::Stream* map = entry ? model::resolve_reference(model, *entry).as_stream() : nullptr;
  if (!map) return false;
  std::vector<uint8_t> bytes = model::decoded_stream_content(*map);
  return text_map_known_wrong(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool resources_have_wrong_map(const model::ObjectModel& model, const Dictionary& resources,
                              std::set<model::ObjectId>& forms_seen) {
  if (const Object* fonts = resources.get("Font")) {
    if (const Dictionary* dict = model::resolve_reference(model, *fonts).as_dict()) {
      for (const auto& [name, value] : *dict) {
        const Dictionary* font = model::resolve_reference(model, value).as_dict();
        if (font && font_map_known_wrong(model, *font)) return true;
      }
    }
  }
  const Object* xobjects = resources.get("XObject");
  const Dictionary* dict = xobjects ? model::resolve_reference(model, *xobjects).as_dict() : nullptr;
  if (!dict) return false;
  for (const auto& [name, value] : *dict) {
    auto id = value.as_reference();
    if (!id || forms_seen.size() >= kMaxFormsLooked || !forms_seen.insert(*id).second) continue;
    const Object* object = model.get(*id);
    const model::Stream* form = object ? object->as_stream() : nullptr;
    const Object* subtype = form ? form->dict.get("Subtype") : nullptr;
    if (!subtype || !subtype->is_name("Form")) continue;
    const Object* inner = form->dict.get("Resources");
    const Dictionary* inner_dict = inner ? model::resolve_reference(model, *inner).as_dict() : nullptr;
    if (inner_dict && resources_have_wrong_map(model, *inner_dict, forms_seen)) return true;
  }
  return false;
}

}  // namespace

bool text_map_known_wrong(std::string_view cmap) {
  const std::vector<std::string> tokens = cmap_tokens(cmap);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "beginbfchar") {
      for (i += 1; i + 1 < tokens.size() && tokens[i] != "endbfchar"; i += 2) {
        if (tokens[i][0] == '<' && tokens[i + 1][0] == '<' && wrong_destination(tokens[i + 1])) return true;
      }
    } else if (tokens[i] == "beginbfrange") {
      for (i += 1; i + 2 < tokens.size() && tokens[i] != "endbfrange";) {
        if (tokens[i + 2] == "[") {
          size_t k = i + 3;
          for (; k < tokens.size() && tokens[k] != "]"; ++k) {
            if (tokens[k][0] == '<' && wrong_destination(tokens[k])) return true;
          }
          i = k + 1;
        } else {
          if (tokens[i + 2][0] == '<' && tokens[i + 2].size() <= 1) return true;
          i += 3;
        }
      }
    }
  }
  return false;
}

bool page_has_wrong_text_map(const model::ObjectModel& model, model::ObjectId page) {
  std::optional<Object> resources = model::inherited_page_entry(model, page, "Resources");
  if (!resources) return false;
  const Dictionary* dict = model::resolve_reference(model, *resources).as_dict();
  std::set<model::ObjectId> forms_seen;
  return dict && resources_have_wrong_map(model, *dict, forms_seen);
}

}  // namespace qv
