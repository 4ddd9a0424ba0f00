/*
 * Joins a page's content streams into one buffer, finds where that buffer can be cut without
 * splitting an operation or a text object, and writes content back as new streams. Reading goes
 * through append_part, which records the byte range each stream gave; content_runs parses the
 * joined bytes and groups those ranges into runs. make_page_content_whole builds on both: it
 * merges each run of several streams into one new stream, points the page at the result and reads
 * it again.
 */
#include "pdf/model/page_content.h"

#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv::model {

namespace {

void append_part(PageContent& out, ObjectId id, const Stream* stream) {
  // The range starts out empty and its end moves only when a stream is there. Streams holding q
  // and Q give the bytes "q\nQ\n" with the ranges 0 to 1 and 2 to 3.
  PageContent::Part part{id, out.bytes.size(), out.bytes.size()};
  if (stream) {
    const std::vector<uint8_t> decoded = decoded_stream_content(*stream);
    out.bytes.insert(out.bytes.end(), decoded.begin(), decoded.end());
    part.end = out.bytes.size();
    out.bytes.push_back('\n');
  } else {
    out.complete = false;
  }
  out.parts.push_back(part);
}

AppError page_content_error(std::string text) { return app_error_from_object_model("PDF_REWRITE_FAILED", text); }

}  // namespace

PageContent join_content_streams(const ObjectModel& model, std::span<const ObjectId> ids) {
  PageContent out;
  out.parts.reserve(ids.size());
  for (ObjectId id : ids) {
    const Object* object = model.get(id);
    append_part(out, id, object ? object->as_stream() : nullptr);
  }
  return out;
}

Result<PageContent> read_page_content(const ObjectModel& model, ObjectId page) {
  const Object* object = model.get(page);
  if (!object) return std::unexpected(page_content_error(missing_object_text(page)));
  const Dictionary* dict = object->as_dict();
  if (!dict) return std::unexpected(page_content_error(wrong_type_text("Dictionary", *object)));
  const Object* contents = dict->get("Contents");
  // A page without /Contents is a blank page, not an error: the result has no parts and stays
  // complete.
  if (!contents) return PageContent{};
  if (const Stream* direct = contents->as_stream()) {
    PageContent out;
    append_part(out, ObjectId{}, direct);
    return out;
  }
  const Array* list = contents->as_array();
  std::vector<ObjectId> ids;
  if (auto id = contents->as_reference()) {
    const Object* target = model.get(*id);
    if (!target) return std::unexpected(page_content_error(missing_object_text(*id)));
    list = target->as_array();
    // A reference to anything but an array is listed itself; if its target is not a stream either,
    // append_part clears complete.
    if (!list) ids.push_back(*id);
  }
  if (list) {
    for (const Object& item : list->items) {
      if (auto id = item.as_reference()) ids.push_back(*id);
    }
  }
  return join_content_streams(model, ids);
}

std::expected<std::vector<ContentRun>, std::string> content_runs(const PageContent& content) {
  std::vector<OperationSpan> spans;
  auto parsed = parse_content(content.bytes, spans);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<Operation>& operations = parsed->operations;

  // Where a run may end: before a part that no operation and no text
  // object runs into.
  std::vector<ContentRun> runs;
  size_t op = 0;
  bool in_text = false;
  for (size_t k = 0; k < content.parts.size(); ++k) {
    const size_t start = content.parts[k].begin;
    // Passes every operation that ends by the start of this part, so in_text tells whether a text
    // object is still open there. op carries on from part to part, which keeps the whole walk
    // linear.
    while (op < spans.size() && spans[op].end <= start) {
      if (operations[op].op == "BT") in_text = true;
      if (operations[op].op == "ET") in_text = false;
      ++op;
    }
    // A part opens a new run unless the next operation began before it or a text object is open.
    // Streams holding BT and ET join as "BT\nET\n": at the second part's start, 3, BT has ended at
    // 2 and in_text is true, so there is no cut and one run of two parts covers 0 to 6. The first
    // part always cuts, so runs has a last element below.
    const bool cut = k == 0 || ((op == spans.size() || spans[op].begin >= start) && !in_text);
    if (cut) {
      if (!runs.empty()) runs.back().end = start;
      runs.push_back(ContentRun{k, 0, start, start, {}});
    }
    runs.back().count += 1;
  }
  if (!runs.empty()) runs.back().end = content.bytes.size();
  // Each operation goes to the run it begins in; no run ends inside one.
  size_t run = 0;
  for (size_t i = 0; i < operations.size(); ++i) {
    while (run + 1 < runs.size() && spans[i].begin >= runs[run + 1].begin) ++run;
    // Content without parts has no runs, and so nowhere to put an operation.
    if (!runs.empty()) runs[run].operations.push_back(std::move(operations[i]));
  }
  return runs;
}

ObjectId add_content_stream(ObjectModel& model, std::vector<uint8_t> bytes) {
  Stream stream = new_stream(Dictionary{}, std::move(bytes));
  compress_content_stream(stream);
  return model.add_object(Object(std::move(stream)));
}

Status set_page_content(ObjectModel& model, ObjectId page, std::vector<uint8_t> bytes) {
  const ObjectId id = add_content_stream(model, std::move(bytes));
  return set_page_contents(model, page, {id});
}

Result<WholeContent> make_page_content_whole(ObjectModel& model, ObjectId page) {
  const Object* page_object = model.get(page);
  const Object* contents = page_object && page_object->as_dict() ? page_object->as_dict()->get("Contents") : nullptr;
  // Settled before page_content_ids is called, since that call gives a directly written stream an
  // object of its own.
  const bool direct = contents && contents->as_stream();
  auto ids = page_content_ids(model, page);
  if (!ids) return std::unexpected(ids.error());
  WholeContent out;
  out.content = join_content_streams(model, *ids);
  auto runs = content_runs(out.content);
  // Parsing comes before any change to /Contents, so content that does not parse leaves the page
  // drawing what it drew.
  if (!runs) return std::unexpected(page_content_error(runs.error()));
  out.runs = std::move(*runs);
  bool split = false;
  for (const ContentRun& run : out.runs) split = split || run.count > 1;
  if (!split) {
    // A stream written directly in the page is copied into an object of
    // its own by page_content_ids: the page now draws that copy, which a
    // caller may change.
    if (direct) {
      if (auto set = set_page_contents(model, page, *ids); !set) return std::unexpected(set.error());
      out.changed = true;
    }
    return out;
  }

  // One id per run, in drawing order: a run of a single stream keeps that stream's object, and
  // only longer runs get a new one.
  std::vector<ObjectId> whole;
  whole.reserve(out.runs.size());
  for (const ContentRun& run : out.runs) {
    if (run.count == 1) {
      whole.push_back(out.content.parts[run.first].id);
      continue;
    }
    // A new object rather than the first stream changed in place: another
    // page may draw the same streams.
    const auto begin = out.content.bytes.begin();
    whole.push_back(add_content_stream(model, std::vector<uint8_t>(begin + static_cast<std::ptrdiff_t>(run.begin),
                                                                   begin + static_cast<std::ptrdiff_t>(run.end))));
  }
  if (auto set = set_page_contents(model, page, whole); !set) return std::unexpected(set.error());
  // The offsets have moved, so the content is joined and parsed afresh. A merged run's bytes
  // already end in the line feed of its last part, and joining adds another: the 6 bytes
  // "BT\nET\n" become one part of 6 bytes in a buffer of 7.
  out.content = join_content_streams(model, whole);
  auto again = content_runs(out.content);
  if (!again) return std::unexpected(page_content_error(again.error()));
  out.runs = std::move(*again);
  out.changed = true;
  return out;
}

}  // namespace qv::model
