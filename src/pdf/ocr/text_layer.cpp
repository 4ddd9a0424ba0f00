/*
 * Puts recognised words into a PDF as invisible text laid over each page's existing content.
 * write_ocr_text_layer is the entry: it checks the document's revision, hands the pages on and
 * returns the resulting state. add_ocr_text_layer serialises the open document, parses the bytes
 * into a separate object model, has add_ocr_layer_objects edit that model, and swaps the rewritten
 * bytes in as the document's content. Errors before the swap leave the edit only in the discarded
 * model. One font serves all the pages, and its codes, its ToUnicode map and the hex strings in
 * the text streams have to agree.
 */
#include "pdf/ocr/text_layer.h"

#include <cstdio>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/stream_compress.h"
#include "pdf/model/text.h"
#include "pdf/pdfium/error.h"

namespace qv::ocr {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

// A new stream, deflated when that saves more than 19 bytes.
model::Stream ocr_compressed_stream(const std::string& text) {
  model::Stream stream = model::new_stream(Dictionary{}, std::vector<uint8_t>(text.begin(), text.end()));
  model::compress_stream(stream);
  return stream;
}

// Left undeflated, since it carries only the few bytes of the q and Q streams, where compression
// has nothing to save.
model::Stream ocr_plain_stream(std::string_view text) {
  return model::new_stream(Dictionary{}, std::vector<uint8_t>(text.begin(), text.end()));
}

// The page's resources: its own or the nearest inherited ones, copied; an
// empty dictionary when none can be found.
Dictionary ocr_page_resources(const model::ObjectModel& model, ObjectId page) {
  std::optional<ObjectId> current = page;
  // The step limit ends the walk when damaged Parent links form a loop.
  for (int step = 0; step < 64 && current; ++step) {
    const Object* object = model.get(*current);
    const Dictionary* dict = object ? object->as_dict() : nullptr;
    if (!dict) break;
    if (const Object* resources = dict->get("Resources")) {
      // An entry that does not resolve to a dictionary does not end the search; the parent is
      // tried next.
      if (auto copy = resolve_dictionary(model, *resources)) return std::move(*copy);
    }
    const Object* parent = dict->get("Parent");
    current = parent ? parent->as_reference() : std::nullopt;
  }
  return {};
}

}  // namespace

std::string format_ocr_number(float value) { return model::format_pdf_number(value); }

// Follows one reference at most and returns a copy, so a caller can change the result without
// altering a dictionary that other objects share. A missing target, or a target that is not itself
// a dictionary, gives none.
std::optional<Dictionary> resolve_dictionary(const model::ObjectModel& model, const Object& object) {
  if (const Dictionary* dict = object.as_dict()) return *dict;
  if (auto id = object.as_reference()) {
    const Object* target = model.get(*id);
    if (target && target->as_dict()) return *target->as_dict();
  }
  return std::nullopt;
}

// Maps each two-byte code to the same UTF-16 value, so copied or searched text comes back as the
// characters that ocr_code_string wrote.
std::string ocr_to_unicode_cmap() {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> "
      "<FFFF>\nendcodespacerange\n";
  std::vector<unsigned> highs;
  for (unsigned h = 0; h <= 0xFF; ++h) {
    // High bytes D8 to DF are surrogates, which are not characters by themselves. That leaves 248
    // ranges, written below in blocks of 100, 100 and 48, because a CMap block may hold at most
    // 100 entries.
    if (h < 0xD8 || h > 0xDF) highs.push_back(h);
  }
  for (size_t i = 0; i < highs.size(); i += 100) {
    size_t count = std::min<size_t>(100, highs.size() - i);
    out += std::to_string(count) + " beginbfrange\n";
    for (size_t k = i; k < i + count; ++k) {
      char line[32];
      // A range may vary only in its last byte, hence one range for each high byte, such as <4100>
      // <41FF> <4100>.
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[k], highs[k], highs[k]);
      out += line;
    }
    out += "endbfrange\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// Writes four hex digits for each character, its code point being the code: "A" gives 0041.
// Control characters, surrogates and anything above FFFF, such as U+1F600, become FFFD, so one
// character always stays one code.
std::string ocr_code_string(const std::string& utf8_text) {
  std::string out;
  for (char32_t c : model::decode_utf8(utf8_text)) {
    uint32_t code = (c >= 0x20 && c <= 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF)) ? c : 0xFFFD;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", code);
    out += hex;
  }
  return out;
}

// Render mode 3 draws nothing but leaves the text selectable. The font size is 1, so the matrix
// alone sets a word's size, place and direction. Tm replaces the previous matrix, so no word
// depends on how far the one before it advanced. The font name here must equal kOcrFontResource,
// the key the page's font dictionary gets.
std::string ocr_text_stream(const std::vector<PlacedOcrWord>& words) {
  std::string out = "BT\n3 Tr\n/QvOcrF 1 Tf\n";
  for (const PlacedOcrWord& w : words) {
    for (float v : w.matrix) {
      out += format_ocr_number(v);
      out += ' ';
    }
    out += "Tm <" + ocr_code_string(w.text) + "> Tj\n";
  }
  out += "ET\n";
  return out;
}

// A failure part way leaves the model with some pages already changed, so the caller must discard
// it, as add_ocr_text_layer does.
Status add_ocr_layer_objects(model::ObjectModel& model, const std::vector<OcrPageLayer>& pages) {
  const std::vector<ObjectId> page_list = model::page_ids(model);

  const ObjectId to_unicode_id = model.add_object(Object(ocr_compressed_stream(ocr_to_unicode_cmap())));

  Array bbox;
  bbox.items = {Object::integer(0), Object::integer(-200), Object::integer(500), Object::integer(800)};
  Dictionary descriptor;
  descriptor.set("Type", Object::name("FontDescriptor"));
  descriptor.set("FontName", Object::name(kOcrFontName));
  descriptor.set("Flags", Object::integer(4));
  descriptor.set("FontBBox", Object(std::move(bbox)));
  descriptor.set("ItalicAngle", Object::integer(0));
  descriptor.set("Ascent", Object::integer(800));
  descriptor.set("Descent", Object::integer(-200));
  descriptor.set("CapHeight", Object::integer(700));
  descriptor.set("StemV", Object::integer(80));
  const ObjectId descriptor_id = model.add_object(Object(std::move(descriptor)));

  Dictionary system_info;
  system_info.set("Registry", Object::string("Adobe"));
  system_info.set("Ordering", Object::string("Identity"));
  system_info.set("Supplement", Object::integer(0));
  Dictionary descendant;
  descendant.set("Type", Object::name("Font"));
  descendant.set("Subtype", Object::name("CIDFontType2"));
  descendant.set("BaseFont", Object::name(kOcrFontName));
  descendant.set("CIDSystemInfo", Object(std::move(system_info)));
  descendant.set("FontDescriptor", Object::reference(descriptor_id));
  // Every character advances half a unit at size 1: a word of six characters is 3 units long
  // before its matrix is applied.
  descendant.set("DW", Object::integer(500));
  descendant.set("CIDToGIDMap", Object::name("Identity"));
  const ObjectId descendant_id = model.add_object(Object(std::move(descendant)));

  Array descendants;
  descendants.items = {Object::reference(descendant_id)};
  Dictionary font;
  font.set("Type", Object::name("Font"));
  font.set("Subtype", Object::name("Type0"));
  font.set("BaseFont", Object::name(kOcrFontName));
  // Two bytes make one character code, which matches the four hex digits that ocr_code_string
  // writes.
  font.set("Encoding", Object::name("Identity-H"));
  font.set("DescendantFonts", Object(std::move(descendants)));
  font.set("ToUnicode", Object::reference(to_unicode_id));
  const ObjectId font_id = model.add_object(Object(std::move(font)));

  // These two streams are shared by all the changed pages. Together they confine the graphics
  // state of a page's own content, so a matrix it leaves behind cannot shift the words that
  // follow.
  const ObjectId save_id = model.add_object(Object(ocr_plain_stream("q\n")));
  const ObjectId restore_id = model.add_object(Object(ocr_plain_stream("\nQ\n")));

  for (const OcrPageLayer& layer : pages) {
    // A page without words stays untouched, and its number is not checked either.
    if (layer.words.empty()) continue;
    if (layer.page >= page_list.size()) return fail("PAGE_OUT_OF_RANGE");
    const ObjectId page_id = page_list[layer.page];
    const ObjectId text_id = model.add_object(Object(ocr_compressed_stream(ocr_text_stream(layer.words))));

    // The copy is later set on the page itself, so the new font does not leak into other pages
    // that inherit or reference the same resources.
    Dictionary resources = ocr_page_resources(model, page_id);
    Dictionary fonts;
    if (const Object* existing = resources.get("Font")) {
      if (auto copy = resolve_dictionary(model, *existing)) fonts = std::move(*copy);
    }
    fonts.set(kOcrFontResource, Object::reference(font_id));
    resources.set("Font", Object(std::move(fonts)));

    // The page's streams as every writer of page content lists them (a
    // reference to an array gives the array's streams, which are spliced
    // in, since an array nested in /Contents would draw nothing). A
    // /Contents that names a missing object draws nothing, and is dropped.
    auto listed = model::page_content_ids(model, page_id);
    Object* page_object = model.get_mut(page_id);
    Dictionary* page = page_object ? page_object->as_dict() : nullptr;
    if (!page) {
      return std::unexpected(app_error_from_object_model(
          "OCR_WRITE_FAILED",
          page_object ? model::wrong_type_text("Dictionary", *page_object) : model::missing_object_text(page_id)));
    }
    // The order matters: a page with streams 5 and 6 ends up as save, 5, 6, restore, text. The
    // original streams are only referenced, not rewritten.
    Array contents;
    contents.items.push_back(Object::reference(save_id));
    if (listed) {
      for (ObjectId id : *listed) contents.items.push_back(Object::reference(id));
    }
    contents.items.push_back(Object::reference(restore_id));
    contents.items.push_back(Object::reference(text_id));
    page->set("Contents", Object(std::move(contents)));
    page->set("Resources", Object(std::move(resources)));
  }
  return {};
}

Status add_ocr_text_layer(EngineContext& ctx, uint32_t doc, const std::vector<OcrPageLayer>& pages) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // Gathers every failure, exceptions included, into one result, so that each of them passes
  // through the restoring step below.
  auto written = [&]() -> Result<std::vector<uint8_t>> {
    try {
      auto bytes = save_pdfium_bytes(**found);
      if (!bytes) return std::unexpected(bytes.error());
      auto parsed = model::read_pdf(*bytes, std::nullopt);
      if (!parsed) return std::unexpected(app_error_with_message("OCR_WRITE_FAILED", std::move(parsed.error())));
      // Frees the serialised input before the output is built, so that both are not held at once.
      bytes = {};
      // A document with encryption is refused rather than written back.
      if (parsed->security) return fail("OCR_ENCRYPTED");
      if (auto added = add_ocr_layer_objects(*parsed, pages); !added) return std::unexpected(added.error());
      auto out = model::write_pdf(*parsed);
      if (!out) return std::unexpected(app_error_with_message("OCR_WRITE_FAILED", std::move(out.error())));
      return std::move(*out);
    } catch (const std::exception& e) {
      return std::unexpected(app_error("INTERNAL", e.what()));
    }
  }();
  if (!written) {
    // The document as its content holds it before reporting, as after any
    // failed edit.
    auto current = current_content(**found);
    // When even the current content cannot be had, that error is reported in place of the one that
    // stopped the edit.
    if (!current) return std::unexpected(current.error());
    return std::unexpected(restore_after_failed_edit(ctx, doc, kOcrHistoryLabel, std::move(*current), written.error()));
  }
  return replace_document_content(ctx, doc, kOcrHistoryLabel, std::move(*written), std::nullopt, "OCR_WRITE_FAILED");
}

Result<std::pair<DocState, uint32_t>> write_ocr_text_layer(EngineContext& ctx, const OcrCommitRequest& request) {
  auto found = find_document(ctx, request.doc);
  if (!found) return std::unexpected(found.error());
  // The words were placed for one particular revision; on any other they could land on the wrong
  // page or in the wrong spot.
  if ((*found)->revision != request.revision) return fail("DOCUMENT_CHANGED");
  // With no pages to write the document is not rewritten, and the caller still gets its state and
  // the skipped count.
  if (!request.pages.empty()) {
    if (auto pdfium = get_pdfium(ctx); !pdfium) return std::unexpected(pdfium.error());
    if (auto added = add_ocr_text_layer(ctx, request.doc, request.pages); !added) return std::unexpected(added.error());
  }
  // Read after the edit, so the state returned is that of the document with its new layer.
  auto state = document_state(ctx, request.doc);
  if (!state) return std::unexpected(state.error());
  return std::make_pair(std::move(*state), request.skipped);
}

}  // namespace qv::ocr
