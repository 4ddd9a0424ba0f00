// Hidden data: the report of every kind, removing the chosen kinds, the
// name-tree and action walkers, and optional content.

#include <gtest/gtest.h>

#include "base/json.h"
#include "pdf/redact/hidden_data.h"
#include "pdf/redact/optional_content.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

using model::Object;

// Builds small PDFs in memory and runs the sanitizer and its helper functions on them. A
// sanitize_document call whose last argument is true serves as a report, and this helper runs it
// on a model it then drops. Calls with false are followed by a look at what is left in the same
// model. The other tests call the name-tree, script-action and optional-content helpers directly,
// so a wrong total can be traced to the walker behind it. The fixtures refer to objects by literal
// number, so the order of the add calls is part of each test.
HiddenInfo report(const RedactDoc& doc) {
  model::ObjectModel m = doc.model();
  return sanitize_document(m, SanitizeOptions{}, true);
}

// A document with some of everything: Info, XMP, an embedded file, a
// JavaScript name tree and actions, annotations with authors, a hidden layer.
RedactDoc everything() {
  // The numbers at the ends of the lines are the ones the strings below refer to, the first added
  // object being 4. A new object belongs at the end, or each later reference and asserted id has
  // to move with it.
  RedactDoc doc;
  doc.add("<< /Title (t) /Author (someone) >>");                                                    // 4
  doc.add("<< /Type /Metadata /Subtype /XML /Length 5 >>\nstream\n<x/>\n\nendstream");              // 5
  doc.add("<< /Type /EmbeddedFile /Length 6 >>\nstream\nhidden\nendstream");                        // 6
  doc.add("<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>");                                   // 7
  doc.add("<< /S /JavaScript /JS (app.alert(1)) >>");                                               // 8
  doc.add("<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS 7 0 R /T (me) >>");       // 9
  doc.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A 8 0 R /T (me) /M (D:2020) >>");      // 10
  doc.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://x) >> >>");  // 11
  doc.add("<< /Type /OCG /Name (A) >>");                                                            // 12
  doc.add("<< /Type /OCG /Name (B) >>");                                                            // 13
  doc.add("<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /T (field) /M (D:2020) >>");          // 14
  // Object 8 is used by the name tree and /OpenAction here, and again by the link and the page's
  // /AA. Scripts are counted by place of use, so this one object gives four.
  doc.catalog_extra =
      " /Metadata 5 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> /JavaScript << /Names [(js) 8 0 R] >> >>"
      " /OpenAction 8 0 R /OCProperties << /OCGs [12 0 R 13 0 R] /D << /OFF [13 0 R] >> >>";
  doc.trailer_extra = " /Info 4 0 R";
  // The first rectangle sits in a section tied to group 13, which /OFF lists; the second is
  // outside any section. Their coordinates differ so that a text search can tell which one
  // survived.
  doc.add_page("/OC /L1 BDC 0 0 1 rg 10 10 50 50 re f EMC 0 1 0 rg 100 100 50 50 re f", "/Properties << /L1 13 0 R >>",
               " /Annots [9 0 R 10 0 R 11 0 R 14 0 R] /AA << /O 8 0 R >>");
  return doc;
}

TEST(SanitizeDocument, ReportCountsEveryKind) {
  HiddenInfo info = report(everything());
  EXPECT_TRUE(info.metadata);
  EXPECT_EQ(info.attachments, 2u);  // the name tree entry and the annotation
  EXPECT_EQ(info.scripts, 4u);      // the name tree, /OpenAction, the link's /A, the page's /AA
  // The attachment, the JavaScript link and the widget's /M; a widget's /T
  // is its field's name and does not count.
  EXPECT_EQ(info.annotation_authors, 3u);
  EXPECT_EQ(info.hidden_layers, 1u);
  // The comparison is on the dumped text, so the order of the keys and their spelling are checked
  // along with the values.
  EXPECT_EQ(dump_json(hidden_info_json(info)),
            R"({"metadata":true,"attachments":2,"scripts":4,"annotationAuthors":3,"hiddenLayers":1})");

  RedactDoc plain;
  plain.add_page("0 0 1 rg 10 10 50 50 re f");
  EXPECT_EQ(report(plain), HiddenInfo{});
  RedactDoc empty_info;
  // An /Info dictionary that exists but holds nothing does not count as metadata.
  empty_info.add("<< >>");
  empty_info.trailer_extra = " /Info 4 0 R";
  empty_info.add_page("");
  EXPECT_FALSE(report(empty_info).metadata);
}

TEST(SanitizeDocument, RemovesEachChosenKindAndPrunes) {
  model::ObjectModel m = everything().model();
  // The flags are positional. The third alone chooses scripts further down, and the second and
  // fourth together choose attachments and annotation authors in the last test.
  SanitizeOptions all{true, true, true, true, true};
  HiddenInfo removed = sanitize_document(m, all, false);
  EXPECT_TRUE(removed.metadata);
  EXPECT_EQ(removed.attachments, 2u);
  EXPECT_EQ(removed.scripts, 4u);
  EXPECT_EQ(removed.annotation_authors, 2u);  // the attachment left the page before authors were counted
  EXPECT_EQ(removed.hidden_layers, 1u);
  EXPECT_FALSE(m.trailer.has("Info"));
  // These go because nothing reaches them any more: 8 once its four uses are removed, 6 because
  // only 7 pointed to it, and 12, although it is a visible layer, because only /OCProperties named
  // it.
  for (uint32_t gone : {4u, 5u, 6u, 7u, 8u, 9u, 12u}) EXPECT_FALSE(m.get({gone, 0})) << gone;
  EXPECT_TRUE(m.get({11, 0}));
  EXPECT_TRUE(m.get({11, 0})->as_dict()->get("A"));  // a web link keeps its action
  EXPECT_FALSE(m.get({10, 0})->as_dict()->has("A"));
  EXPECT_FALSE(m.get({10, 0})->as_dict()->has("T"));
  EXPECT_TRUE(m.get({14, 0})->as_dict()->has("T"));  // the field keeps its name
  EXPECT_FALSE(m.get({14, 0})->as_dict()->has("M"));
  const model::Dictionary* catalog = document_catalog(m);
  EXPECT_FALSE(catalog->has("OCProperties"));
  EXPECT_FALSE(catalog->has("OpenAction"));
  EXPECT_FALSE(catalog->get("Names")->as_dict()->has("EmbeddedFiles"));
  const model::ObjectId page = model::page_ids(m).at(0);
  EXPECT_FALSE(m.get(page)->as_dict()->has("AA"));
  std::string content = page_content_text(m, page);
  // This text is not part of "100 100 50 50 re", since a 0 follows each "10" there, so the search
  // cannot hit the visible rectangle by mistake.
  EXPECT_EQ(content.find("10 10 50 50 re"), std::string::npos) << content;
  EXPECT_NE(content.find("100 100 50 50 re"), std::string::npos) << content;

  // Only the chosen kind goes.
  model::ObjectModel only = everything().model();
  // The result covers only the chosen kinds: metadata comes back false although /Info is still in
  // the trailer.
  HiddenInfo scripts = sanitize_document(only, SanitizeOptions{false, false, true, false, false}, false);
  EXPECT_EQ(scripts.scripts, 4u);
  EXPECT_FALSE(scripts.metadata);
  EXPECT_TRUE(only.trailer.has("Info"));
  EXPECT_TRUE(only.get({6, 0}));
}

TEST(NameTrees, OddLengthsAndDepth) {
  model::ObjectModel m;
  // Names holds key and value pairs, so three items make one entry and the lone "b" is dropped.
  Object odd(model::Dictionary{
      {"Names", Object(model::Array{{Object::string("a"), Object::integer(1), Object::string("b")}})}});
  EXPECT_EQ(count_name_tree_entries(m, odd, 0), 1u);
  // A chain of 40 nodes, each with one entry: only the root and 32 levels below count.
  Object node(model::Dictionary{{"Names", Object(model::Array{{Object::string("x"), Object::integer(1)}})}});
  // The chain grows from the leaf outwards, so after the loop node is the root, which is counted
  // at depth 0. Depths 0 to 32 then give 33 entries.
  for (int i = 0; i < 40; ++i) {
    Object parent(model::Dictionary{{"Names", Object(model::Array{{Object::string("x"), Object::integer(1)}})},
                                    {"Kids", Object(model::Array{{node}})}});
    node = parent;
  }
  EXPECT_EQ(count_name_tree_entries(m, node, 0), 33u);
  // A cycle through references ends at the depth limit.
  model::ObjectModel cyclic;
  // Object 1 is its own kid. Its single entry is counted again at each depth, so the total is one
  // of visits, not of distinct entries.
  cyclic.set_object(
      {1, 0}, Object(model::Dictionary{{"Kids", Object(model::Array{{Object::reference(1)}})},
                                       {"Names", Object(model::Array{{Object::string("x"), Object::integer(1)}})}}));
  EXPECT_EQ(count_name_tree_entries(cyclic, Object::reference(1), 0), 33u);
}

TEST(ScriptActions, WhatCounts) {
  model::ObjectModel m;
  Object js(model::Dictionary{{"S", Object::name("JavaScript")}});
  Object launch(model::Dictionary{{"S", Object::name("Launch")}});
  Object uri(model::Dictionary{{"S", Object::name("URI")}});
  Object list(model::Array{{js}});
  EXPECT_TRUE(is_script_action(m, js));
  EXPECT_TRUE(is_script_action(m, launch));
  EXPECT_FALSE(is_script_action(m, uri));
  EXPECT_FALSE(is_script_action(m, list));  // an array of actions is not one
  model::Dictionary d{{"A", js}, {"OpenAction", uri}, {"Next", launch}};
  // The cursor carries the position from one call to the next and has to start at 0. The first
  // call stops at A, the second passes over OpenAction because a URI action is no script, and the
  // third finds nothing left.
  size_t cursor = 0;
  EXPECT_EQ(*first_script_action_key(cursor, d, m), "A");
  EXPECT_EQ(*first_script_action_key(cursor, d, m), "Next");
  EXPECT_FALSE(first_script_action_key(cursor, d, m));
}

// A catalog with groups A (4) and B (5) and the given default configuration.
RedactDoc layered(const std::string& d) {
  RedactDoc doc;
  doc.add("<< /Type /OCG /Name (A) >>");
  doc.add("<< /Type /OCG /Name (B) >>");
  // An empty d leaves /OCProperties without any /D, which one of the cases below relies on.
  doc.catalog_extra = " /OCProperties << /OCGs [4 0 R 5 0 R] " + d + " >>";
  doc.add_page("");
  return doc;
}

TEST(OptionalContent, HiddenGroups) {
  struct Case {
    const char* d;
    std::set<model::ObjectId> hidden;
  };
  // With /BaseState /OFF both groups start hidden and /ON takes 4 back out, leaving 5. Group 9 is
  // not in /OCGs, so switching it off hides nothing, and listing 4 twice still gives one member.
  const Case cases[] = {
      {"/D << /BaseState /OFF /ON [4 0 R] >>", {{5, 0}}},
      {"/D << /OFF [5 0 R] >>", {{5, 0}}},
      {"/D << /OFF [9 0 R] >>", {}},
      {"", {}},
      {"/D << /BaseState /Unchanged /OFF [4 0 R 4 0 R] >>", {{4, 0}}},
  };
  for (const Case& c : cases) {
    model::ObjectModel m = layered(c.d).model();
    EXPECT_EQ(hidden_group_set(m), c.hidden) << c.d;
  }
}

TEST(OptionalContent, MembershipPolicies) {
  model::ObjectModel m;
  const std::set<model::ObjectId> hidden = {{5, 0}};
  // A null p leaves /P out altogether, which is how the default policy gets tested.
  auto ocmd = [](const char* p, Object ocgs) {
    model::Dictionary d{{"Type", Object::name("OCMD")}, {"OCGs", std::move(ocgs)}};
    if (p) d.set("P", Object::name(p));
    return Object(std::move(d));
  };
  Object both(model::Array{{Object::reference(4), Object::reference(5)}});
  // Group 4 is on and 5 is off. AllOn fails because of 5 and AllOff because of 4, so both hide the
  // content; AnyOn and AnyOff are each met by one group. Without /P the answer is the same as for
  // AnyOn.
  EXPECT_TRUE(is_hidden_by_optional_content(m, ocmd("AllOn", both), hidden));
  EXPECT_FALSE(is_hidden_by_optional_content(m, ocmd("AnyOn", both), hidden));
  EXPECT_FALSE(is_hidden_by_optional_content(m, ocmd(nullptr, both), hidden));
  EXPECT_FALSE(is_hidden_by_optional_content(m, ocmd("AnyOff", both), hidden));
  EXPECT_TRUE(is_hidden_by_optional_content(m, ocmd("AllOff", both), hidden));
  EXPECT_TRUE(is_hidden_by_optional_content(m, ocmd(nullptr, Object::reference(5)), hidden));
  // A membership dictionary without groups hides nothing.
  EXPECT_FALSE(is_hidden_by_optional_content(m, Object(model::Dictionary{{"Type", Object::name("OCMD")}}), hidden));
  EXPECT_TRUE(is_hidden_by_optional_content(m, Object::reference(5), hidden));
  EXPECT_FALSE(is_hidden_by_optional_content(m, Object::reference(4), hidden));
}

TEST(OptionalContent, FilteringSections) {
  model::ObjectModel m = layered("/D << /OFF [5 0 R] >>").model();
  const auto hidden = hidden_group_set(m);
  model::Dictionary resources{
      {"Properties", Object(model::Dictionary{{"Off", Object::reference(5)}, {"On", Object::reference(4)}})}};
  auto run = [&](const std::string& text) -> std::string {
    auto parsed = model::parse_content(text);
    EXPECT_TRUE(parsed);
    auto out = filter_hidden_content(m, parsed->operations, resources, hidden);
    // No result means there was nothing to remove. It gets its own word because an empty string is
    // also a valid outcome, when all operations are removed.
    if (!out) return "unchanged";
    auto bytes = model::encode_content(model::Content{*out});
    return std::string(bytes.begin(), bytes.end());
  };
  // The visible section goes with the hidden one around it. The first EMC closes only the inner
  // section, so removal has to count nesting and continue to the second EMC; otherwise a stray EMC
  // would stay.
  EXPECT_EQ(run("/OC /Off BDC 1 0 0 rg /OC /On BDC 0 0 5 5 re f EMC EMC 9 9 m"), "9 9 m\n");
  // A name that /Properties does not hold cannot be tied to a hidden group, so its content stays.
  EXPECT_EQ(run("/OC /Unknown BDC 0 0 5 5 re f EMC"), "unchanged");
  EXPECT_EQ(run("EMC 1 1 m"), "unchanged");
  // The hidden section's BDC and its own EMC go together, which keeps the outer pair balanced.
  EXPECT_EQ(run("/OC /On BDC /OC /Off BDC 1 1 m EMC 2 2 m EMC"), "/OC /On BDC\n2 2 m\nEMC\n");
  EXPECT_EQ(run("/OC /Off BDC 1 1 m"), "");  // never closed: runs to the end
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// These annotations have no object number of their own, so they have to be edited inside the
// /Annots array rather than looked up by id. The second has both /T and /NM but counts once.
TEST(SanitizeDocument, AnnotationsWrittenDirectlyIntoThePage) {
  RedactDoc doc;
  doc.add_page("", "",
               " /Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] /FS << /F (a.txt) >> >>"
               " << /Type /Annot /Subtype /Ink /Rect [0 0 9 9] /T (Lucas) /NM (id-1) >>]");
  HiddenInfo info = report(doc);
  EXPECT_EQ(info.attachments, 1u);
  EXPECT_EQ(info.annotation_authors, 1u);
  model::ObjectModel m = doc.model();
  HiddenInfo removed = sanitize_document(m, SanitizeOptions{false, true, false, true, false}, false);
  EXPECT_EQ(removed.attachments, 1u);
  EXPECT_EQ(removed.annotation_authors, 1u);
  const model::Array* annots = m.get(model::page_ids(m)[0])->as_dict()->get("Annots")->as_array();
  // The attachment is taken out of the array, so the ink annotation moves to index 0. The size has
  // to hold before that item is read.
  ASSERT_EQ(annots->items.size(), 1u);
  EXPECT_FALSE(annots->items[0].as_dict()->has("T"));
  EXPECT_FALSE(annots->items[0].as_dict()->has("NM"));
  EXPECT_TRUE(annots->items[0].as_dict()->has("Rect"));
}

}  // namespace
}  // namespace qv::test
