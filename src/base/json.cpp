#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace qv {

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The shortest decimal text of the f32, read back as a double, prints as
  // that same text through the double printer.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  double wide = 0;
  std::from_chars(buf, res.ptr, wide);
  return Json(wide);
}

Json write_size_pair(float width, float height) { return Json::array({json_f32(width), json_f32(height)}); }

namespace {

// Can never be a key read from a text: the reader takes only valid UTF-8,
// and 0xC0 starts no UTF-8 sequence.
constexpr std::string_view kDuplicateMark = "\xC0" "duplicate";

using ObjectItems = std::vector<std::pair<const std::string, Json>>;

// The parser's failure as one sentence a person can act on: the library's own
// texts name its exception classes and numbers. `position` counts the bytes
// read when the parser stopped (the end of the text at most); `token` is the
// text it was reading.
std::string parse_failure_text(size_t position, const std::string& token, const nlohmann::detail::exception& e) {
  const std::string where = " (near character " + std::to_string(position) + ")";
  const std::string_view what = e.what();
  if (e.id == 406) return "The number " + token + " is too large to be read" + where + ".";
  if (what.find("unexpected end of input") != std::string_view::npos) {
    return "The text ends before its JSON value is complete" + where + ".";
  }
  if (e.id == 102 || e.id == 103) return "The text holds an invalid Unicode escape" + where + ".";
  // The reader takes no NaN or infinity: JSON has no word for them.
  const size_t word = token.find_last_of("\"\\:,[{ \t\r\n");
  const std::string_view last = std::string_view(token).substr(word == std::string::npos ? 0 : word + 1);
  if (!last.empty() && (std::string_view("NaN").starts_with(last) || std::string_view("Infinity").starts_with(last) ||
                        std::string_view("-Infinity").starts_with(last))) {
    return "JSON has no NaN or infinite numbers; a number must be finite" + where + ".";
  }
  return "The text is not valid JSON" + where + ".";
}

// Objects up to this many members are searched for a repeated key one by
// one; larger ones get a hash index, so that checking stays linear.
constexpr size_t kIndexFrom = 16;

// Builds the value from the parser's events without recursion, with the
// depth limit and the handling of repeated keys. nlohmann's own builder
// inserts each member with a linear search of its ordered object, which
// makes an object of n members cost n² steps.
class Builder {
 public:
  Builder(std::string_view text, DuplicateKeys duplicates) : text_(text), duplicates_(duplicates) {}

  bool null() { return add(Json(nullptr), false); }
  bool boolean(bool v) { return add(Json(v), false); }
  bool number_integer(Json::number_integer_t v) { return add(Json(v), true); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v), true); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(Json(v), true); }
  bool string(Json::string_t& v) { return add(Json(std::move(v)), false); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool key(Json::string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame& f = frames_.back();
    if (f.duplicate && duplicates_ == DuplicateKeys::marked) {
      items(*f.container).emplace_back(std::string(kDuplicateMark), Json(*f.duplicate));
    }
    frames_.pop_back();
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return fail(parse_failure_text(std::min(position, text_.size()), token, e));
  }

  // After a failure: closes what is open and leaves out a number that the
  // end of the text may have cut short.
  void settle_partial() {
    if (last_was_number_ && !frames_.empty() && !text_.empty()) {
      const char c = text_.back();
      const bool cut = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      Json& open = *frames_.back().container;
      if (cut && !open.empty()) {
        if (open.is_array()) {
          open.get_ref<Json::array_t&>().pop_back();
        } else {
          items(open).pop_back();
        }
      }
    }
    frames_.clear();
  }

  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Frame {
    Json* container;
    std::string key;
    std::unordered_map<std::string, size_t> index;
    std::optional<std::string> duplicate;
  };

  static ObjectItems& items(Json& object) { return object.get_ref<Json::object_t&>(); }

  bool fail(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  bool open(Json container) {
    if (frames_.size() >= kMaxJsonDepth) return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Json* placed = place(std::move(container));
    if (!placed) return false;
    frames_.push_back(Frame{placed, {}, {}, {}});
    return true;
  }

  bool add(Json value, bool number) {
    last_was_number_ = number;
    return place(std::move(value)) != nullptr;
  }

  // Puts a value where the text has it; the address stays valid while the
  // value is open, as nothing is added to its parents until it closes.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& f = frames_.back();
    Json& container = *f.container;
    if (container.is_array()) {
      auto& array = container.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    ObjectItems& members = items(container);
    if (f.index.empty() && members.size() >= kIndexFrom) {
      for (size_t i = 0; i < members.size(); ++i) f.index.emplace(members[i].first, i);
    }
    std::optional<size_t> existing;
    if (f.index.empty()) {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == f.key) {
          existing = i;
          break;
        }
      }
    } else if (auto it = f.index.find(f.key); it != f.index.end()) {
      existing = it->second;
    }
    if (existing) {
      if (duplicates_ == DuplicateKeys::refused) {
        fail("duplicate field `" + f.key + "`");
        return nullptr;
      }
      if (!f.duplicate) f.duplicate = f.key;
      members[*existing].second = std::move(value);
      return &members[*existing].second;
    }
    if (!f.index.empty()) f.index.emplace(f.key, members.size());
    members.emplace_back(std::move(f.key), std::move(value));
    return &members.back().second;
  }

  std::string_view text_;
  DuplicateKeys duplicates_;
  Json root_;
  std::vector<Frame> frames_;
  std::optional<std::string> error_;
  bool last_was_number_ = false;
};

}  // namespace

PartialJson parse_json_prefix(std::string_view text, DuplicateKeys duplicates) {
  Builder builder(text, duplicates);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    ok = false;
    if (!builder.error()) builder.parse_error(0, {}, e);
  }
  if (ok) return PartialJson{builder.take(), std::nullopt};
  builder.settle_partial();
  std::string error = builder.error().value_or("the JSON text could not be read");
  return PartialJson{builder.take(), std::move(error)};
}

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates) {
  PartialJson read = parse_json_prefix(text, duplicates);
  if (read.error) return std::unexpected(std::move(*read.error));
  return std::move(read.value);
}

std::optional<std::string> duplicate_key(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(std::string(kDuplicateMark));
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_duplicate_mark(std::string_view key) { return key == kDuplicateMark; }

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace qv
