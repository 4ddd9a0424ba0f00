#include "pdf/model/serialize.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "pdf/model/file_text.h"

namespace qv::model {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_regular_name_byte(uint8_t c) { return c >= 0x21 && c <= 0x7E && c != '#' && !is_delimiter(c); }

void append_hex_string(ByteBuffer& out, std::string_view bytes) {
  out.push_back('<');
  for (unsigned char c : bytes) {
    out.push_back(static_cast<uint8_t>(kHex[c >> 4]));
    out.push_back(static_cast<uint8_t>(kHex[c & 15]));
  }
  out.push_back('>');
}

void append_literal_string(ByteBuffer& out, std::string_view bytes) {
  out.push_back('(');
  for (unsigned char c : bytes) {
    switch (c) {
      case '(': case ')': case '\\':
        out.push_back('\\');
        out.push_back(c);
        break;
      // A reader turns a raw CR (or CR LF) into LF: escape the line ends.
      case '\r': append_bytes(out, "\\r"); break;
      case '\n': append_bytes(out, "\\n"); break;
      default: out.push_back(c);
    }
  }
  out.push_back(')');
}

bool is_token_delimiter(uint8_t c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// Appends one token after another. Written compactly, the space between them
// goes where either side is a delimiter: the token is written first and the
// space put in before it only when both neighbours are regular characters
// (only the token's own bytes move).
template <typename Append>
void append_after_space(ByteBuffer& out, const SerializeContext& context, Append&& append) {
  if (!context.compact) {
    out.push_back(' ');
    append();
    return;
  }
  const size_t at = out.size();
  append();
  if (at == 0 || at == out.size()) return;
  // An empty name is a lone '/' (a name's own '/' bytes are escaped): what
  // follows it would otherwise read as its bytes ("/ 15 0 R" as "/15 0 R").
  const bool after_empty_name = out[at - 1] == '/';
  if (!after_empty_name && (is_token_delimiter(out[at - 1]) || is_token_delimiter(out[at]))) return;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), uint8_t(' '));
}

void append_entries(ByteBuffer& out, const Dictionary& dict, const SerializeContext& context,
                    const Object* length_override) {
  out.push_back('<');
  out.push_back('<');
  bool first = true;
  auto entry = [&](std::string_view key, const Object& value) {
    // A key is a name: after "<<" or the previous value no space is needed.
    if (!first && !context.compact) out.push_back(' ');
    first = false;
    append_name(out, key);
    append_after_space(out, context, [&] { append_object(out, value, context); });
  };
  bool length_written = false;
  for (const auto& [key, value] : dict) {
    if (length_override && key == "Length") {
      entry(key, *length_override);
      length_written = true;
    } else {
      entry(key, value);
    }
  }
  if (length_override && !length_written) entry("Length", *length_override);
  out.push_back('>');
  out.push_back('>');
}

}  // namespace

void append_bytes(ByteBuffer& out, std::string_view text) {
  // Inserted as bytes, not chars: a range of the buffer's own type is one
  // block copy, where chars were converted one at a time (a stream's data
  // goes through here).
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  out.insert(out.end(), bytes, bytes + text.size());
}

void append_name(ByteBuffer& out, std::string_view bytes) {
  out.push_back('/');
  for (unsigned char c : bytes) {
    if (is_regular_name_byte(c)) {
      out.push_back(c);
    } else {
      out.push_back('#');
      out.push_back(static_cast<uint8_t>(kHex[c >> 4]));
      out.push_back(static_cast<uint8_t>(kHex[c & 15]));
    }
  }
}

StringForm natural_string_form(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c > 0x7E) return StringForm::hex;
  }
  return StringForm::literal;
}

void append_string(ByteBuffer& out, std::string_view bytes, StringForm form) {
  if (form == StringForm::hex) {
    append_hex_string(out, bytes);
  } else {
    append_literal_string(out, bytes);
  }
}

void append_real(ByteBuffer& out, float value) {
  if (!std::isfinite(value) || value == 0.0f) {
    append_bytes(out, "0.0");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.insert(out.end(), buf, res.ptr);
  // A whole number keeps a decimal point: it must read back as a real, and
  // a large one would not fit any reader's integers.
  if (std::find(buf, res.ptr, '.') == res.ptr) append_bytes(out, ".0");
}

bool is_plain_real_text(std::string_view text) {
  size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits && text.size() <= 64;
}

void append_real_object(ByteBuffer& out, const Object& object) {
  if (const std::string* text = object.real_text(); text && is_plain_real_text(*text)) {
    append_bytes(out, *text);
    return;
  }
  append_real(out, object.as_real().value_or(0.0f));
}

void append_integer(ByteBuffer& out, int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.insert(out.end(), buf, res.ptr);
}

void append_object(ByteBuffer& out, const Object& object, const SerializeContext& context) {
  switch (object.kind()) {
    case ObjectKind::null: append_bytes(out, "null"); break;
    case ObjectKind::boolean: append_bytes(out, *object.as_bool() ? "true" : "false"); break;
    case ObjectKind::integer: append_integer(out, *object.as_integer()); break;
    case ObjectKind::real: append_real_object(out, object); break;
    case ObjectKind::name: append_name(out, object.as_name()->bytes); break;
    case ObjectKind::string: {
      const String& s = *object.as_string();
      if (context.cipher) {
        append_hex_string(out, (*context.cipher)(s.bytes));
      } else {
        append_string(out, s.bytes, s.form);
      }
      break;
    }
    case ObjectKind::array: {
      out.push_back('[');
      bool first = true;
      for (const Object& item : object.as_array()->items) {
        if (first) {
          append_object(out, item, context);
        } else {
          append_after_space(out, context, [&] { append_object(out, item, context); });
        }
        first = false;
      }
      out.push_back(']');
      break;
    }
    case ObjectKind::dictionary: append_entries(out, *object.as_dict(), context, nullptr); break;
    case ObjectKind::stream:
      if (context.hoist_stream) {
        append_object(out, Object(context.hoist_stream(*object.as_stream())), context);
      } else {
        append_bytes(out, "null");
      }
      break;
    case ObjectKind::reference: {
      ObjectId id = *object.as_reference();
      append_integer(out, id.number);
      out.push_back(' ');
      append_integer(out, id.generation);
      append_bytes(out, " R");
      break;
    }
  }
}

void append_dictionary(ByteBuffer& out, const Dictionary& dict, const SerializeContext& context) {
  append_entries(out, dict, context, nullptr);
}

void append_stream(ByteBuffer& out, const Dictionary& dict, std::string_view bytes, const SerializeContext& context) {
  const Object length = Object::integer(static_cast<int64_t>(bytes.size()));
  append_entries(out, dict, context, &length);
  append_bytes(out, "\nstream\n");
  append_bytes(out, bytes);
  append_bytes(out, "\nendstream");
}

}  // namespace qv::model
