#pragma once
// A page's content as PDF defines it: the content streams of /Contents are
// one stream, cut at token boundaries that need not fall between
// operations. One stream may end with an operator's operands and the next
// begin with the operator, or a text object may open in one and close in
// another. Every reader of page content reads the joined bytes here; a
// writer that rewrites the content writes it back in runs of streams that
// each hold whole operations.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/model/content.h"
#include "pdf/model/object_model.h"

namespace qv::model {

struct PageContent {
  // The streams' decoded bytes, each followed by a line feed: the white
  // space that joins them.
  std::vector<uint8_t> bytes;
  // One content stream and the range of `bytes` it gave (the line feed
  // after it not included). A stream written directly in the page has the
  // id 0 0; an item that is not a stream gives an empty range.
  struct Part {
    ObjectId id;
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<Part> parts;
  // False when an item listed is missing or not a stream.
  bool complete = true;
};

// The streams `ids` (as page_content_ids lists them) joined; a stream that
// does not decode adds no bytes, as decoded_stream_content reads it.
PageContent join_content_streams(const ObjectModel& model, std::span<const ObjectId> ids);

// The page's content streams joined, the model unchanged. "PDF_REWRITE_FAILED"
// when the page is not a dictionary or a referenced /Contents object is
// missing, as page_content_ids.
Result<PageContent> read_page_content(const ObjectModel& model, ObjectId page);

// Consecutive parts of a content whose joined bytes hold whole operations:
// no operation (inline images included) and no text object runs on from
// the last of them into the next run. A content cut only between whole
// operations has one run per stream.
struct ContentRun {
  size_t first = 0;  // index of its first part
  size_t count = 0;  // number of parts
  size_t begin = 0;  // its bytes in PageContent::bytes
  size_t end = 0;
  std::vector<Operation> operations;
};
// The runs of the content, parsed; the parser's text when the joined bytes
// do not parse.
std::expected<std::vector<ContentRun>, std::string> content_runs(const PageContent& content);

// A content stream of the bytes, compressed as content streams are, added
// to the model; its id.
ObjectId add_content_stream(ObjectModel& model, std::vector<uint8_t> bytes);

// Sets the page's content to one new stream of the bytes (add_content_stream).
Status set_page_content(ObjectModel& model, ObjectId page, std::vector<uint8_t> bytes);

// The page's content read and made to hold whole operations in each of its
// streams: each run of several streams becomes one new stream of the run's
// bytes, and /Contents lists the streams and the new ones in drawing order
// (a page whose streams already hold whole operations keeps its /Contents
// as it is, but for a stream written directly in the page, which becomes
// an object of its own). `changed` tells whether /Contents changed. Answers the content
// as it then stands, with its runs, one per stream. "PDF_REWRITE_FAILED" as
// page_content_ids, or with the parser's text when the content does not
// parse (nothing changed then).
struct WholeContent {
  PageContent content;
  std::vector<ContentRun> runs;
  bool changed = false;
};
Result<WholeContent> make_page_content_whole(ObjectModel& model, ObjectId page);

}  // namespace qv::model
