#include "pdf/optimize/usage.h"

#include <cmath>
#include <optional>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/helpers.h"

namespace qv {

namespace {

using model::Object;

struct UsageState {
  PdfMatrix ctm;
  std::optional<model::ObjectId> font;
};

float usage_number(const Object& o) { return o.as_number().value_or(0.0f); }

void usage_add_codes(const model::String& s, std::set<uint16_t>& codes) {
  const std::string& b = s.bytes;
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    codes.insert(uint16_t((uint8_t(b[i]) << 8) | uint8_t(b[i + 1])));
  }
  if (i < b.size()) codes.insert(uint8_t(b[i]));
}

PdfMatrix usage_form_matrix(const model::ObjectModel& document, const model::Dictionary& form) {
  const Object* value = form.get("Matrix");
  if (!value) return kIdentityMatrix;
  const model::Array* array = model::resolve_reference(document, *value).as_array();
  if (!array || array->items.size() != 6) return kIdentityMatrix;
  PdfMatrix m{};
  for (size_t i = 0; i < 6; ++i) m[i] = usage_number(model::resolve_reference(document, array->items[i]));
  return m;
}

}  // namespace

void collect_content_usage(const model::ObjectModel& document, std::span<const uint8_t> content,
                           const model::Dictionary& resources, const PdfMatrix& ctm, ContentUsage& usage, int depth) {
  if (depth > kMaxUsageDepth) return;
  auto parsed = model::parse_content(content);
  if (!parsed) return;
  const model::Dictionary* xobjects = model::get_dictionary(document, resources, "XObject");
  const model::Dictionary* fonts = model::get_dictionary(document, resources, "Font");

  std::vector<UsageState> stack{UsageState{ctm, std::nullopt}};
  for (const model::Operation& op : parsed->operations) {
    UsageState& top = stack.back();
    const auto& operands = op.operands;
    if (op.op == "q") {
      stack.push_back(top);
    } else if (op.op == "Q") {
      if (stack.size() >= 2) stack.pop_back();
    } else if (op.op == "cm") {
      if (operands.size() != 6) continue;
      PdfMatrix m;
      for (size_t i = 0; i < 6; ++i) m[i] = usage_number(operands[i]);
      top.ctm = concat_matrix(m, top.ctm);
    } else if (op.op == "Tf") {
      top.font.reset();
      if (operands.empty() || !operands[0].as_name() || !fonts) continue;
      const Object* entry = fonts->get(operands[0].as_name()->bytes);
      if (entry && entry->as_reference()) top.font = *entry->as_reference();
    } else if (op.op == "Tj" || op.op == "TJ" || op.op == "'" || op.op == "\"") {
      if (!top.font) continue;
      std::set<uint16_t>& codes = usage.fonts[*top.font];
      for (const Object& operand : operands) {
        if (const model::String* s = operand.as_string()) {
          usage_add_codes(*s, codes);
        } else if (const model::Array* array = operand.as_array()) {
          for (const Object& item : array->items) {
            if (const model::String* s = item.as_string()) usage_add_codes(*s, codes);
          }
        }
      }
    } else if (op.op == "Do") {
      if (operands.empty() || !operands[0].as_name() || !xobjects) continue;
      const Object* entry = xobjects->get(operands[0].as_name()->bytes);
      if (!entry || !entry->as_reference()) continue;
      const model::ObjectId id = *entry->as_reference();
      const Object* target = document.get(id);
      const model::Stream* stream = target ? target->as_stream() : nullptr;
      if (!stream) continue;
      const Object* subtype = stream->dict.get("Subtype");
      if (!subtype || !subtype->as_name()) continue;
      if (subtype->is_name("Form")) {
        const bool seen = !usage.visited_forms.insert(id).second;
        if (depth != 0 && seen) continue;
        const PdfMatrix matrix = usage_form_matrix(document, stream->dict);
        const model::Dictionary* form_resources = model::get_dictionary(document, stream->dict, "Resources");
        const std::vector<uint8_t> form_content = model::decoded_stream_content(*stream);
        const PdfMatrix walk_ctm = concat_matrix(matrix, top.ctm);
        collect_content_usage(document, form_content, form_resources ? *form_resources : resources, walk_ctm, usage,
                              depth + 1);
      } else if (subtype->is_name("Image")) {
        const PdfMatrix& m = top.ctm;
        const float width = std::hypot(m[0], m[1]);
        const float height = std::hypot(m[2], m[3]);
        ImageUsage& image = usage.images[id];
        image.max_width = std::max(image.max_width, width);
        image.max_height = std::max(image.max_height, height);
      }
    }
  }
}

}  // namespace qv
