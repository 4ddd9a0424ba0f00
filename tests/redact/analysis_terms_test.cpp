// The analysis looks for every marked term in one walk of the document's
// own text (outline, information, XMP, names, labels, layers, links,
// structure, fields) and gives each page the places of its own terms only:
// many terms, each in another place, on pages of their own.

#include <string>
#include <vector>

#include "pdf/redact/document_text.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace speed {

// One document whose own text holds a distinct term in each place:
//   outline "alpha@example.org", information "bravo.example.com",
//   XMP "charlie@example.net", a destination "delta-dest" (name tree) and
//   "lima-dest" (old dictionary), an attachment "echo-file.txt", a
//   JavaScript name "foxtrot-js", a page label "golf-", a layer "hotel",
//   a link "https://india.example.com/page", a structure element's
//   alternative text "juliet", a field value "kilo"; and `pages` pages
//   that draw a line each.
std::vector<uint8_t> places_document(int pages) {
  RedactDoc doc;
  doc.add("<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>");                                  // 4
  doc.add("<< /Title (Write to alpha@example.org) /Parent 4 0 R >>");                                   // 5
  doc.add("<< /Title (See bravo.example.com) >>");                                                      // 6
  doc.add_stream("<x:xmpmeta><dc:creator>charlie@example.net</dc:creator></x:xmpmeta>",
                 " /Type /Metadata /Subtype /XML");                                                     // 7
  doc.add("<< /Type /Filespec /F (echo-file.txt) >>");                                                  // 8
  doc.add("<< /S /JavaScript /JS (app.alert\\(1\\)) >>");                                               // 9
  doc.add("<< /Type /OCG /Name (hotel layer) >>");                                                      // 10
  doc.add("<< /Type /StructTreeRoot /K 12 0 R >>");                                                     // 11
  doc.add("<< /Type /StructElem /S /Figure /P 11 0 R /Alt (juliet on a bench) >>");                     // 12
  doc.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V (kilo value) /Rect [72 100 200 120] >>");  // 13
  doc.add("<< /Type /Annot /Subtype /Link /Rect [72 400 200 420] "
          "/A << /S /URI /URI (https://india.example.com/page) >> >>");                                 // 14
  doc.catalog_extra =
      " /Outlines 4 0 R /Metadata 7 0 R /OCProperties << /OCGs [10 0 R] /D << /Order [10 0 R] >> >>"
      " /Names << /Dests << /Names [(sec.delta-dest) [16 0 R /Fit]] >> /EmbeddedFiles << /Names [(file) 8 0 R] >>"
      " /JavaScript << /Names [(foxtrot-js) 9 0 R] >> >> /Dests << /lima-dest [16 0 R /Fit] >>"
      " /PageLabels << /Nums [0 << /S /D /P (golf-) >>] >> /StructTreeRoot 11 0 R /AcroForm << /Fields [13 0 R] >>";
  doc.trailer_extra = " /Info 6 0 R";
  for (int p = 0; p < pages; ++p) {
    const std::string annots = p == 0 ? " /Annots [13 0 R 14 0 R]" : "";
    EXPECT_EQ(doc.add_page(helvetica_line(72, 700, 12, "Page " + std::to_string(p)), "", annots), 16 + 2 * p);
  }
  return doc.build();
}

// Every term found in one call is found where a call for it alone finds
// it; an empty term and a term held nowhere find nothing, and case is
// folded.
TEST(AnalysisTerms, EachTermGetsItsOwnPlacesFromOneWalk) {
  auto model = model::load_object_model(places_document(1), std::nullopt);
  ASSERT_TRUE(model.has_value()) << model.error().message;
  struct Case {
    std::string term;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"alpha@example.org", {"outline"}},
      {"BRAVO.Example.COM", {"info"}},
      {"charlie@example.net", {"xmp"}},
      {"delta-dest", {"destinations"}},
      {"lima-dest", {"destinations"}},
      {"echo-file", {"attachments"}},
      {"foxtrot-js", {"scripts"}},  // a key of the scripts' name tree
      {"golf-", {"pageLabels"}},
      {"hotel", {"layers"}},
      {"https://india.example.com", {"links"}},
      {"juliet", {"structure"}},
      {"kilo", {"forms"}},
      {"nowhere at all", {}},
      // Four places at once.
      {"example.", {"outline", "info", "xmp", "links"}},
      {"alpha@example.org", {"outline"}},  // the same term twice
  };
  std::vector<std::string> terms;
  for (const Case& c : cases) terms.push_back(c.term);
  const std::vector<DocumentTextPlaces> all = find_document_text(*model, terms);
  ASSERT_EQ(all.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].term);
    EXPECT_EQ(all[k].reasons(), cases[k].reasons);
    const std::string alone[1] = {cases[k].term};
    const std::vector<DocumentTextPlaces> one = find_document_text(*model, alone);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].reasons(), cases[k].reasons);
    EXPECT_TRUE(all[k].places == one[0].places);
    EXPECT_EQ(all[k].places.empty(), cases[k].reasons.empty());
  }
  EXPECT_TRUE(find_document_text(*model, std::vector<std::string>()).empty());
}

// Terms that overlap, nest and share beginnings and ends, looked for
// together in one outline title: each is found exactly where it occurs.
TEST(AnalysisTerms, OverlappingTermsInOneString) {
  struct Case {
    std::string title;  // bytes of the outline title (one character a byte)
    std::vector<std::pair<std::string, bool>> terms;
  };
  const std::vector<Case> cases = {
      {"ushers",
       {{"he", true}, {"she", true}, {"hers", true}, {"his", false}, {"us", true}, {"ushers", true}, {"sh", true},
        {"rs ", false}, {"x", false}}},
      {"aaab", {{"aab", true}, {"ab", true}, {"aaa", true}, {"aaaa", false}, {"b", true}, {"ba", false}}},
      {"abcabd", {{"abd", true}, {"bca", true}, {"abcabd", true}, {"abcabc", false}, {"cab", true}, {"dab", false}}},
      // Full case folding: the sharp s reads as "ss".
      {"Stra\xDF" "e", {{"STRASSE", true}, {"trass", true}, {"\xC3\x9F" "e", true}, {"strase", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RedactDoc doc;
    doc.add("<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>");  // 4
    doc.add("<< /Title (" + c.title + ") /Parent 4 0 R >>");             // 5
    doc.catalog_extra = " /Outlines 4 0 R";
    doc.add_page(helvetica_line(72, 700, 12, "Text"));
    const model::ObjectModel model = doc.model();
    std::vector<std::string> terms;
    for (const auto& [term, held] : c.terms) terms.push_back(term);
    const std::vector<DocumentTextPlaces> found = find_document_text(model, terms);
    ASSERT_EQ(found.size(), terms.size());
    for (size_t k = 0; k < terms.size(); ++k) {
      EXPECT_EQ(found[k].outline, c.terms[k].second) << terms[k];
      EXPECT_EQ(found[k].any(), c.terms[k].second) << terms[k];
    }
  }
}

// The same automaton says what a cut takes out: every occurrence of every
// term, overlapping and nested ones together, a folded match taking the
// whole characters it came from.
TEST(AnalysisTerms, OverlappingTermsAreCutTogether) {
  struct Case {
    std::u32string chars;
    std::vector<std::string> terms;
    std::optional<std::u32string> kept;
  };
  const std::vector<Case> cases = {
      {U"ushers", {"she", "hers"}, U"u"},
      {U"ushers", {"he"}, U"usrs"},
      {U"aaab", {"aa"}, U"b"},
      {U"abcabd", {"cab", "bd"}, U"ab"},
      {U"Stra\u00DFe", {"SS"}, U"Strae"},
      {U"Stra\u00DFe", {"as"}, U"Stre"},
      {U"Mail A@B.org and a@b.ORG", {"a@b.org"}, U"Mail  and "},
      {U"ushers", {"x", ""}, std::nullopt},
      {U"ushers", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terms.empty() ? std::string() : c.terms[0]);
    EXPECT_EQ(cut_terms(c.chars, c.terms), c.kept);
  }
}

// A string is read as the text string it is (PDFDocEncoding without a
// mark: 80 a bullet, A0 the euro sign, 18 a breve) and written back in its
// own encoding; what that cannot hold any more goes as UTF-16BE.
TEST(AnalysisTerms, StringsAreCutAsTextStrings) {
  struct Case {
    std::string bytes;
    std::vector<std::string> terms;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"\x80 secret", {"\xE2\x80\xA2"}, " secret"},
      {"5\xA0 fee", {"\xE2\x82\xAC"}, "5 fee"},
      {"a\x18" "b", {"\xCB\x98"}, "ab"},
      {"Caf\xE9 \x80 x", {"x"}, "Caf\xE9 \x80 "},
      {"\xEF\xBB\xBF" "A\xE2\x82\xAC" "B", {"\xE2\x82\xAC"}, "\xEF\xBB\xBF" "AB"},
      {std::string("\xFF\xFE\x41\x00\x42\x00", 6), {"b"}, std::string("\xFE\xFF\x00\x41", 4)},
      {"plain", {"x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    model::String s{c.bytes};
    const bool cut = cut_terms_from_string(s, c.terms);
    EXPECT_EQ(cut, c.kept.has_value());
    if (c.kept) {
      EXPECT_EQ(s.bytes, *c.kept);
    }
  }
}

class AnalysisTermsCommand : public RedactCommandTest {};

// Marks carrying many terms on several pages: each page is named with the
// places of the terms marked on it, not those of other pages' terms.
TEST_F(AnalysisTermsCommand, EachPageNamesThePlacesOfItsOwnTerms) {
  const uint32_t id = open_bytes(places_document(6));
  auto mark = [](uint32_t page, const char* text) {
    Json m = {{"page", page}, {"rects", {{300, 300, 20, 20}}}};
    if (text) m["text"] = text;
    return m;
  };
  const Json marks = Json::array({
      mark(0, "alpha@example.org"),
      mark(0, "CHARLIE@Example.net"),
      mark(1, "https://india.example.com"),
      mark(1, "nowhere-term"),
      mark(2, "  juliet  "),
      mark(2, "hotel"),
      mark(3, "alpha@example.org"),
      mark(3, "foxtrot-js"),
      mark(4, "bravo.example.com"),
      mark(4, "delta-dest"),
      mark(4, "echo-file"),
      mark(4, "golf-"),
      mark(4, "kilo"),
      mark(4, "lima-dest"),
      mark(5, nullptr),
  });
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}}), Json::parse(R"([
    {"page":0,"reasons":["outline","xmp"],"places":[
      {"at":"object 5 /Title","reason":"outline","change":"cut"},
      {"at":"object 1 /Metadata","reason":"xmp","change":"removed"}]},
    {"page":1,"reasons":["links"],"places":[{"at":"object 14 /A","reason":"links","change":"removed"}]},
    {"page":2,"reasons":["layers","structure"],"places":[
      {"at":"object 12 /Alt","reason":"structure","change":"cut"},
      {"at":"object 10 /Name","reason":"layers","change":"cut"}]},
    {"page":3,"reasons":["outline","scripts"],"places":[
      {"at":"object 5 /Title","reason":"outline","change":"cut"},
      {"at":"object 1 /Names /JavaScript /Names [0]","reason":"scripts","change":"cut"}]},
    {"page":4,"reasons":["info","destinations","attachments","pageLabels","forms"],"places":[
      {"at":"object 6 /Title","reason":"info","change":"cut"},
      {"at":"object 1 /Names /Dests /Names [0]","reason":"destinations","change":"cut"},
      {"at":"object 1 /Names /EmbeddedFiles /Names [1]","reason":"attachments","change":"removed"},
      {"at":"object 1 /PageLabels /Nums [1] /P","reason":"pageLabels","change":"cut"},
      {"at":"object 13 /V","reason":"forms","change":"cut"},
      {"at":"catalog /Dests /lima-dest","reason":"destinations","change":"cut"}]}
  ])"));
}

}  // namespace speed
}  // namespace qv::test
