// An object-model edit after page edits PDFium made in place reads only
// PDFium's updates into the model kept from before them, or, with none kept,
// into a read of the file PDFium opened. What it writes must be what reading
// a complete PDFium save whole gives, for every kind of page edit and for
// files of every cross-reference form. Listings and edits share the model
// of the content one of them read.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "pdf/annotate/add.h"
#include "pdf/annotate/read.h"
#include "support/annotation_lists.h"
#include "pdf/annotate/update.h"
#include "pdf/content/add_text.h"
#include "pdf/content/remove.h"
#include "pdf/content/text_objects.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/engine/content.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/pages/crop.h"
#include "pdf/pages/delete.h"
#include "pdf/pages/insert_blank.h"
#include "pdf/pages/reorder.h"
#include "pdf/pages/rotate.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

using model::Object;
using model::ObjectId;
using model::ObjectModel;

// Walks two models from their trailers side by side; answers the first
// difference found, or nothing. Object numbers may differ (each pair is
// followed once and must always pair the same way); a number value may
// differ in its written form, not in its value; a new annotation's dates and
// name are the clock's and only need to be there.
class GraphComparison {
 public:
  GraphComparison(const ObjectModel& a, const ObjectModel& b) : a_(a), b_(b) {}

  std::string run() {
    std::string found;
    for (const auto& [key, value] : a_.trailer) {
      if (key == "ID") continue;  // PDFium gives every save its own
      const Object* other = b_.trailer.get(key);
      if (!other) return "trailer /" + key + " missing";
      if (!same(value, *other, "trailer /" + key, found)) return found;
    }
    for (const auto& [key, value] : b_.trailer) {
      if (key != "ID" && !a_.trailer.get(key)) return "trailer /" + key + " added";
    }
    while (!pending_.empty()) {
      auto [ia, ib] = pending_.back();
      pending_.pop_back();
      const Object* oa = a_.get(ia);
      const Object* ob = b_.get(ib);
      const std::string where = "object " + std::to_string(ia.number) + "/" + std::to_string(ib.number);
      if (!oa || !ob) {
        if (oa != ob && !((oa && oa->is_null()) || (ob && ob->is_null()))) return where + " missing on one side";
        continue;
      }
      if (!same(*oa, *ob, where, found)) return found;
    }
    return {};
  }
  size_t objects_followed() const { return pairs_.size(); }

 private:
  bool pair(ObjectId ia, ObjectId ib) {
    auto [it, added] = pairs_.emplace(ia, ib);
    if (!added) return it->second == ib;
    if (!paired_b_.insert(ib).second) return false;
    pending_.emplace_back(ia, ib);
    return true;
  }

  bool same(const Object& a, const Object& b, const std::string& where, std::string& found) {
    if (const std::optional<ObjectId> ra = a.as_reference()) {
      const std::optional<ObjectId> rb = b.as_reference();
      if (!rb || !pair(*ra, *rb)) {
        found = where + ": references differ";
        return false;
      }
      return true;
    }
    if (const model::Dictionary* da = a.as_dict()) {
      const model::Dictionary* db = b.as_dict();
      if (!db) {
        found = where + ": not a dictionary on both sides";
        return false;
      }
      return same_dict(*da, *db, where, found);
    }
    if (const model::Array* aa = a.as_array()) {
      const model::Array* ab = b.as_array();
      if (!ab || ab->items.size() != aa->items.size()) {
        found = where + ": arrays differ";
        return false;
      }
      for (size_t i = 0; i < aa->items.size(); ++i) {
        if (!same(aa->items[i], ab->items[i], where + "[" + std::to_string(i) + "]", found)) return false;
      }
      return true;
    }
    if (const model::Stream* sa = a.as_stream()) {
      const model::Stream* sb = b.as_stream();
      if (!sb) {
        found = where + ": not a stream on both sides";
        return false;
      }
      if (sa->content == sb->content) return same_dict(sa->dict, sb->dict, where, found);
      // A stream may be compressed otherwise (PDFium's save deflates every
      // stream without a filter, at its own level): the data must be the
      // same, and the dictionary but for its encoding.
      const std::vector<uint8_t> data = model::decoded_stream_content(*sa);
      if (data != model::decoded_stream_content(*sb)) {
        found = where + ": stream data differs";
        return false;
      }
      model::Dictionary da = sa->dict, db = sb->dict;
      for (const char* key : {"Filter", "DecodeParms", "Length"}) {
        da.remove(key);
        db.remove(key);
      }
      return same_dict(da, db, where, found);
    }
    // A number PDFium wrote stands in its own form (0.0 as 0, 5.67 as
    // 5.6700001): the same number all the same.
    const std::optional<float> na = a.as_number(), nb = b.as_number();
    if (na && nb ? *na != *nb : !(a == b)) {
      found = where + ": values differ";
      return false;
    }
    return true;
  }

  bool same_dict(const model::Dictionary& a, const model::Dictionary& b, const std::string& where,
                 std::string& found) {
    size_t count_b = 0;
    for (const auto& entry : b) {
      (void)entry;
      ++count_b;
    }
    size_t count_a = 0;
    for (const auto& [key, value] : a) {
      ++count_a;
      const Object* other = b.get(key);
      if (!other) {
        found = where + ": /" + key + " missing";
        return false;
      }
      if ((key == "M" || key == "CreationDate" || key == "NM") && value.as_string() && other->as_string()) continue;
      if (!same(value, *other, where + " /" + key, found)) return false;
    }
    if (count_a != count_b) {
      found = where + ": keys differ";
      return false;
    }
    return true;
  }

  const ObjectModel& a_;
  const ObjectModel& b_;
  std::map<ObjectId, ObjectId> pairs_;
  std::set<ObjectId> paired_b_;
  std::vector<std::pair<ObjectId, ObjectId>> pending_;
};

// What other readers make of a file: poppler's text and a hash of each page
// as poppler draws it, of the first pages (the edits touch the first two)
// and of `also`, a page past them an edit touched: the rest of a long
// document only costs time to read and draw. Only the two judges are
// started, no shell: starting programs is most of what this costs.
constexpr uint32_t kPagesSeen = 8;
struct SeenByPoppler {
  std::string text;
  std::string pages;  // a line for each page drawn, in page order
  bool operator==(const SeenByPoppler&) const = default;
};

SeenByPoppler seen_by_poppler(const std::filesystem::path& file, const test::TempDir& dir,
                              const std::optional<std::string>& password = std::nullopt,
                              std::optional<uint32_t> also = std::nullopt) {
  const auto drawn = dir / "drawn";
  std::filesystem::remove_all(drawn);
  std::filesystem::create_directory(drawn);
  std::vector<std::vector<std::string>> ranges = {{"-l", std::to_string(kPagesSeen)}};
  if (also && *also >= kPagesSeen) ranges.push_back({"-f", std::to_string(*also + 1), "-l", std::to_string(*also + 1)});
  std::vector<std::string> pw;
  if (password) pw = {"-upw", *password};
  SeenByPoppler seen;
  for (const auto& range : ranges) {
    std::vector<std::string> draw = {"pdftoppm", "-r", "24", "-gray"};
    std::vector<std::string> text = {"pdftotext"};
    for (const std::vector<std::string>* args : {&range, &std::as_const(pw)}) {
      draw.insert(draw.end(), args->begin(), args->end());
      text.insert(text.end(), args->begin(), args->end());
    }
    draw.insert(draw.end(), {file.string(), (drawn / "page").string()});
    text.insert(text.end(), {file.string(), "-"});
    test::run_process(draw, {}, {.quiet_stderr = true});
    seen.text += test::run_process(text, {}, {.quiet_stderr = true}).out;
  }
  // The pages by name, which pdftoppm pads to one width: in page order.
  std::set<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(drawn)) pages.insert(entry.path());
  for (const auto& page : pages) {
    const std::vector<uint8_t> pixels = test::read_file(page);
    seen.pages += std::to_string(std::hash<std::string_view>()(
                      std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size()))) +
                  "\n";
  }
  return seen;
}

struct ModelAfterPdfiumStep : ::testing::Test {
  EngineContext ctx;
  void SetUp() override {
    ctx.pdfium = pdfium::load_pdfium(std::nullopt);
    ASSERT_TRUE(ctx.pdfium) << ctx.pdfium.error();
  }
};

Spec green_square(float x) {
  Spec spec;
  spec.kind = AnnotationKind::square;
  spec.rect = Area{x, 100, 80, 40};
  spec.color = "#00ff00";
  return spec;
}

// A file the roads are compared on: one of the real files, or a generated
// case named for what it has.
struct StepFile {
  std::string name;
  std::optional<std::string> password;
  // Why PDFium's updates are not read into a model for this file, and for
  // how many of a sequence's object-model edits (the first ones): those
  // read a complete save instead.
  const char* declined = nullptr;
  size_t declined_edits = 0;
};

void PrintTo(const StepFile& file, std::ostream* out) { *out << file.name; }

// The generated files, by the name of the case: every cross-reference form,
// forms, and a file our own save packed (object streams numbered past the
// objects).
std::filesystem::path step_test_file(const std::string& name, const test::TempDir& dir, EngineContext& ctx) {
  const auto real = [](const char* file) { return test::real_fixture(file); };
  if (name.ends_with(".pdf")) return test::real_fixture(name);
  if (name == "xref_stream") return real("pdflatex-4-pages.pdf");
  if (name == "form_in_object_streams") return real("pdflatex-forms.pdf");
  if (name == "form_xref_table") return real("libreoffice-form.pdf");
  const auto out = dir / (name + ".pdf");
  if (name == "xref_table") {
    test::run_command("qpdf --object-streams=disable " + real("pdflatex-4-pages.pdf").string() + " " + out.string());
  } else {
    auto opened = open_document(ctx, test::read_file(real("pdflatex-outline.pdf")), "/t/o.pdf", "o.pdf", std::nullopt);
    if (opened) {
      (void)save_document(ctx, opened->id, out);
      close_document(ctx, opened->id);
    }
  }
  return out;
}

// Page edits PDFium makes in place, then an annotation add through the road
// under test.
using PageEdits = std::function<void(EngineContext&, uint32_t)>;

struct Sequence {
  const char* what;
  uint32_t min_pages;
  std::vector<PageEdits> phases;
  // An annotation add comes before the first page edits: the file PDFium
  // opens is then the file read and our update appended to it.
  bool annotated_first = true;
};

void rotate_first(EngineContext& ctx, uint32_t id) { ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90)); }
// A page too small to keep the least crop is left as it is.
void crop_first(EngineContext& ctx, uint32_t id) {
  const PageSize size = ctx.documents.at(id).page_sizes[0];
  if (std::min(size[0], size[1]) > 100) {
    ASSERT_TRUE(crop_pages_job(ctx, id, {0}, Margins{10, 20, 30, 40}));
  }
}
void add_a_line(EngineContext& ctx, uint32_t id) {
  NewText text;
  text.x = 72;
  text.y = 72;
  text.text = "Added line";
  text.color = "#ff0000";
  ASSERT_TRUE(add_text_object(ctx, id, 0, text));
}

// Each kind of page edit alone, for the generated files.
std::vector<Sequence> each_page_edit() {
  return {
      {"rotate", 1, {rotate_first}},
      {"crop", 1, {crop_first}},
      {"delete", 2, {[](EngineContext& ctx, uint32_t id) { ASSERT_TRUE(delete_pages_job(ctx, id, {1})); }}},
      {"reorder",
       2,
       {[](EngineContext& ctx, uint32_t id) {
         std::vector<uint32_t> order(ctx.documents.at(id).page_count());
         for (uint32_t i = 0; i < order.size(); ++i) order[i] = uint32_t(order.size()) - 1 - i;
         ASSERT_TRUE(reorder_pages_job(ctx, id, order));
       }}},
      {"insert a blank page",
       1,
       {[](EngineContext& ctx, uint32_t id) { ASSERT_TRUE(insert_blank_page_job(ctx, id, 1, 300, 400)); }}},
      // The model follows each step of a run of page edits.
      {"three page edits",
       2,
       {[](EngineContext& ctx, uint32_t id) {
         ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
         ASSERT_TRUE(crop_pages_job(ctx, id, {1}, Margins{5, 5, 5, 5}));
         ASSERT_TRUE(delete_pages_job(ctx, id, {0}));
       }}},
      {"add text", 1, {add_a_line}},
  };
}

// One run of every kind, and a page edit before any other edit, for a file
// made by other software: CI time stays small over many files.
std::vector<Sequence> one_run() {
  return {{"a run of page edits and annotation adds",
           1,
           {[](EngineContext& ctx, uint32_t id) {
              rotate_first(ctx, id);
              if (!::testing::Test::HasFatalFailure()) crop_first(ctx, id);
              if (!::testing::Test::HasFatalFailure() && ctx.documents.at(id).page_count() > 1) {
                ASSERT_TRUE(delete_pages_job(ctx, id, {1}));
              }
            },
            add_a_line}},
          // The file as the other software wrote it, read with PDFium's update.
          {"a page edit straight after opening", 1, {rotate_first}, false}};
}

// The sequences a file is tried with. A file made by other software gets
// one run of every kind. The generated files share the edits out among
// them, two each: every edit meets every road on some file and every file
// meets every road, the run of three page edits on each cross-reference
// form, for a fraction of the saves and renders that every edit on every
// file costs.
std::vector<Sequence> sequences_for(const std::string& name) {
  if (name.ends_with(".pdf")) return one_run();
  static const std::map<std::string, std::vector<std::string>> kShare = {
      // The form files have one page: the edits of two pages pass them by.
      {"xref_stream", {"delete", "three page edits"}},
      {"xref_table", {"reorder", "three page edits"}},
      {"form_in_object_streams", {"crop", "add text"}},
      {"form_xref_table", {"rotate", "insert a blank page"}},
      {"packed_by_our_save", {"insert a blank page", "add text"}},
  };
  const auto share = kShare.find(name);
  std::vector<Sequence> out;
  for (Sequence& sequence : each_page_edit()) {
    const std::string_view what = sequence.what;
    if (share == kShare.end() || std::ranges::find(share->second, what) != share->second.end()) {
      out.push_back(std::move(sequence));
    }
  }
  return out;
}

struct ModelAfterPdfiumStepFile : ModelAfterPdfiumStep, ::testing::WithParamInterface<StepFile> {};

TEST_P(ModelAfterPdfiumStepFile, AnAnnotationAddAfterAPageEditWritesWhatACompleteSaveReadWholeGives) {
  const StepFile& param = GetParam();
  const std::optional<std::string>& password = param.password;
  test::TempDir dir;
  const auto file = step_test_file(param.name, dir, ctx);
  const auto bytes = test::read_file(file);
  ASSERT_FALSE(bytes.empty());
  const auto qpdf_sound = [&](const std::filesystem::path& path) {
    std::vector<std::string> check = {"qpdf", "--check", path.string()};
    if (password) check.insert(check.begin() + 1, "--password=" + *password);
    return test::run_process(check, {}, {.quiet_stderr = true}).status == 0;
  };

  for (const Sequence& sequence : sequences_for(param.name)) {
    SCOPED_TRACE(sequence.what);
    // The same steps three times: PDFium's updates read into the kept
    // model; with no model kept, the file PDFium opened read and its
    // updates into it; and, as the reference, a complete save read whole.
    // Where the file declines the update roads, the first two read the
    // complete save too, and must still give the reference.
    enum class Road { kept, file_read, whole };
    std::map<Road, ObjectModel> saved_models;
    std::map<Road, SeenByPoppler> seen;
    for (Road road : {Road::kept, Road::file_read, Road::whole}) {
      const bool kept = road == Road::kept;
      // Nothing is kept before the first object-model edit.
      if (kept && !sequence.annotated_first) continue;
      SCOPED_TRACE(kept ? "updates read into the kept model" : road == Road::file_read ? "file and updates read" : "whole save read");
      auto opened = open_document(ctx, bytes, "/t/doc.pdf", "doc.pdf", password);
      ASSERT_TRUE(opened);
      const uint32_t id = opened->id;
      Document& d = ctx.documents.at(id);
      if (d.page_count() < sequence.min_pages) {
        close_document(ctx, id);
        break;
      }
      // What a save gives after each step, by the depth of the undo stack
      // then (kept road only): each undo and redo must bring it back.
      std::vector<std::pair<size_t, SeenByPoppler>> states;
      const auto step = dir / "step.pdf";
      const auto seen_now = [&]() {
        EXPECT_TRUE(save_document(ctx, id, step));
        return seen_by_poppler(step, dir, password);
      };
      const auto note_state = [&]() {
        if (kept) states.emplace_back(d.history.undo.size(), seen_now());
      };
      note_state();
      if (sequence.annotated_first) {
        ASSERT_TRUE(add_annotation(ctx, id, 0, green_square(100)));
        note_state();
      }
      for (size_t phase = 0; phase < sequence.phases.size(); ++phase) {
        const PageEdits& edits = sequence.phases[phase];
        const bool declined = phase < param.declined_edits;
        SCOPED_TRACE(declined ? param.declined : "PDFium's updates read");
        edits(ctx, id);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_FALSE(d.edited_in_place);
        ASSERT_FALSE(d.content->updates_are_ours()) << "the edit was not PDFium's";
        note_state();
        if (kept) {
          // The road is taken: the model comes without reading any file.
          if (declined) {
            ASSERT_NE(model_road(d), ModelRoad::kept) << "the update was read into the kept model";
          } else {
            ASSERT_EQ(model_road(d), ModelRoad::kept) << "the update was not read into the kept model";
          }
        } else if (road == Road::file_read) {
          // Read alone: the file before PDFium's updates, then each of them.
          d.content->shed();
          if (declined) {
            ASSERT_EQ(model_road(d), ModelRoad::whole) << "the file and its updates were read";
          } else {
            ASSERT_EQ(model_road(d), ModelRoad::file_and_updates) << "the file and its updates were not read";
          }
        } else {
          // Today's content as one complete save, which the annotation add reads whole.
          auto whole = save_pdfium_bytes(d);
          ASSERT_TRUE(whole);
          pdfium::FileBytes file(std::move(*whole));
          auto reopened = load_pdfium_bytes(file, password);
          ASSERT_TRUE(reopened);
          ASSERT_TRUE(install_content(ctx, id, d.content->next(file, false), Reloaded{std::move(*reopened), password}));
        }
        const size_t pieces_before = d.pdf.source().pieces().size();
        ASSERT_TRUE(add_annotation(ctx, id, 0, green_square(300)));
        // PDFium gets the bytes it held with an update of ours appended,
        // after its own (the complete save gets one too), or, where the
        // model does not stand for those bytes, one file written whole.
        const size_t pieces_after = d.pdf.source().pieces().size();
        EXPECT_TRUE(pieces_after == pieces_before + 1 || pieces_after == 1) << pieces_after;
        // Where PDFium's updates are not among them, the bytes are one
        // well-formed file for other readers too.
        if (d.content->updates_are_ours()) {
          const auto handed = dir / "handed.pdf";
          test::write_file(handed, d.pdf.source().join());
          EXPECT_TRUE(qpdf_sound(handed));
        }
        note_state();
      }

      const auto saved = dir / "saved.pdf";
      ASSERT_TRUE(save_document(ctx, id, saved));
      EXPECT_TRUE(qpdf_sound(saved));
      auto read = model::read_pdf(test::read_file(saved), password);
      ASSERT_TRUE(read);
      saved_models.emplace(road, std::move(*read));
      seen[road] = seen_by_poppler(saved, dir, password);
      if (!kept) {
        close_document(ctx, id);
        continue;
      }

      // Undo all and redo all bring back each content exactly.
      for (size_t i = states.size() - 1; i-- > 0;) {
        SCOPED_TRACE("undone to state " + std::to_string(i));
        while (d.history.undo.size() > states[i].first) ASSERT_TRUE(apply_history_step(ctx, id, false).value());
        EXPECT_TRUE(seen_now() == states[i].second);
      }
      for (size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE("redone to state " + std::to_string(i));
        while (d.history.undo.size() < states[i].first) ASSERT_TRUE(apply_history_step(ctx, id, true).value());
        EXPECT_TRUE(seen_now() == states[i].second);
      }
      // Undone back to the page edits, the same edit made again (from the
      // model kept for them where one still is) gives the same file.
      ASSERT_TRUE(apply_history_step(ctx, id, false).value());
      ASSERT_TRUE(add_annotation(ctx, id, 0, green_square(300)));
      EXPECT_TRUE(seen_now() == seen[road]);
      close_document(ctx, id);
    }
    if (!saved_models.contains(Road::whole) || !saved_models.contains(Road::file_read)) continue;
    EXPECT_NE(seen[Road::whole].pages, "");
    // The reference's content is PDFium's complete save, which writes every
    // number in its own precision (3.84 as 3.8399999): a tiny page may then
    // draw a pixel otherwise. Its text must match; the roads' drawings must
    // match each other's, and their objects the reference's.
    if (saved_models.contains(Road::kept)) {
      EXPECT_TRUE(seen[Road::kept] == seen[Road::file_read]);
    }
    for (Road road : {Road::kept, Road::file_read}) {
      if (!saved_models.contains(road)) continue;
      SCOPED_TRACE(road == Road::kept ? "updates read into the kept model" : "file and updates read");
      EXPECT_EQ(seen[road].text, seen[Road::whole].text);
      GraphComparison comparison(saved_models.at(road), saved_models.at(Road::whole));
      EXPECT_EQ(comparison.run(), "");
      EXPECT_GT(comparison.objects_followed(), 5u);
    }
  }
}

// Where PDFium's update cannot stand for the content as it is read, or no
// model stands for the bytes right before it, the whole road is taken.
TEST_F(ModelAfterPdfiumStep, TheWholeSaveIsReadWhereTheUpdateAloneWouldNotDo) {
  test::MiniPdf with_metadata;
  with_metadata.catalog_extra =
      " /Metadata {obj:" +
      std::to_string(with_metadata.add(test::MiniPdf::stream("3C783E>", " /Type /Metadata /Subtype /XML "
                                                                        "/Filter /ASCIIHexDecode"))) +
      "}";
  with_metadata.add_page({});
  with_metadata.add_page({});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::string> password;
    std::function<void(uint32_t)> steps;
    const char* kept = nullptr;  // text the saved file must still hold
    bool read_whole = true;      // false: PDFium's update serves after all
  };
  auto rotate = [&](uint32_t id) { ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90)); };
  const std::vector<Case> cases = {
      {"an encrypted document", test::read_file(test::real_fixture("libreoffice-writer-password.pdf")), "openpassword",
       rotate},
      {"metadata each write restores", with_metadata.build(), std::nullopt, rotate},
      // PDFium writes the rotated page, 7 2 in the file, as 7 0 and follows
      // every "7 2 R" to it; the kept model would lose what refers so. The
      // open writes every object under generation 0 first, so PDFium's
      // update then reads into the model as it stands.
      {"a page of another generation", test::pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"), std::nullopt,
       rotate, nullptr, false},
      // The page refers to private data as 12 2 R; PDFium writes the rotated
      // page with 12 0 R, which it still follows to that data. Here too the
      // open writes every object under generation 0 first.
      {"a reference to another generation",
       test::pdf_from_objects(
           {{1, 0, "<< /Type /Catalog /Pages 3 0 R >>"},
            {3, 0, "<< /Type /Pages /Kids [7 0 R] /Count 1 >>"},
            {7, 0,
             "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 100] /Contents 9 0 R "
             "/PieceInfo << /Quorvane << /LastModified (D:20260101) /Private 12 2 R >> >> >>"},
            {9, 0, "<< /Length 8 >>\nstream\n0 0 m S \nendstream"},
            {12, 2, "(private data)"}},
           "/Root 1 0 R"),
       std::nullopt, rotate, "private data", false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open_document(ctx, c.bytes, "/t/doc.pdf", "doc.pdf", c.password);
    ASSERT_TRUE(opened);
    const uint32_t id = opened->id;
    Document& d = ctx.documents.at(id);
    EXPECT_EQ(d.content->restore_metadata, c.bytes == with_metadata.build());
    ASSERT_TRUE(add_annotation(ctx, id, 0, green_square(100)));
    c.steps(id);
    if (c.read_whole) {
      EXPECT_EQ(model_road(d), ModelRoad::whole);
    } else {
      EXPECT_NE(model_road(d), ModelRoad::whole);
    }
    ASSERT_TRUE(add_annotation(ctx, id, 0, green_square(300)));
    EXPECT_EQ(list_annotations(ctx, id)->size(), 2u);
    // The saved file, as qpdf reads it: sound, and holding what it referred to.
    const auto saved = dir / "saved.pdf";
    ASSERT_TRUE(save_document(ctx, id, saved));
    const std::string password = c.password ? " --password=" + *c.password : "";
    EXPECT_EQ(test::run_command("qpdf" + password + " --check " + saved.string() + " >/dev/null 2>&1").status, 0);
    if (c.kept) {
      EXPECT_NE(test::run_command("qpdf --qdf --object-streams=disable " + saved.string() + " -").output.find(c.kept),
                std::string::npos);
    }
    close_document(ctx, id);
  }
}

// A first listing reads only the objects it lists where the file reads as it
// stands (else the content into a model the next object-model edit takes
// instead of reading the file again), and a listing after an edit reads the
// model the edit kept. What each listing shows and what the edits write must
// be what reading a complete save whole gives.
TEST_F(ModelAfterPdfiumStep, ListingsAndEditsShareOneModelOfTheContent) {
  struct Case {
    const char* file;
    std::optional<std::string> password;
  };
  const std::vector<Case> cases = {
      {"annotated_pdf.pdf", std::nullopt},
      {"040_annotation.pdf", std::nullopt},
      {"pdflatex-forms.pdf", std::nullopt},
      {"libreoffice-form.pdf", std::nullopt},
      {"libreoffice-writer-password.pdf", "openpassword"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = test::read_file(test::real_fixture(c.file));
    // An annotation written into /Annots itself is named by its place and a
    // digest of its dictionary's text, which a complete save by PDFium
    // writes again in its own number precision: its place is compared.
    auto by_place = [](Json listing) {
      for (auto& a : listing) {
        std::string id = a.value("id", std::string());
        if (id.starts_with('i')) a["id"] = id.substr(0, id.rfind('.'));
      }
      return listing;
    };
    // The listing a complete save read whole gives.
    auto reference_listing = [&](uint32_t id) {
      auto whole = save_pdfium_bytes(ctx.documents.at(id));
      EXPECT_TRUE(whole);
      auto read = model::read_pdf(*whole, ctx.documents.at(id).password);
      EXPECT_TRUE(read);
      return by_place(annotation_list_to_json(read_document_annotations(*read)));
    };
    auto listed = [&](uint32_t id, const char* when) {
      SCOPED_TRACE(when);
      auto list = list_annotations(ctx, id);
      EXPECT_TRUE(list);
      const Json shown = list ? annotation_list_to_json(*list) : Json();
      EXPECT_EQ(by_place(shown), reference_listing(id));
      return shown;
    };
    {
      // A first listing keeps the few objects it read, not a model; that of
      // an encrypted file reads the model, which an edit right after it takes.
      auto opened = open_document(ctx, bytes, "/t/doc.pdf", "doc.pdf", c.password);
      ASSERT_TRUE(opened);
      Document& d = ctx.documents.at(opened->id);
      listed(opened->id, "opened");
      if (c.password) {
        EXPECT_EQ(model_road(d), ModelRoad::kept);
      } else {
        EXPECT_EQ(d.content->model, nullptr);
        EXPECT_NE(d.content->listing_objects, nullptr);
      }
      close_document(ctx, opened->id);
    }
    // The same edits, with a listing before and after each, and without any.
    std::map<bool, std::filesystem::path> saved;
    std::string added_id;
    for (bool listing : {true, false}) {
      auto opened = open_document(ctx, bytes, "/t/doc.pdf", "doc.pdf", c.password);
      ASSERT_TRUE(opened);
      const uint32_t id = opened->id;
      Document& d = ctx.documents.at(id);
      if (listing) listed(id, "opened");
      // The listing's view is of the content before the rotation: the
      // annotation add reads the content anew.
      ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
      auto added = add_annotation(ctx, id, 0, green_square(100));
      ASSERT_TRUE(added);
      if (listing) {
        added_id = added->id;
        // The model the edit kept serves the listing: the model of what it
        // touched, which reads the rest of the file as asked, or, where the
        // edit wrote the whole file (a small one) or the file is
        // encrypted, the whole model.
        const ObjectView kept = d.content->model ? d.content->model : d.content->touched_model;
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(listing_view(ctx, id).value(), kept);
        if (c.password) {
          EXPECT_EQ(model_road(d), ModelRoad::kept);
        }
        listed(id, "after the annotation add");
      }
      ASSERT_EQ(added->id, added_id);
      ASSERT_TRUE(rotate_pages_job(ctx, id, {0}, 90));
      if (listing) listed(id, "after the second rotation");
      Spec update = green_square(200);
      update.color = "#0000ff";
      ASSERT_TRUE(update_annotation(ctx, id, added_id, update));
      if (listing) listed(id, "after the update");
      ASSERT_TRUE(apply_history_step(ctx, id, false).value());
      if (listing) listed(id, "undone");
      ASSERT_TRUE(apply_history_step(ctx, id, true).value());
      if (listing) listed(id, "redone");
      saved[listing] = dir / (listing ? "listed.pdf" : "unlisted.pdf");
      ASSERT_TRUE(save_document(ctx, id, saved[listing]));
      close_document(ctx, id);
    }
    const std::string password = c.password ? " --password=" + *c.password : "";
    for (const auto& [listing, file] : saved) {
      EXPECT_EQ(test::run_command("qpdf" + password + " --check " + file.string() + " >/dev/null 2>&1").status, 0);
    }
    if (!c.password) {
      EXPECT_TRUE(seen_by_poppler(saved[true], dir) == seen_by_poppler(saved[false], dir));
    }
  }
}

// A file whose pages take their resources and their box from the page tree,
// where two pages share one content stream and the last has an annotation.
std::vector<uint8_t> shared_tree_pdf() {
  const std::string shared = "BT /F1 18 Tf 20 100 Td (Shared words) Tj ET";
  const std::string third = "BT /F1 18 Tf 20 60 Td (Third page) Tj ET";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 3 /Resources << /Font << /F1 5 0 R >> >> /MediaBox [0 0 300 200] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 8 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(shared.size()) + " >>\nstream\n" + shared + "\nendstream",
      "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Annots [10 0 R] >>",
      "<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>",
      "<< /Length " + std::to_string(third.size()) + " >>\nstream\n" + third + "\nendstream",
      "<< /Type /Annot /Subtype /Square /Rect [10 10 60 40] /C [1 0 0] /P 7 0 R >>",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t at : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The objects of the document's last update (PDFium's, appended to the rest).
std::map<ObjectId, Object> last_update_objects(const Document& d) {
  const std::vector<uint8_t> all = d.pdf.source().join();
  const std::span<const uint8_t> last = *d.pdf.source().pieces().back();
  const std::span<const uint8_t> before(all.data(), all.size() - last.size());
  auto prev = model::read_startxref(before);
  if (!prev) return {};
  auto read = model::read_appended_objects(last, before.size(), *prev);
  return read ? std::move(read->objects) : std::map<ObjectId, Object>{};
}

// Regenerating a page's content loads the whole document into PDFium, whose
// update then writes it all again: a step keeps only what the edited page
// reaches, and the document is what PDFium made of it, page tree, shared
// streams and inherited resources included.
TEST_F(ModelAfterPdfiumStep, AContentEditKeepsOfPdfiumsUpdateWhatItsPageReaches) {
  test::TempDir dir;
  const auto qpdf_sound = [](const std::filesystem::path& path) {
    return test::run_process({"qpdf", "--check", path.string()}, {}, {.quiet_stderr = true}).status == 0;
  };
  const auto table = dir / "table.pdf";
  test::run_command("qpdf --object-streams=disable " + test::real_fixture("pdflatex-4-pages.pdf").string() + " " +
                    table.string());
  // A row for each way a page stands in its file: every page of the shared
  // tree (the first and the second share one content stream, the last has
  // an annotation), and one page of each cross-reference form and of a long
  // file, the last page there. A page is given from the end as -1.
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<int> pages;
  };
  const std::vector<Row> rows = {
      {"shared page tree", shared_tree_pdf(), {0, 1, -1}},
      {"cross-reference stream", test::read_file(test::real_fixture("pdflatex-4-pages.pdf")), {1}},
      {"cross-reference table", test::read_file(table), {-1}},
      {"134 pages", test::read_file(test::real_fixture("reportlab-userguide.pdf")), {-1}},
  };
  auto red = pdfium_color_from_text("#ff0000");
  ASSERT_TRUE(red);
  for (const auto& [name, bytes, row_pages] : rows) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    auto opened = open_document(ctx, bytes, "/t/doc.pdf", "doc.pdf", std::nullopt);
    ASSERT_TRUE(opened);
    const uint32_t id = opened->id;
    Document& d = ctx.documents.at(id);
    const uint32_t count = d.page_count();
    std::vector<uint32_t> edited;
    for (int page : row_pages) edited.push_back(page < 0 ? uint32_t(int(count) + page) : uint32_t(page));
    // The pages drawn: the first ones and the last edited past them.
    const uint32_t also = edited.back();
    const auto page_of_line = [&](size_t line) { return line < kPagesSeen ? uint32_t(line) : also; };
    std::vector<SeenByPoppler> states;
    const auto file = dir / "doc.pdf";
    const auto seen_now = [&]() {
      test::write_file(file, d.pdf.source().join());
      return seen_by_poppler(file, dir, std::nullopt, also);
    };
    states.push_back(seen_now());
    ASSERT_TRUE(load_document_page(d, 0));  // what is known of the pages' work is read
    ASSERT_TRUE(d.content->page_work);
    for (uint32_t page : edited) {
      ASSERT_LT(page, count);
      SCOPED_TRACE("page " + std::to_string(page));
      // What PDFium holds right after the edit, saved whole.
      std::vector<uint8_t> reference;
      auto stepped = commit_pdfium_edit(ctx, id, "add_text", [&](Document& doc) -> Status {
        note_content_regenerated(doc, page);
        if (auto drawn = insert_text_objects(doc, page, std::nullopt, "Narrowed update", FontFamily::sans, 14, *red,
                                             Matrix{1, 0, 0, 1, 30, 30});
            !drawn) {
          return drawn;
        }
        auto whole = save_pdfium_bytes(doc);
        if (!whole) return std::unexpected(whole.error());
        reference = std::move(*whole);
        return {};
      });
      ASSERT_TRUE(stepped) << stepped.error().message;
      // Every page stays where it was: what is known of their work stands.
      EXPECT_TRUE(d.content->page_work);
      const auto reference_file = dir / "reference.pdf";
      test::write_file(reference_file, reference);
      auto reference_model = model::read_pdf(reference, std::nullopt);
      ASSERT_TRUE(reference_model);

      // The step's update holds no other page.
      const std::map<ObjectId, Object> update = last_update_objects(d);
      ASSERT_FALSE(update.empty()) << "the update does not read";
      const std::vector<ObjectId> pages = model::page_ids(*reference_model);
      ASSERT_EQ(pages.size(), count);
      for (uint32_t other = 0; other < count; ++other) {
        if (other != page) {
          EXPECT_FALSE(update.contains(pages[other])) << "page " << other << " is in the update";
        }
      }
      EXPECT_TRUE(update.contains(pages[page]));

      // And the document is PDFium's edit: to qpdf; to poppler, the edited
      // page as PDFium's save draws it and every other page as before (that
      // save writes every number again in its own precision, a page edge of
      // 841.8898 as 841.88977, which moves a few pixels); the text as in
      // that save.
      states.push_back(seen_now());
      EXPECT_TRUE(qpdf_sound(file));
      const SeenByPoppler expected = seen_by_poppler(reference_file, dir, std::nullopt, also);
      EXPECT_EQ(states.back().text, expected.text);
      const std::vector<std::string> now = lines(states.back().pages);
      const std::vector<std::string> before = lines(states[states.size() - 2].pages);
      const std::vector<std::string> saved = lines(expected.pages);
      ASSERT_EQ(now.size(), std::min<size_t>(count, kPagesSeen) + (also >= kPagesSeen ? 1 : 0));
      ASSERT_EQ(saved.size(), now.size());
      for (size_t i = 0; i < now.size(); ++i) {
        if (page_of_line(i) == page) {
          EXPECT_EQ(now[i], saved[i]) << "the edited page";
          EXPECT_NE(now[i], before[i]) << "the edited page";
        } else {
          EXPECT_EQ(now[i], before[i]) << "page " << page_of_line(i);
        }
      }
    }
    // The commands that regenerate a page's content narrow their steps too.
    Area area{10, 10, 40, 20};
    ASSERT_TRUE(whiteout_area(ctx, id, 0, area, std::nullopt));
    ASSERT_TRUE(delete_page_object(ctx, id, count - 1, 0));
    const std::vector<ObjectId> pages = model::page_ids(*model::read_pdf(d.pdf.source().join(), std::nullopt));
    const std::map<ObjectId, Object> update = last_update_objects(d);
    for (uint32_t other = 0; other + 1 < count; ++other) EXPECT_FALSE(update.contains(pages[other]));
    // The model the deletion read to look for content PDFium would drop was
    // kept and brought over PDFium's update: an object-model edit next reads
    // no file, and starts from the content as it is.
    ASSERT_EQ(model_road(d), ModelRoad::kept) << "no model was kept";
    auto whole = model::read_pdf(d.pdf.source().join(), std::nullopt);
    ASSERT_TRUE(whole);
    auto kept_model = content_model(ctx, id, "PDF_PARSE_FAILED");
    ASSERT_TRUE(kept_model);
    GraphComparison same_content(**kept_model, *whole);
    EXPECT_EQ(same_content.run(), "");
    states.push_back(seen_now());
    EXPECT_TRUE(qpdf_sound(file));
    // Each step undone and redone brings its content back.
    for (size_t i = states.size() - 1; i-- > 0;) {
      ASSERT_TRUE(apply_history_step(ctx, id, false).value());
      if (i == states.size() - 2) {
        ASSERT_TRUE(apply_history_step(ctx, id, false).value());  // whiteout, then delete
      }
      EXPECT_TRUE(seen_now() == states[i]) << "undone to state " << i;
    }
    close_document(ctx, id);
  }
}

std::string step_file_name(const ::testing::TestParamInfo<StepFile>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, ModelAfterPdfiumStepFile,
                         ::testing::Values(StepFile{"xref_stream"}, StepFile{"xref_table"},
                                           StepFile{"form_in_object_streams"}, StepFile{"form_xref_table"},
                                           StepFile{"packed_by_our_save"}),
                         step_file_name);

// PDFium writes an encrypted document's updates encrypted.
constexpr const char* kEncrypted = "encrypted";
// Cross-reference entries one byte short make PDFium rebuild the table; its
// next update then lists every object, those before it too, with no /Prev.
// Once our writer has written the file whole, its updates read again.
constexpr const char* kRepaired = "repaired by PDFium";

// Every file made by other software, with its password where it has one.
INSTANTIATE_TEST_SUITE_P(
    RealFiles, ModelAfterPdfiumStepFile,
    ::testing::Values(StepFile{"002-trivial-libre-office-writer.pdf"}, StepFile{"040_annotation.pdf"},
                      StepFile{"Fpdf_FileAnnotations.pdf"}, StepFile{"Fpdf_SetProtection.pdf", "123", kEncrypted, 2},
                      StepFile{"annotated_pdf.pdf"}, StepFile{"cmyk-image.pdf"}, StepFile{"crazyones-pdfa.pdf"},
                      StepFile{"form_english.pdf"}, StepFile{"grayscale-image.pdf", {}, kRepaired, 1},
                      StepFile{"imagemagick-ASCII85Decode.pdf"}, StepFile{"imagemagick-CCITTFaxDecode.pdf"},
                      StepFile{"imagemagick-images.pdf"}, StepFile{"imagemagick-lzw.pdf"},
                      StepFile{"libre-office-link.pdf"}, StepFile{"libreoffice-form.pdf"},
                      StepFile{"libreoffice-writer-password.pdf", "openpassword", kEncrypted, 2},
                      StepFile{"minimal-document.pdf"}, StepFile{"pdflatex-4-pages.pdf"},
                      StepFile{"pdflatex-forms.pdf"}, StepFile{"pdflatex-image.pdf"},
                      StepFile{"pdflatex-outline.pdf"}, StepFile{"reportlab-userguide.pdf"},
                      StepFile{"with-attachment.pdf"}),
    step_file_name);

}  // namespace
}  // namespace qv
