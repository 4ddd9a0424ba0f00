// Setting field values, resetting forms and flattening, first on object
// models and then through the router with their undo steps and restores.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "annotate/command_fixture.h"
#include "forms/form_fixture.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/flatten.h"
#include "pdf/forms/reset.h"
#include "pdf/forms/set_value.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

// Bodies: 1 a state stream, 2 the field (its own widget unless it has kids).
FormSpec one_field(const std::string& field, std::vector<std::string> more = {}, std::vector<int> on_page = {2}) {
  // Extra bodies are numbered from 3, in the order given. An empty on_page keeps the field in the
  // form but puts its widget on no page, which the tests use for a field that cannot be placed.
  FormSpec spec;
  spec.objects = {kState, "<< /Subtype /Widget /Rect [0 0 100 20] " + field + " >>"};
  for (auto& m : more) spec.objects.push_back(std::move(m));
  spec.pages = {on_page};
  spec.fields = std::vector<int>{2};
  return spec;
}

std::string value_of(const model::ObjectModel& m, int body, const char* key = "V") {
  const model::Object* v = dict_of(m, body_id(body)).get(key);
  if (!v) return "<none>";
  if (v->as_string()) return "(" + v->as_string()->bytes + ")";
  if (v->as_name()) return "/" + v->as_name()->bytes;
  if (v->as_array()) {
    std::string out = "[";
    for (const auto& item : v->as_array()->items) {
      if (item.as_string()) out += "(" + item.as_string()->bytes + ")";
      if (item.as_integer()) out += std::to_string(*item.as_integer());
    }
    return out + "]";
  }
  return "?";
}

// FieldInput has optional members, so {} means that neither a text, a list nor a tick was given.
// The tests below rely on what each kind of field makes of that.
Status set(model::ObjectModel& m, int body, FieldInput input) {
  return set_form_field_in_model(m, body_id(body), input);
}

TEST(FormSet, TextAndCombo) {
  // The text is cut to /MaxLen: seven letters with a limit of 5 leave abcde. An input without a
  // value stores an empty string and does not remove /V, and the appearance is built in this case
  // too.
  auto m = form_model(one_field("/FT /Tx /T (t) /MaxLen 5"));
  ASSERT_TRUE(set(m, 2, {.value = "abcdefg"}));
  EXPECT_EQ(value_of(m, 2), "(abcde)");
  ASSERT_TRUE(set(m, 2, {}));
  EXPECT_EQ(value_of(m, 2), "()");
  EXPECT_TRUE(model::get_dictionary(m, dict_of(m, body_id(2)), "AP"));

  // On a single line each line-break character becomes one space, so the pair \r\n leaves two
  // spaces and the lone \n one. With the multiline bit 4096 the break is kept.
  auto single = form_model(one_field("/FT /Tx /T (t)"));
  ASSERT_TRUE(set(single, 2, {.value = "one\r\ntwo\nthree"}));
  EXPECT_EQ(value_of(single, 2), "(one  two three)");
  auto multi = form_model(one_field("/FT /Tx /Ff 4096 /T (t)"));
  ASSERT_TRUE(set(multi, 2, {.value = "one\ntwo"}));
  EXPECT_EQ(value_of(multi, 2), "(one\ntwo)");
  // The limit counts characters, not UTF-8 bytes: the three letters take six bytes, and a limit of
  // 2 keeps two whole letters. They are stored as UTF-16 after the byte order mark FE FF. The
  // expected string gives its length, 8, because it has zero bytes inside, at which a plain
  // literal would end.
  auto unicode = form_model(one_field("/FT /Tx /T (t) /MaxLen 2"));
  ASSERT_TRUE(set(unicode, 2, {.value = "éèà"}));
  EXPECT_EQ(value_of(unicode, 2), std::string("(\xFE\xFF\x00\xE9\x00\xE8)", 8));

  // A combo takes the export value and refuses the label the user sees, so callers must send e1
  // and not Shown 1. An empty string is accepted although no option has it. The editable bit
  // 262144 added to the combo bit 131072 gives 393216, and then a text outside /Opt is accepted as
  // well.
  auto combo = form_model(one_field("/FT /Ch /Ff 131072 /T (c) /Opt [[(e1) (Shown 1)] [(e2) (Shown 2)]]"));
  ASSERT_TRUE(set(combo, 2, {.value = "e1"}));
  EXPECT_EQ(value_of(combo, 2), "(e1)");
  EXPECT_EQ(set(combo, 2, {.value = "Shown 1"}).error().code, "INVALID_FIELD_VALUE");
  ASSERT_TRUE(set(combo, 2, {.value = ""}));
  auto editable = form_model(one_field("/FT /Ch /Ff 393216 /T (c) /Opt [(e1)]"));
  ASSERT_TRUE(set(editable, 2, {.value = "anything"}));
  EXPECT_EQ(value_of(editable, 2), "(anything)");
}

// The objects of a model, handed out as a file's reader hands them to a
// model that reads as asked, counting the ones asked for.
class CountingSource final : public model::ObjectSource {
 public:
  explicit CountingSource(std::map<model::ObjectId, model::Object> objects) : objects_(std::move(objects)) {}
  // The id is recorded before the lookup, so a request for an object that does not exist counts
  // too. The pointer handed out stays valid as long as the source, because the map is not changed
  // after construction.
  const model::Object* find(model::ObjectId id) override {
    asked.insert(id);
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
  }
  // A lookup in memory has no read errors. An absent object is told by the null from find, not by
  // this.
  bool failed() const override { return false; }
  // The map is sorted by number and then generation, so the search from generation 0 lands on the
  // lowest generation of that number or on a later number, which means there is none. This
  // question is not counted in asked.
  std::optional<uint16_t> generation_of(uint32_t number) const override {
    auto it = objects_.lower_bound(model::ObjectId{number, 0});
    if (it == objects_.end() || it->first.number != number) return std::nullopt;
    return it->first.generation;
  }
  std::set<model::ObjectId> asked;

 private:
  std::map<model::ObjectId, model::Object> objects_;
};

// A value set on a form of hundreds of pages reads the page its field is
// on, not every page: a first fill of a large file stays quick.
TEST(FormSet, ReadsThePagesOfItsFieldNotEveryPage) {
  // The widget's /P names page 1, and that page lists it, so the field can be placed without a
  // walk through the other 299 pages.
  FormSpec spec = one_field("/FT /Tx /T (t) /P {page:1}", {}, {});
  spec.pages.assign(300, {});
  spec.pages[1] = {2};
  model::ObjectModel whole = form_model(spec);
  // The page ids are taken while the model still holds its objects, because the next step moves
  // those out into the source. Collecting them later through the new model would itself read the
  // pages and spoil the count.
  const std::vector<model::ObjectId> pages = model::page_ids(whole);
  ASSERT_EQ(pages.size(), 300u);
  auto source = std::make_shared<CountingSource>(std::move(whole.objects));
  // The new model starts with the trailer and the highest object number but with no objects of its
  // own, so whatever the edit reads has to go through the source.
  model::ObjectModel m;
  m.trailer = whole.trailer;
  m.max_number = whole.max_number;
  m.source = source;
  ASSERT_TRUE(set(m, 2, {.value = "filled"}));
  EXPECT_EQ(value_of(m, 2), "(filled)");
  EXPECT_TRUE(model::get_dictionary(m, dict_of(m, body_id(2)), "AP"));
  // asked is a set, so a page counts once however often it is read. The bound of 2 leaves room for
  // one page besides the field's own.
  size_t pages_read = 0;
  for (const auto& page : pages) pages_read += source->asked.count(page);
  EXPECT_LE(pages_read, 2u);
}

TEST(FormSet, ListBoxes) {
  const std::string opts = "/Opt [(A) (B) (C)]";
  // A single-choice list takes the first given value that is an option: x is skipped, C is stored
  // and A is ignored. /I holds its zero-based place in /Opt, here 2.
  auto single = form_model(one_field("/FT /Ch /T (l) " + opts));
  ASSERT_TRUE(set(single, 2, {.values = std::vector<std::string>{"x", "C", "A"}}));
  EXPECT_EQ(value_of(single, 2), "(C)");
  EXPECT_EQ(value_of(single, 2, "I"), "[2]");
  // With the multi-select bit 2097152, /V keeps the order of the input, C before A, while /I is
  // sorted, 0 before 2. A test that compares the two item by item would be wrong.
  auto multi = form_model(one_field("/FT /Ch /Ff 2097152 /T (l) " + opts));
  ASSERT_TRUE(set(multi, 2, {.values = std::vector<std::string>{"C", "A"}}));
  EXPECT_EQ(value_of(multi, 2), "[(C)(A)]");
  EXPECT_EQ(value_of(multi, 2, "I"), "[02]");
  // When no given value is an option, both /V and /I are removed, and the call still succeeds.
  // This differs from a combo, which refuses an unknown value. An input without values clears the
  // choice in the same way.
  ASSERT_TRUE(set(multi, 2, {.values = std::vector<std::string>{"nope"}}));
  EXPECT_EQ(value_of(multi, 2), "<none>");
  EXPECT_EQ(value_of(multi, 2, "I"), "<none>");
  ASSERT_TRUE(set(multi, 2, {.value = "B"}));
  EXPECT_EQ(value_of(multi, 2), "(B)");
  ASSERT_TRUE(set(multi, 2, {}));
  EXPECT_EQ(value_of(multi, 2), "<none>");
}

TEST(FormSet, RadioAndCheckBoxes) {
  FormSpec radio;
  radio.objects = {kState, "<< /FT /Btn /Ff 32768 /T (r) /Kids [{obj:3} {obj:4} {obj:5}] >>"};
  // The three kids become bodies 3, 4 and 5, and each has an on state of its own name.
  for (const char* on : {"A", "B", "C"}) {
    radio.objects.push_back("<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] " + states(on) + " >>");
  }
  radio.pages = {{3, 4, 5}};
  radio.fields = std::vector<int>{2};
  auto m = form_model(radio);
  // The choice is written as a name in the parent's /V and in the /AS of the kid that has this
  // state; the other kids go to Off. Each part is checked because a reader may draw from /AS and
  // ignore /V.
  ASSERT_TRUE(set(m, 2, {.value = "B"}));
  EXPECT_EQ(value_of(m, 2), "/B");
  EXPECT_EQ(value_of(m, 3, "AS"), "/Off");
  EXPECT_EQ(value_of(m, 4, "AS"), "/B");
  EXPECT_EQ(value_of(m, 5, "AS"), "/Off");
  // A group cannot be cleared by a set: an unknown state, no value and the name Off are refused
  // alike. Clearing is left to a reset.
  EXPECT_EQ(set(m, 2, {.value = "D"}).error().code, "INVALID_FIELD_VALUE");
  EXPECT_EQ(set(m, 2, {}).error().code, "INVALID_FIELD_VALUE");
  EXPECT_EQ(set(m, 2, {.value = "Off"}).error().code, "INVALID_FIELD_VALUE");

  // Widgets without states get a dot each, named by their place in the
  // group as the listing names them: only the chosen one turns on.
  FormSpec bare = radio;
  for (int k : {3, 4, 5}) bare.objects[size_t(k - 1)] = "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] >>";
  auto b = form_model(bare);
  EXPECT_EQ(list_form_fields(b)[0].widgets[1].on_state, "1");
  ASSERT_TRUE(set(b, 2, {.value = "1"}));
  EXPECT_EQ(value_of(b, 2), "/1");
  // The state name is the kid's place counted from 0, so body 4 is "1". Each kid must also have
  // that name in its /AP /N, otherwise /AS would name a state without an appearance.
  for (int k : {3, 4, 5}) {
    const std::string own = std::to_string(k - 3);
    EXPECT_EQ(value_of(b, k, "AS"), k == 4 ? "/1" : "/Off") << k;
    EXPECT_TRUE(model::get_dictionary(b, *model::get_dictionary(b, dict_of(b, body_id(k)), "AP"), "N")->has(own));
  }
  EXPECT_EQ(list_form_fields(b)[0].value, "1");

  // A check box listens to checked alone. The last input gives the value On but no checked, and
  // that turns the box off, so callers must not send the state's name in place of the tick.
  auto check = form_model(one_field("/FT /Btn /T (c) " + states("On")));
  ASSERT_TRUE(set(check, 2, {.checked = true}));
  EXPECT_EQ(value_of(check, 2), "/On");
  EXPECT_EQ(value_of(check, 2, "AS"), "/On");
  ASSERT_TRUE(set(check, 2, {.checked = false}));
  EXPECT_EQ(value_of(check, 2, "AS"), "/Off");
  ASSERT_TRUE(set(check, 2, {.value = "On"}));
  EXPECT_EQ(value_of(check, 2), "/Off");

  // The two widgets of this check box have different on states. A tick takes the first one, A, as
  // the field's value; body 4 has no state A and stays Off.
  FormSpec pair;
  pair.objects = {kState, "<< /FT /Btn /T (p) /Kids [{obj:3} {obj:4}] >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] " + states("A") + " >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] " + states("B") + " >>"};
  pair.pages = {{3, 4}};
  pair.fields = std::vector<int>{2};
  auto p = form_model(pair);
  ASSERT_TRUE(set(p, 2, {.checked = true}));
  EXPECT_EQ(value_of(p, 2), "/A");
  EXPECT_EQ(value_of(p, 3, "AS"), "/A");
  EXPECT_EQ(value_of(p, 4, "AS"), "/Off");
}

// The read-only flag, the push-button bit 65536 and a signature are refused with the same code,
// before the input matters. A field whose widget is on no page counts as not found. The first case
// keeps its model in a unique_ptr because set needs an object it can change, and the dereferenced
// temporary lives until the whole expression ends.
TEST(FormSet, Refusals) {
  EXPECT_EQ(
      set(*std::make_unique<model::ObjectModel>(form_model(one_field("/FT /Tx /T (t) /Ff 1"))), 2, {}).error().code,
      "FIELD_READ_ONLY");
  auto button = form_model(one_field("/FT /Btn /Ff 65536 /T (b)"));
  EXPECT_EQ(set(button, 2, {}).error().code, "FIELD_READ_ONLY");
  auto sig = form_model(one_field("/FT /Sig /T (s)"));
  EXPECT_EQ(set(sig, 2, {}).error().code, "FIELD_READ_ONLY");
  auto off_page = form_model(one_field("/FT /Tx /T (t)", {}, {}));
  EXPECT_EQ(set(off_page, 2, {.value = "x"}).error().code, "FIELD_NOT_FOUND");
}

TEST(FormReset, DefaultsByKind) {
  FormSpec spec;
  // The number at the end of each entry is its body number, which the page, the field list and the
  // checks below use. Inserting an entry in the middle would shift them all, so new cases belong
  // at the end.
  spec.objects = {
      kState,
      "<< /Subtype /Widget /Rect [0 0 100 20] /FT /Tx /T (a) /V (xyz) /DV (abc) >>",                               // 2
      "<< /Subtype /Widget /Rect [0 30 100 50] /FT /Tx /T (b) /V (xyz) >>",                                        // 3
      "<< /FT /Tx /T (p) /DV (parent) /Kids [{obj:5}] >>",                                                         // 4
      "<< /Subtype /Widget /Rect [0 60 100 80] /T (kid) /V (old) >>",                                              // 5
      "<< /Subtype /Widget /Rect [0 90 100 110] /FT /Ch /T (l) /V (B) /DV (A) /I [1] /Opt [(A) (B)] >>",           // 6
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (c) /DV /Yes /V /Off /AS /Off " + states("Yes") + " >>",  // 7
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (d) /V /On /AS /On " + states("On") + " >>",              // 8
      "<< /FT /Btn /Ff 32768 /T (r) /DV /B /Kids [{obj:10} {obj:11} {obj:12}] >>",                                 // 9
      "<< /Subtype /Widget /Parent {obj:9} /Rect [0 0 10 10] /AS /A " + states("A") + " >>",                       // 10
      "<< /Subtype /Widget /Parent {obj:9} /Rect [0 0 10 10] /AS /Off " + states("B") + " >>",                     // 11
      "<< /Subtype /Widget /Parent {obj:9} /Rect [0 0 10 10] /AS /Off " + states("C") + " >>",                     // 12
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (e) /DV (text) /AS /Yes " + states("Yes") + " >>",        // 13
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (f) /DV /On /AS /Off /AP << /D << /On {obj:1} /Off {obj:1} >> "
      ">> >>",                                                                                // 14
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (g) /DV /Yes /AS /Yes >>",           // 15
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /Ff 65536 /T (h) /V (keep) /I [0] >>",  // 16
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Sig /T (i) /V (sig) >>",                    // 17
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /Ff 1 /T (j) /V (ro) /DV (def) >>",      // 18
      "<< /Subtype /Widget /Rect [0 0 10 10] /T (k) /V (nofield) >>",                         // 19
  };
  spec.pages = {{2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}};
  spec.fields = std::vector<int>{2, 3, 4, 6, 7, 8, 9, 13, 14, 15, 16, 17, 18, 19};
  auto m = form_model(spec);
  // One reset covers the whole form, so each check below looks at a field that was changed in the
  // same pass as the others. The result must not depend on a neighbour's kind or default.
  ASSERT_TRUE(reset_form_in_model(m));
  // With a /DV the value goes back to it, without one /V is removed. Body 5 takes its parent's
  // default, and the result is written on the kid, so the parent stays without /V.
  EXPECT_EQ(value_of(m, 2), "(abc)");
  EXPECT_EQ(value_of(m, 3), "<none>");
  EXPECT_EQ(value_of(m, 5), "(parent)");
  EXPECT_EQ(value_of(m, 4), "<none>");  // the parent is not written
  // /I described the old choice B. It is removed with it, because an index of 1 next to the value
  // A would contradict it.
  EXPECT_EQ(value_of(m, 6), "(A)");
  EXPECT_EQ(value_of(m, 6, "I"), "<none>");
  // A button's default turns it on only where the widget has a state of that name. Body 7 has Yes
  // and goes on; body 8 has no default and goes to Off in both /V and /AS.
  EXPECT_EQ(value_of(m, 7), "/Yes");
  EXPECT_EQ(value_of(m, 7, "AS"), "/Yes");
  EXPECT_EQ(value_of(m, 8), "/Off");
  EXPECT_EQ(value_of(m, 8, "AS"), "/Off");
  // The group's default B is compared with each kid's own state, so body 11 goes on and body 10,
  // which was on before, goes off.
  EXPECT_EQ(value_of(m, 9), "/B");
  EXPECT_EQ(value_of(m, 10, "AS"), "/Off");
  EXPECT_EQ(value_of(m, 11, "AS"), "/B");
  EXPECT_EQ(value_of(m, 12, "AS"), "/Off");
  // A default that is a string is copied to /V as it is, but it names no state, so /AS becomes
  // Off. Body 14 has its states under /D only and they are found there. Body 15 has no appearance
  // at all, so even its default Yes leaves it Off.
  EXPECT_EQ(value_of(m, 13), "(text)");
  EXPECT_EQ(value_of(m, 13, "AS"), "/Off");
  EXPECT_EQ(value_of(m, 14, "AS"), "/On");
  EXPECT_EQ(value_of(m, 15, "AS"), "/Off");
  // Push buttons and signatures hold no value to reset, and their entries, /I included, are left
  // alone. The read-only flag of body 18 stops a set but not a reset. Body 19 has no /FT, is
  // handled as text and loses its value for want of a default.
  EXPECT_EQ(value_of(m, 16), "(keep)");
  EXPECT_EQ(value_of(m, 16, "I"), "[0]");
  EXPECT_EQ(value_of(m, 17), "(sig)");
  EXPECT_EQ(value_of(m, 18), "(def)");
  EXPECT_EQ(value_of(m, 19), "<none>");
  // The text field's appearance shows its default.
  EXPECT_TRUE(model::get_dictionary(m, dict_of(m, body_id(2)), "AP"));
}

// Turns the result into an array, so a test can compare the two scales and the two offsets in one
// check.
std::array<float, 4> placement(std::array<float, 4> bbox, std::array<float, 6> matrix, std::array<float, 4> rect) {
  auto p = flatten_placement(bbox, matrix, rect);
  return {p.sx, p.sy, p.tx, p.ty};
}

TEST(FormFlatten, Placement) {
  const std::array<float, 6> identity{1, 0, 0, 1, 0, 0};
  // A box of 200 x 50 in a rectangle of the same size keeps scale 1 and moves to the lower left
  // corner, 100 and 200. The next check gives the corners in reverse order and must find the same
  // place.
  EXPECT_EQ(placement({0, 0, 200, 50}, identity, {100, 200, 300, 250}), (std::array<float, 4>{1, 1, 100, 200}));
  EXPECT_EQ(placement({0, 0, 200, 50}, identity, {300, 250, 100, 200}), (std::array<float, 4>{1, 1, 100, 200}));
  // The matrix turns the box by 90 degrees, so its x range becomes -100..0. Scaled by 50 / 100
  // that starts at -50, and an offset of 50 brings it to the rectangle's left edge. The last check
  // has a box of width 0, where the scale stays 1 and nothing is divided by 0.
  EXPECT_EQ(placement({0, 0, 100, 100}, {0, 1, -1, 0, 0, 0}, {0, 0, 50, 100}), (std::array<float, 4>{0.5f, 1, 50, 0}));
  EXPECT_EQ(placement({0, 0, 0, 10}, identity, {0, 0, 30, 10}), (std::array<float, 4>{1, 1, 0, 0}));
}

TEST(FormFlatten, SelectsDrawsAndRemoves) {
  FormSpec spec;
  const std::string ap = "<< /Length 0 /BBox [0 0 200 50] >>\nstream\n\nendstream";
  // Bodies 1, 5 and 7 are appearance streams, the others annotations on the one page. Body 1 is
  // shared by several widgets and has no /Subtype, which flattening has to add. The widgets with
  // /F 2 and /F 1 look alike but for that flag.
  spec.objects = {
      ap,                                                                                    // 1
      "<< /Subtype /Widget /Rect [100 200 300 250] /FT /Tx /T (w) /AP << /N {obj:1} >> >>",  // 2
      "<< /Subtype /Link /Rect [0 0 10 10] >>",                                              // 3
      "<< /Subtype /Square /Rect [0 0 10 10] /CA 0.5 /AP << /N {obj:5} >> >>",               // 4
      "<< /Length 0 /BBox [0 0 10 10] >>\nstream\n\nendstream",                              // 5
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (c) /AS /Off "                      // 6
      "/AP << /N << /Yes {obj:1} /Off {obj:7} >> >> >>",
      "<< /Length 0 /BBox [0 0 10 10] /QVAP true >>\nstream\n\nendstream",                         // 7
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (h) /F 2 /AP << /N {obj:1} >> >>",         // 8
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (i) /F 1 /AP << /N {obj:1} >> >>",         // 9
      "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (n) /AP << /N << /Yes {obj:1} >> >> >>",  // 10
      "<< /Subtype /Popup /Rect [0 0 10 10] >>",                                                   // 11
  };
  spec.pages = {{2, 3, 4, 6, 8, 9, 10, 11}};
  spec.fields = std::vector<int>{2, 6, 8, 9, 10};

  // With the fields alone, the five widgets leave the page and the link, the square and the popup
  // stay in their order.
  auto forms_only = form_model(spec);
  ASSERT_TRUE(flatten_in_model(forms_only, false));
  const auto page = model::page_ids(forms_only)[0];
  auto items = model::page_annots(forms_only, page);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].as_reference(), body_id(3));
  EXPECT_EQ(items[1].as_reference(), body_id(4));
  EXPECT_EQ(items[2].as_reference(), body_id(11));
  const model::Dictionary& pd = dict_of(forms_only, page);
  const model::Array* contents = pd.get("Contents")->as_array();
  ASSERT_TRUE(contents);
  // The page's old content stands between two new streams. The first saves the graphics state and
  // the last restores it before drawing, so a scale or colour the old content leaves behind cannot
  // move or tint the appearances. The line break before Q keeps it apart from the last word of the
  // old content.
  ASSERT_EQ(contents->items.size(), 3u);
  EXPECT_EQ(stream_text(forms_only, *contents->items[0].as_reference()), "q\n");
  const std::string suffix = stream_text(forms_only, *contents->items[2].as_reference());
  // Four of the five widgets are drawn: /F 2 is PDF's hidden flag, and that widget goes without a
  // trace. The third has a 200 x 50 box in a 10 x 10 rectangle, so its scales are 10 / 200 = 0.05
  // and 10 / 50 = 0.2.
  EXPECT_EQ(suffix,
            "\nQ\nq 1 0 0 1 100 200 cm /QVFlat0 Do Q\nq 1 0 0 1 0 0 cm /QVFlat1 Do Q\n"
            "q 0.05 0 0 0.2 0 0 cm /QVFlat2 Do Q\n"
            // the check box without states gets ours, and shows "Off"
            "q 1 0 0 1 0 0 cm /QVFlat3 Do Q\n");
  const model::Dictionary* xobjects =
      model::get_dictionary(forms_only, *model::get_dictionary(forms_only, pd, "Resources"), "XObject");
  ASSERT_TRUE(xobjects);
  // /AS picks the stream among the states, and an appearance of the Off state is drawn like any
  // other. Body 1 must have become a form XObject, since Do would not draw it otherwise. With no
  // field left, the form's entry leaves the catalog.
  EXPECT_EQ(xobjects->get("QVFlat1")->as_reference(), body_id(7));  // the /Off state of the check box
  EXPECT_EQ(name_value(dict_of(forms_only, body_id(1)), "Subtype"), "Form");
  const model::Dictionary& catalog = dict_of(forms_only, *forms_only.trailer.get("Root")->as_reference());
  EXPECT_FALSE(catalog.has("AcroForm"));

  // With annotations included, the square is drawn and the popup is removed, and the link alone
  // stays. Names are given in page order, so QVFlat1 is now the square and no longer the check
  // box.
  auto everything = form_model(spec);
  ASSERT_TRUE(flatten_in_model(everything, true));
  auto left = model::page_annots(everything, model::page_ids(everything)[0]);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].as_reference(), body_id(3));
  const model::Dictionary& epd = dict_of(everything, model::page_ids(everything)[0]);
  // The square's /CA of 0.5 needs a graphics state for both strokes (CA) and fills (ca). It is set
  // inside the q and Q of this one drawing, so what follows is not made transparent.
  const model::Dictionary* gs =
      model::get_dictionary(everything, *model::get_dictionary(everything, epd, "Resources"), "ExtGState");
  ASSERT_TRUE(gs);
  const model::Dictionary* state = model::get_dictionary(everything, *gs, "QVFlatGS0");
  ASSERT_TRUE(state);
  EXPECT_EQ(keys_of(*state), (std::vector<std::string>{"Type", "CA", "ca"}));
  auto econtents = epd.get("Contents")->as_array();
  EXPECT_NE(stream_text(everything, *econtents->items.back().as_reference())
                .find("q /QVFlatGS0 gs 1 0 0 1 0 0 cm /QVFlat1 Do Q"),
            std::string::npos);
}

TEST(FormFlatten, NothingToFlattenAndNames) {
  // A page with only a link and a form without content both answer with an error code and not with
  // an empty success, because an edit that changes nothing should leave no undo step.
  FormSpec links;
  links.objects = {"<< /Subtype /Link /Rect [0 0 10 10] >>"};
  links.pages = {{1}};
  auto m = form_model(links);
  EXPECT_EQ(flatten_in_model(m, true).error().code, "NOTHING_TO_FLATTEN");
  auto none = form_model(FormSpec{});
  EXPECT_EQ(flatten_in_model(none, false).error().code, "NOTHING_TO_FLATTEN");

  // A hidden only widget still counts.
  auto hidden = form_model(one_field("/FT /Tx /T (h) /F 32"));
  ASSERT_TRUE(flatten_in_model(hidden, false));
  EXPECT_TRUE(model::page_annots(hidden, model::page_ids(hidden)[0]).empty());

  // An earlier flattening's names are not taken again; /QVAP marks no opacity state.
  FormSpec again;
  // Both squares have a /CA just under 1. The first draws the marked stream, and the second's
  // 0.999 is close enough to 1, so no /ExtGState appears. QVFlat0 is already in the page's
  // resources; the new names go on from 1, otherwise the page's old content would draw the wrong
  // thing.
  again.objects = {"<< /Length 0 /BBox [0 0 10 10] /QVAP true >>\nstream\n\nendstream",
                   "<< /Subtype /Square /Rect [0 0 10 10] /CA 0.998 /AP << /N {obj:1} >> >>",
                   "<< /Subtype /Square /Rect [0 0 10 10] /CA 0.999 /AP << /N {obj:4} >> >>",
                   "<< /Length 0 /BBox [0 0 10 10] >>\nstream\n\nendstream"};
  again.pages = {{2, 3}};
  again.page_extra = " /Resources << /XObject << /QVFlat0 {obj:1} >> >>";
  auto a = form_model(again);
  ASSERT_TRUE(flatten_in_model(a, true));
  const auto page = model::page_ids(a)[0];
  const model::Dictionary& pd = dict_of(a, page);
  const model::Dictionary* xo = model::get_dictionary(a, *model::get_dictionary(a, pd, "Resources"), "XObject");
  EXPECT_EQ(keys_of(*xo), (std::vector<std::string>{"QVFlat0", "QVFlat1", "QVFlat2"}));
  EXPECT_FALSE(model::get_dictionary(a, *model::get_dictionary(a, pd, "Resources"), "ExtGState"));
}

// An empty subclass gives these tests a suite name of their own while they share the fixture's
// helpers.
class FormCommands : public AnnotateCommandTest {};

TEST_F(FormCommands, SetThroughTheRouter) {
  // A document opens at revision 1, so the first set makes it 2. The id comes from the listing and
  // is passed back unchanged, as a client would do it.
  uint32_t doc = open_bytes(form_pdf(one_field("/FT /Tx /T (Name) /Ff 0")), "form.pdf");
  Json fields = ok("pdf_forms_list", {{"doc", doc}});
  ASSERT_EQ(fields.size(), 1u);
  const std::string id = fields[0]["id"];
  Json s = ok("pdf_forms_set", {{"doc", doc}, {"field", id}, {"input", {{"value", "Jane"}}}});
  EXPECT_EQ(s["undoLabel"], "fill_form");
  EXPECT_EQ(s["revision"], 2);
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}})[0]["value"], "Jane");
  // The field may also be named by the part of its id before the first blank, and the input may be
  // an array, whose one text becomes the value of this text field. This is the second edit, so the
  // revision is 3 from here on.
  ok("pdf_forms_set", {{"doc", doc}, {"field", id.substr(0, id.find(' '))}, {"input", Json::array({"Joe"})}});
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}})[0]["value"], "Joe");

  // The order of the checks shows here: document 4242 does not exist in either call, but an
  // unreadable field id is refused first. Only with a readable id does the missing document get
  // reported.
  EXPECT_EQ(code("pdf_forms_set", {{"doc", 4242}, {"field", "x"}, {"input", Json::object()}}), "FIELD_NOT_FOUND");
  EXPECT_EQ(code("pdf_forms_set", {{"doc", 4242}, {"field", id}, {"input", Json::object()}}), "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(revision(doc), 3);
  EXPECT_EQ(code("pdf_forms_set", {{"doc", doc}, {"field", "99 0"}, {"input", Json::object()}}), "FIELD_NOT_FOUND");
  Json after = state(doc);
  EXPECT_EQ(after["revision"], 3);  // a refused edit changes nothing
  EXPECT_EQ(after["undoLabel"], "fill_form");
  // An input of the wrong type is answered with a plain string, unlike the refusals above, which
  // have a code. The undo then takes back the last accepted edit alone, Joe, and finds Jane.
  Answer bad = h().call("pdf_forms_set", {{"doc", doc}, {"field", id}, {"input", 5}});
  EXPECT_TRUE(bad.value.is_string());
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}})[0]["value"], "Jane");
}

TEST_F(FormCommands, RadioRefusalChangesNothing) {
  FormSpec radio;
  radio.objects = {kState, "<< /FT /Btn /Ff 32768 /T (r) /Kids [{obj:3} {obj:4}] >>",
                   "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] " + states("A") + " >>",
                   "<< /Subtype /Widget /Parent {obj:2} /Rect [20 0 30 10] " + states("B") + " >>"};
  radio.pages = {{3, 4}};
  radio.fields = std::vector<int>{2};
  uint32_t doc = open_bytes(form_pdf(radio), "radio.pdf");
  // D is no state in the group. The refusal must leave the document as it was opened, at revision
  // 1 and with nothing to undo, and the same field must still accept B afterwards.
  EXPECT_EQ(code("pdf_forms_set", {{"doc", doc}, {"field", body_text(2)}, {"input", {{"value", "D"}}}}),
            "INVALID_FIELD_VALUE");
  Json s = state(doc);
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["canUndo"], false);
  ok("pdf_forms_set", {{"doc", doc}, {"field", body_text(2)}, {"input", {{"value", "B"}}}});
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}})[0]["value"], "B");
}

// Drawn (not white) pixels of a region of the first page as pdftoppm draws it at 72 dpi
// (annotations hidden: only what is page content counts).
int dark_pixels(const std::filesystem::path& pdf, int x, int y, int w, int h) {
  // At 72 dpi one pixel is one point, so callers can use page positions counted from the top left
  // corner as pixels. When the tool fails there is no output and the count is 0.
  auto out = run_command("pdftoppm -r 72 -gray -hide-annotations -f 1 -l 1 -x " + std::to_string(x) + " -y " +
                         std::to_string(y) + " -W " + std::to_string(w) + " -H " + std::to_string(h) + " '" +
                         pdf.string() + "' 2>/dev/null");
  // P5, width, height, maxval, then one byte per pixel.
  size_t at = 0;
  // Each turn goes to the next white space and one step past it. For the header P5, 30 30, 255
  // four turns end at byte 13, the first pixel. One step and no more is right: a pixel byte may
  // itself look like white space.
  for (int fields = 0; fields < 4 && at < out.output.size(); ++fields) {
    while (at < out.output.size() && !std::isspace(static_cast<unsigned char>(out.output[at]))) ++at;
    ++at;
  }
  int dark = 0;
  // 255 is white. The limit of 240 leaves faint smoothing at the edges out of the count.
  for (size_t i = at; i < out.output.size(); ++i) dark += static_cast<unsigned char>(out.output[i]) < 240;
  return dark;
}

TEST_F(FormCommands, FlattenBuildsMissingAppearancesAndKeepsWhatItCannotDraw) {
  FormSpec spec;
  // Body 2 has no appearance, and body 3 is ticked but its Yes state is an empty dictionary: both
  // need one built from the value before they can be drawn. Body 4 is an attachment without an
  // appearance.
  spec.objects = {
      kState,
      "<< /Subtype /Widget /FT /Tx /T (name) /V (Hello there) /Rect [50 700 300 730] /DA (/Helv 14 Tf 0 g) >>",
      "<< /Subtype /Widget /FT /Btn /T (tick) /V /Yes /AS /Yes /Rect [50 600 80 630] "
      "/AP << /N << /Yes << >> /Off {obj:1} >> >> >>",
      "<< /Type /Annot /Subtype /FileAttachment /Rect [400 400 420 420] >>",
      // Unsigned, it draws nothing and goes; signed, its signature stays.
      "<< /Subtype /Widget /FT /Sig /T (unsigned) /Rect [50 500 200 530] >>",
      "<< /Subtype /Widget /FT /Sig /T (signed) /V << /Type /Sig >> /Rect [50 450 200 480] >>",
  };
  spec.pages = {{2, 3, 4, 5, 6}};
  spec.fields = std::vector<int>{2, 3, 5, 6};
  spec.acroform_extra = " /NeedAppearances true /DA (/Helv 0 Tf 0 g)";
  uint32_t doc = open_bytes(form_pdf(spec), "filled.pdf");
  // What could not be drawn is reported by id: the attachment, body 4, and the signed field, body
  // 6. Body 5 is missing from the list because it was removed.
  Json flat = ok("pdf_forms_flatten", {{"doc", doc}, {"annotations", true}});
  EXPECT_EQ(flat["notFlattened"], Json::array({body_text(4), body_text(6)}));
  auto out = dir_ / "filled-flat.pdf";
  ok("pdf_save_as", {{"doc", doc}, {"path", out}});
  EXPECT_EQ(run_command("qpdf --check '" + out.string() + "'").status, 0);
  EXPECT_NE(run_command("pdftotext '" + out.string() + "' -").output.find("Hello there"), std::string::npos);
  // The tick's rectangle reaches up to 630, which is 792 - 630 = 162 from the top of the page.
  // Annotations are hidden in this count, so the dark pixels prove that the mark is page content
  // now.
  EXPECT_GT(dark_pixels(out, 50, 792 - 630, 30, 30), 10);  // the tick
  // The attachment had nothing to draw: it is still an annotation.
  EXPECT_EQ(ok("pdf_annotate_list", {{"doc", doc}}).size(), 1u);

  // Markup, ink and notes from other programs, without appearances.
  struct Case {
    std::string file;
    size_t annotations;
  } cases[] = {{"annotated_pdf.pdf", 3}, {"040_annotation.pdf", 6}};
  for (const auto& c : cases) {
    uint32_t real = h().open(real_fixture(c.file));
    EXPECT_EQ(ok("pdf_annotate_list", {{"doc", real}}).size(), c.annotations) << c.file;
    // The count before flattening has the annotations hidden as well. The growth of more than 20
    // pixels afterwards is then what flattening put into the content.
    const int before = dark_pixels(real_fixture(c.file), 0, 0, 612, 842);
    Json r = ok("pdf_forms_flatten", {{"doc", real}, {"annotations", true}});
    EXPECT_EQ(r["notFlattened"], Json::array()) << c.file;
    EXPECT_EQ(ok("pdf_annotate_list", {{"doc", real}}), Json::array()) << c.file;
    auto saved = dir_ / ("flat-" + c.file);
    ok("pdf_save_as", {{"doc", real}, {"path", saved}});
    EXPECT_EQ(run_command("qpdf --check '" + saved.string() + "'").status, 0) << c.file;
    EXPECT_GT(dark_pixels(saved, 0, 0, 612, 842), before + 20) << c.file;
    if (c.file == "annotated_pdf.pdf") {
      // The note (its rectangle 2.8 points wide, no /Name) shows the Note
      // icon at the size readers draw it, from the rectangle's top-left
      // corner: a page with lines, not a bubble squeezed into the rectangle.
      EXPECT_GT(dark_pixels(saved, 170, 57, 20, 20), 60) << c.file;
      EXPECT_EQ(dark_pixels(saved, 192, 57, 10, 20), 0) << c.file;
    }
  }
}

// Flattening only the fields keeps the order in which the page was drawn:
// an annotation listed before a field and overlapping it (drawn below it) is
// burnt in with it, one listed after it or elsewhere stays an annotation.
// The page looks the same to poppler and mupdf before and after.
TEST_F(FormCommands, FlatteningFieldsKeepsTheDrawingOrder) {
  // /Length is taken from the content itself, so the drawings can be edited without counting
  // bytes.
  auto form = [](const std::string& content, int w, int h) {
    return "<< /Length " + std::to_string(content.size()) + " /Subtype /Form /BBox [0 0 " + std::to_string(w) + " " +
           std::to_string(h) + "] >>\nstream\n" + content + "\nendstream";
  };
  FormSpec spec;
  // Three squares and a box: body 2 is black and lies under the white box, body 4 is grey and
  // covers its corner, body 8 is far away. Bodies 5, 6, 7 and 9 are their drawings.
  spec.objects = {
      kState,
      "<< /Type /Annot /Subtype /Square /Rect [100 600 200 700] /AP << /N {obj:5} >> >>",  // below the box
      "<< /Subtype /Widget /FT /Btn /T (tick) /V /Yes /AS /Yes /Rect [120 620 180 680] "
      "/AP << /N << /Yes {obj:6} /Off {obj:1} >> >> >>",
      "<< /Type /Annot /Subtype /Square /Rect [170 560 260 640] /AP << /N {obj:7} >> >>",  // above it
      form("0 g 0 0 100 100 re f", 100, 100),
      form("1 g 0 0 60 60 re f", 60, 60),
      form("0.5 g 0 0 90 80 re f", 90, 80),
      "<< /Type /Annot /Subtype /Square /Rect [400 100 420 120] /AP << /N {obj:9} >> >>",  // elsewhere
      form("0 g 0 0 20 20 re f", 20, 20),
  };
  // The order of the page's list is the drawing order, and the whole test hangs on it.
  spec.pages = {{2, 3, 4, 8}};
  spec.fields = std::vector<int>{3};
  auto before = dir_ / "order.pdf";
  write_file(before, form_pdf(spec));
  const uint32_t doc = h().open(before);
  ok("pdf_forms_flatten", {{"doc", doc}, {"annotations", false}});
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}}), Json::array());
  // The square below the box went into the page; the other two stay.
  std::vector<float> left;
  // Each square is recognised by its left edge, so 170 and 400 are bodies 4 and 8, and body 2 at
  // 100 is gone.
  for (const auto& a : ok("pdf_annotate_list", {{"doc", doc}})) left.push_back(a["rect"]["x"].get<float>());
  EXPECT_EQ(left, (std::vector<float>{170, 400}));
  auto after = dir_ / "order-flat.pdf";
  ok("pdf_save_as", {{"doc", doc}, {"path", after}});
  EXPECT_EQ(run_command("qpdf --check '" + after.string() + "'").status, 0);
  for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
    const int who = renderer == Renderer::poppler ? 0 : 1;
    auto was = render_grey_pages(before.string(), renderer, 72);
    auto now = render_grey_pages(after.string(), renderer, 72);
    ASSERT_EQ(was.size(), 1u);
    ASSERT_EQ(now.size(), 1u);
    ASSERT_EQ(was[0].pixels.size(), now[0].pixels.size());
    // A pixel counts as changed from a grey difference of more than 100, which smoothing seldom
    // reaches. The limit of 600 is far below the 60 x 60 = 3600 pixels of the box, so losing it
    // under the black square would fail.
    size_t differ = 0;
    // Edges may be smoothed a little differently in content and in
    // annotations; the box under the square would change 60 x 60 points.
    for (size_t i = 0; i < was[0].pixels.size(); ++i) differ += std::abs(was[0].pixels[i] - now[0].pixels[i]) > 100;
    EXPECT_LT(differ, 600u) << "renderer " << who;
    // The box's white stands inside the black square, as it did.
    EXPECT_GT(now[0].pixels[size_t(792 - 650) * now[0].width + 140], 200) << "renderer " << who;
  }
}

// A ticked box whose "on" appearance draws nothing (an empty dictionary in
// its place, as LaTeX forms leave for /NeedAppearances, an empty stream, a
// stream that only saves and restores the state) gets a check mark drawn
// under its own state name; one that draws keeps its own. poppler and mupdf
// renders of the saved file judge what a reader shows in the box.
TEST_F(FormCommands, TickedBoxShowsAMark) {
  struct Case {
    std::string name;
    std::string on;  // the "on" state's body, or empty for the LaTeX file
    bool own_square;  // the stored appearance paints the whole box: it stays
  };
  // The cases take the forms a state can have: the empty dictionary, a reference to one of bodies
  // 3 to 5, and a real file in which on is left empty. The last one guards the other side: an
  // appearance that does paint must not be replaced.
  const Case cases[] = {
      {"pdflatex-forms.pdf", "", false},
      {"dictionary", "<< >>", false},
      {"empty stream", "{obj:3}", false},
      {"nothing painted", "{obj:4}", false},
      {"a square of its own", "{obj:5}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file;
    if (c.on.empty()) {
      file = real_fixture(c.name);
    } else {
      FormSpec spec;
      // The box is 40 x 40 and starts unticked. Its on state has the unusual name Ja, so code that
      // assumed Yes or On would fail. Each /Length has to match its stream: 0, 7 and 18 bytes.
      spec.objects = {
          kState,
          "<< /Subtype /Widget /FT /Btn /T (tick) /V /Off /AS /Off /Rect [100 600 140 640] "
          "/AP << /N << /Ja " + c.on + " /Off {obj:1} >> >> >>",
          "<< /Length 0 /Subtype /Form /BBox [0 0 40 40] >>\nstream\n\nendstream",
          "<< /Length 7 /Subtype /Form /BBox [0 0 40 40] >>\nstream\nq 0 g Q\nendstream",
          "<< /Length 18 /Subtype /Form /BBox [0 0 40 40] >>\nstream\n0 g 0 0 40 40 re f\nendstream",
      };
      spec.pages = {{2}};
      spec.fields = std::vector<int>{2};
      spec.acroform_extra = " /NeedAppearances true";
      file = dir_ / "tick.pdf";
      write_file(file, form_pdf(spec));
    }
    const uint32_t doc = h().open(file);
    Json box;
    for (const auto& f : ok("pdf_forms_list", {{"doc", doc}})) {
      if (f["kind"] == "checkbox") box = f;
    }
    ASSERT_TRUE(box.is_object());
    const std::string on = box["widgets"][0]["onState"];
    // The tick replaces an appearance that draws nothing. The state's name is read before and
    // compared after, because /V and /AS refer to it.
    ok("pdf_forms_set", {{"doc", doc}, {"field", box["id"]}, {"input", {{"checked", true}}}});
    const Json listed = ok("pdf_forms_list", {{"doc", doc}});
    for (const auto& f : listed) {
      if (f["id"] == box["id"]) {
        EXPECT_EQ(f["widgets"][0]["onState"], on);  // the state keeps its name
        EXPECT_EQ(f["widgets"][0]["checked"], true);
      }
    }
    // The case's place in the array goes into the file name, since the names have blanks in them.
    auto out = dir_ / ("ticked-" + std::to_string(&c - cases) + ".pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", out}});
    EXPECT_EQ(run_command("qpdf --check '" + out.string() + "'").status, 0);
    // The widget's box on the displayed page, inset from its border.
    const Json& r = box["widgets"][0]["rect"];
    // Three points are taken off each side, so the count does not include the widget's border. The
    // 40 x 40 box leaves 34 x 34 = 1156 pixels: a mark needs more than 57 dark ones and fewer than
    // 578, the stored square more than 1040.
    const int x0 = int(r["x"].get<float>()) + 3, y0 = int(r["y"].get<float>()) + 3;
    const int w = int(r["w"].get<float>()) - 6, h = int(r["h"].get<float>()) - 6;
    for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
      auto pages = render_grey_pages(out.string(), renderer, 72);
      ASSERT_FALSE(pages.empty());
      const GreyPage& page = pages[0];
      int dark = 0;
      for (int v = y0; v < y0 + h; ++v) {
        for (int u = x0; u < x0 + w; ++u) dark += page.pixels[size_t(v) * page.width + size_t(u)] < 128;
      }
      const int who = renderer == Renderer::poppler ? 0 : 1;
      EXPECT_GT(dark, w * h / 20) << "renderer " << who;  // a mark shows
      if (c.own_square) {
        EXPECT_GT(dark, w * h * 9 / 10) << "renderer " << who;  // and it is the stored square
      } else {
        EXPECT_LT(dark, w * h / 2) << "renderer " << who;  // a check mark, not a filled box
      }
    }
    ok("pdf_close", {{"doc", doc}});
  }
}

// A form that leaves its fields to the viewer (/NeedAppearances true, with
// appearances that are missing or draw nothing) shows every value in every
// reader once one field is filled: ours are built for all of them and the
// flag goes. A value no font can draw keeps the flag (viewers draw it) and
// is not drawn as '?'.
TEST_F(FormCommands, FilledValuesShowInOtherViewers) {
  // fill makes the edits on the open document and returns the texts that must be found afterwards,
  // which may include values it did not touch. flag_cleared says whether /NeedAppearances is gone
  // from the saved file.
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::function<std::vector<std::string>(uint32_t, const Json&)> fill;  // answers the values to find
    bool flag_cleared;
  };
  FormSpec blank;
  // There is no state stream here, so the fields are bodies 1 to 3. Body 1 has a value and an
  // appearance, body 4, that opens and closes marked content and paints nothing. Body 2's value is
  // the one no font can draw.
  blank.objects = {
      "<< /Subtype /Widget /FT /Tx /T (shown) /V (Ready) /Rect [50 700 300 730] /DA (/Helv 14 Tf 0 g) "
      "/AP << /N {obj:4} >> >>",
      "<< /Subtype /Widget /FT /Tx /T (lost) /V <FEFF0378> /Rect [50 600 300 630] /DA (/Helv 14 Tf 0 g) >>",
      "<< /Subtype /Widget /FT /Tx /T (typed) /Rect [50 500 300 530] /DA (/Helv 14 Tf 0 g) >>",
      "<< /Length 11 /BBox [0 0 250 30] >>\nstream\n/Tx BMC\nEMC\nendstream",
  };
  blank.pages = {{1, 2, 3}};
  blank.fields = std::vector<int>{1, 2, 3};
  blank.acroform_extra = " /NeedAppearances true /DA (/Helv 0 Tf 0 g)";
  write_file(dir_ / "unshown.pdf", form_pdf(blank));
  // The fill functions refer to the fixture, so they are called within this test and not kept
  // longer.
  Case cases[] = {
      {"form_english", real_fixture("form_english.pdf"),
       [&](uint32_t doc, const Json& fields) {
         // The Cyrillic values need a font beyond the standard Latin ones. Stopping at nine keeps
         // the numbers to one digit, so finding one value cannot be mistaken for finding the start
         // of another.
         std::vector<std::string> values;
         for (const auto& f : fields) {
           if (f["kind"] != "text" || values.size() == 9) continue;
           values.push_back("Поле " + std::to_string(values.size() + 1));
           ok("pdf_forms_set", {{"doc", doc}, {"field", f["id"]}, {"input", {{"value", values.back()}}}});
         }
         return values;
       },
       true},
      // One radio click: the two names LibreOffice left to the viewer stay.
      {"libreoffice", real_fixture("libreoffice-form.pdf"),
       [&](uint32_t doc, const Json& fields) {
         for (const auto& f : fields) {
           if (f["kind"] == "radio") {
             ok("pdf_forms_set", {{"doc", doc}, {"field", f["id"]}, {"input", {{"value", f["widgets"][1]["onState"]}}}});
           }
         }
         return std::vector<std::string>{"Alice", "Bob"};
       },
       true},
      {"unshown", dir_ / "unshown.pdf",
       [&](uint32_t doc, const Json& fields) {
         // Only the third field is filled, and yet Ready has to be found too: its appearance must
         // be built by an edit of a different field. The undrawable value keeps the flag for the
         // whole form.
         for (const auto& f : fields) {
           if (f["name"] == "typed") ok("pdf_forms_set", {{"doc", doc}, {"field", f["id"]}, {"input", {{"value", "Typed"}}}});
         }
         return std::vector<std::string>{"Ready", "Typed"};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t doc = h().open(c.file);
    const Json fields = ok("pdf_forms_list", {{"doc", doc}});
    const std::vector<std::string> values = c.fill(doc, fields);
    auto out = dir_ / ("filled-" + c.name + ".pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", out}});
    EXPECT_EQ(run_command("qpdf --check '" + out.string() + "'").status, 0);
    // The saved file is parsed again, so the flag is judged from what was written and not from the
    // document in memory.
    auto saved = model::load_object_model(read_file(out), std::nullopt);
    ASSERT_TRUE(saved);
    const model::Dictionary* form =
        model::get_dictionary(*saved, dict_of(*saved, *saved->trailer.get("Root")->as_reference()), "AcroForm");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->has("NeedAppearances"), !c.flag_cleared);
    const std::string poppler = run_command("pdftotext '" + out.string() + "' -").output;
    const std::string mupdf = run_command("mutool draw -q -F txt -o - '" + out.string() + "' 2>/dev/null").output;
    // The two tools read the same file on their own, so an appearance that pleases just one of
    // them fails here.
    for (const auto& v : values) {
      EXPECT_NE(poppler.find(v), std::string::npos) << v << " in " << poppler;
      EXPECT_NE(mupdf.find(v), std::string::npos) << v << " in " << mupdf;
    }
    // A question mark would be the sign of a letter the chosen font lacks. It is looked for only
    // where the flag is cleared, because otherwise a viewer may draw the value in its own way.
    if (c.flag_cleared) {
      EXPECT_EQ(poppler.find('?'), std::string::npos) << poppler;
    }
    // Every field with a value shows ink on our own page too.
    for (const auto& f : ok("pdf_forms_list", {{"doc", doc}})) {
      // Empty fields have nothing to show, and lost is the value left to the viewer, so neither
      // can be asked for ink.
      if (f["kind"] != "text" || f["value"] == "" || f["name"] == "lost") continue;
      const Json& rect = f["widgets"][0]["rect"];
      SCOPED_TRACE(f["name"].get<std::string>());
      const uint32_t page = f["widgets"][0]["page"];
      // Cutting the numbers to integers could lose the right and lower edge, so the size gets one
      // more: a width of 250 asks for 251.
      const Json tile = {rect["x"].get<int>(), rect["y"].get<int>(), rect["w"].get<int>() + 1, rect["h"].get<int>() + 1};
      Answer ours = h().call("pdf_render", {{"doc", doc}, {"page", page}, {"scale", 1.0}, {"tile", tile}});
      ASSERT_EQ(ours.kind, Answer::Kind::Bytes) << ours.value.dump();
      int ink = 0;
      // The scan starts at byte 8 and looks at one byte of every four, a dark value being under
      // 160. More than three such pixels are enough, since this asks whether the value shows and
      // not how.
      for (size_t i = 8; i + 3 < ours.bytes->size(); i += 4) ink += (*ours.bytes)[i] < 160;
      EXPECT_GT(ink, 3);
    }
  }
}

TEST_F(FormCommands, ResetAndFlattenThroughTheRouter) {
  // A reset succeeds on a document without a form and makes an undo step, while flattening the
  // same document is refused and leaves revision and undo label as the reset set them. The call
  // without annotations is answered with a plain string: the argument is required.
  uint32_t plain = open_bytes(text_pdf({{"no form"}}), "plain.pdf");
  Json s = ok("pdf_forms_reset", {{"doc", plain}});
  EXPECT_EQ(s["revision"], 2);
  EXPECT_EQ(s["undoLabel"], "reset_form");
  EXPECT_EQ(code("pdf_forms_flatten", {{"doc", plain}, {"annotations", false}}), "NOTHING_TO_FLATTEN");
  Json after = state(plain);
  EXPECT_EQ(after["revision"], 2);
  EXPECT_EQ(after["undoLabel"], "reset_form");
  Answer missing = h().call("pdf_forms_flatten", {{"doc", plain}});
  EXPECT_TRUE(missing.value.is_string());

  uint32_t doc = h().open(real_fixture("pdflatex-forms.pdf"));
  Json fields = ok("pdf_forms_list", {{"doc", doc}});
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0]["name"], "Name");
  EXPECT_EQ(fields[1]["kind"], "checkbox");
  EXPECT_EQ(fields[2]["kind"], "button");
  // The text and the tick are set before the look is taken, so the undo further down must bring
  // back both together with the fields. The push button is refused through the router as it is on
  // a model.
  ok("pdf_forms_set", {{"doc", doc}, {"field", fields[0]["id"]}, {"input", {{"value", "Ada Lovelace"}}}});
  ok("pdf_forms_set", {{"doc", doc}, {"field", fields[1]["id"]}, {"input", {{"checked", true}}}});
  EXPECT_EQ(code("pdf_forms_set", {{"doc", doc}, {"field", fields[2]["id"]}, {"input", Json::object()}}),
            "FIELD_READ_ONLY");
  DocLook filled = look_at(h(), doc);
  Json flat = ok("pdf_forms_flatten", {{"doc", doc}, {"annotations", false}});
  EXPECT_EQ(flat["undoLabel"], "flatten_form");
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}}), Json::array());
  // The filled text is now page content: the page looks the same where the
  // field was drawn.
  DocLook flattened = look_at(h(), doc);
  ASSERT_EQ(flattened.pages.size(), 1u);
  // The page is compared with an empty RenderedPage, which proves that it still renders after
  // flattening.
  EXPECT_NE(flattened.pages[0], RenderedPage{});
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}}).size(), 3u);
  // One undo has to restore the page exactly, in its looks as well as in the number of fields. The
  // reset after it works on the restored fields and leaves the name empty.
  EXPECT_EQ(look_at(h(), doc), filled);
  Json reset = ok("pdf_forms_reset", {{"doc", doc}});
  EXPECT_EQ(reset["undoLabel"], "reset_form");
  EXPECT_EQ(ok("pdf_forms_list", {{"doc", doc}})[0]["value"], "");

  uint32_t english = h().open(real_fixture("form_english.pdf"));
  Json many = ok("pdf_forms_list", {{"doc", english}});
  EXPECT_EQ(many.size(), 17u);
  for (const auto& f : many) {
    if (f["kind"] != "text") continue;
    ok("pdf_forms_set",
       {{"doc", english}, {"field", f["id"]}, {"input", {{"value", "Filled " + f["name"].get<std::string>()}}}});
  }
  // The values are read again after the last fill and not one by one, so a fill that disturbs an
  // earlier field is noticed.
  Json after_fill = ok("pdf_forms_list", {{"doc", english}});
  for (const auto& f : after_fill) {
    if (f["kind"] == "text") {
      EXPECT_EQ(f["value"], "Filled " + f["name"].get<std::string>());
    }
  }
  ok("pdf_forms_flatten", {{"doc", english}, {"annotations", true}});
  auto out = dir_ / "english-flat.pdf";
  ok("pdf_save_as", {{"doc", english}, {"path", out}});
  // The error stream is joined to the output, so a failure shows the checker's own message.
  auto check = run_command("qpdf --check '" + out.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  auto text = run_command("pdftotext '" + out.string() + "' - 2>/dev/null");
  EXPECT_NE(text.output.find("Filled"), std::string::npos);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST(FormFlatten, DamagedPages) {
  FormSpec spec;
  spec.objects = {"<< /Length 0 /BBox [0 0 10 10] >>\nstream\n\nendstream",
                  "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (w) /AP << /N {obj:1} >> >>"};
  spec.pages = {{2}};
  spec.fields = std::vector<int>{2};
  auto m = form_model(spec);
  // The page exists in the model before it is damaged, so its id stays valid and the two damages
  // can be put on it by hand.
  const auto page = model::page_ids(m)[0];
  // The page's content names an object that does not exist.
  m.get_mut(page)->as_dict()->set("Contents", model::Object::reference(9999, 0));
  auto items = model::page_annots(m, page);
  items.push_back(model::Object::reference(8888, 0));  // an /Annots item that names nothing stays
  ASSERT_TRUE(model::set_page_annots(m, page, items));
  // A content reference that leads nowhere fails the whole flattening with an error. Wrapping it
  // anyway would make a page whose own content is lost.
  auto failed = flatten_in_model(m, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "PDF_EDIT_FAILED");

  auto ok_model = form_model(spec);
  const auto ok_page = model::page_ids(ok_model)[0];
  auto ok_items = model::page_annots(ok_model, ok_page);
  // Two items that cannot be annotations are added behind the widget: a reference to a missing
  // object and the integer 3. They are kept, and the widget goes.
  ok_items.push_back(model::Object::reference(8888, 0));
  ok_items.push_back(model::Object::integer(3));
  ASSERT_TRUE(model::set_page_annots(ok_model, ok_page, ok_items));
  // No /Contents at all is allowed, unlike a broken one: the page is just empty, and the two new
  // streams become its content.
  ok_model.get_mut(ok_page)->as_dict()->remove("Contents");
  ASSERT_TRUE(flatten_in_model(ok_model, true));
  auto left = model::page_annots(ok_model, ok_page);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].as_reference(), (model::ObjectId{8888, 0}));
  const model::Array* contents = dict_of(ok_model, ok_page).get("Contents")->as_array();
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->items.size(), 2u);  // prefix and suffix only
}

}  // namespace
}  // namespace qv::test
