// The field tree and the field listing, on forms written in code.

#include "pdf/forms/fields.h"

#include <gtest/gtest.h>

#include <map>

#include "forms/form_fixture.h"
#include "base/json.h"

namespace qv::test {
namespace {

// Body 1 is an empty stream the appearance states point at.

std::vector<FormFieldInfo> listed(const FormSpec& spec) { return list_form_fields(form_model(spec)); }

// ADD_FAILURE is used because the fatal ASSERT macros do not compile in a function that returns a
// value. On a wrong count the caller goes on with a default FormFieldInfo, so the count in the
// message tells the real cause of later mismatches.
FormFieldInfo only(const FormSpec& spec) {
  auto all = listed(spec);
  if (all.size() != 1) {
    ADD_FAILURE() << "expected one field, got " << all.size();
    return {};
  }
  return all[0];
}

// Body 1 is the state stream, body 2 a field merged with its widget, and extra_objects, when
// given, is body 3. Body 2 is named twice, as an annotation of page 0 and as a field of the form.
FormSpec single(const std::string& field, const std::string& extra_objects = "") {
  FormSpec spec;
  spec.objects = {kState, "<< /Type /Annot /Subtype /Widget /Rect [100 700 300 720] " + field + " >>"};
  if (!extra_objects.empty()) spec.objects.push_back(extra_objects);
  spec.pages = {{2}};
  spec.fields = std::vector<int>{2};
  return spec;
}

// An unset field list and an empty one must both list nothing. Body 2 still stands on page 0 with
// /FT and /T: a field is reached from the form, not from the page.
TEST(FormFields, EmptyForms) {
  FormSpec none = single("/FT /Tx /T (a)");
  none.fields.reset();
  EXPECT_TRUE(listed(none).empty());
  FormSpec empty = single("/FT /Tx /T (a)");
  empty.fields = std::vector<int>{};
  EXPECT_TRUE(listed(empty).empty());
}

TEST(FormFields, KindsAndFlags) {
  struct Case {
    std::string entries;
    FieldKind kind;
  };
  // A missing or unknown /FT falls back to text. Otherwise bits of /Ff refine the kind: 32768 is
  // radio, 65536 push button, 131072 combo. The sum 98304 has both button bits, and the push
  // button wins.
  const Case cases[] = {
      {"/FT /Tx", FieldKind::text},
      {"", FieldKind::text},
      {"/FT /Zz", FieldKind::text},
      {"/FT /Btn", FieldKind::checkbox},
      {"/FT /Btn /Ff 32768", FieldKind::radio},
      {"/FT /Btn /Ff 98304", FieldKind::button},
      {"/FT /Ch /Ff 131072", FieldKind::combo},
      {"/FT /Ch", FieldKind::list},
      {"/FT /Sig", FieldKind::signature},
      {"/FT /Btn /Ff 32768.0", FieldKind::checkbox},  // a Real is no flag value
  };
  for (const auto& c : cases) EXPECT_EQ(only(single("/T (f) " + c.entries)).kind, c.kind) << c.entries;

  auto flags = only(single("/FT /Tx /T (f) /Ff 19148803"));  // 1+2+4096+8192+2097152+262144+16777216
  EXPECT_TRUE(flags.read_only && flags.required && flags.multiline && flags.password && flags.multi_select &&
              flags.editable && flags.comb);
  auto none = only(single("/FT /Tx /T (f)"));
  EXPECT_FALSE(none.read_only || none.required || none.multiline || none.password || none.multi_select ||
               none.editable || none.comb);
  // A negative /MaxLen becomes 0, a limit that is present, while the Real 5.0 counts as no limit.
  // Code using max_len has to tell 0 from nullopt.
  EXPECT_EQ(only(single("/FT /Tx /T (f) /MaxLen -5")).max_len, 0u);
  EXPECT_EQ(only(single("/FT /Tx /T (f) /MaxLen 5.0")).max_len, std::nullopt);
  EXPECT_EQ(only(single("/FT /Tx /T (f) /MaxLen 7")).max_len, 7u);
  EXPECT_EQ(only(single("/FT /Tx /T (f) /TU (Tip)")).tooltip, "Tip");
}

TEST(FormFields, ValuesAndOptions) {
  // An array in /V fills values and leaves value empty. An /Opt item is an [export label] pair or
  // a plain string that serves as both; the one-item array keeps its place with an empty value.
  auto list = only(single("/FT /Ch /T (f) /V [(A) (B)] /Opt [[(e1) (Shown 1)] (Two) [(x)]]"));
  EXPECT_EQ(list.value, "");
  EXPECT_EQ(list.values, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(list.options.size(), 3u);
  EXPECT_EQ(list.options[0].value, "e1");
  EXPECT_EQ(list.options[0].label, "Shown 1");
  EXPECT_EQ(list.options[1].value, "Two");
  EXPECT_EQ(list.options[1].label, "Two");
  EXPECT_EQ(list.options[2].value, "");
  auto text = only(single("/FT /Tx /T (f) /V (Hello)"));
  EXPECT_EQ(text.value, "Hello");
  EXPECT_EQ(text.values, std::vector<std::string>{"Hello"});
  // An empty string adds no entry to values, where "Hello" adds one. The last check needs /V
  // resolved through its reference to body 3.
  auto empty = only(single("/FT /Tx /T (f) /V ()"));
  EXPECT_EQ(empty.value, "");
  EXPECT_TRUE(empty.values.empty());
  EXPECT_EQ(only(single("/FT /Tx /T (f) /V {obj:3}", "(referenced)")).value, "referenced");
}

TEST(FormFields, WidgetDetails) {
  // Boxes are measured from the top of the page: the upper edge 720 on a page 792 high gives y 72.
  auto w = only(single("/FT /Tx /T (f) /Q 1 /DA (/Helv 9.5 Tf 0 g)")).widgets.at(0);
  EXPECT_EQ(w.rect, (Area{100, 72, 200, 20}));
  EXPECT_EQ(w.page, 0u);
  EXPECT_EQ(w.font_size, 9.5f);
  EXPECT_EQ(w.align, 1);
  EXPECT_EQ(w.on_state, std::nullopt);
  // /Q is clamped to 0..2, so 7 reads as 2 and -1 as 0. A /DA without a number before Tf gives
  // size 0.
  EXPECT_EQ(only(single("/FT /Tx /T (f) /Q 7")).widgets[0].align, 2);
  EXPECT_EQ(only(single("/FT /Tx /T (f) /Q -1")).widgets[0].align, 0);
  EXPECT_EQ(only(single("/FT /Tx /T (f) /DA (/Helv Tf)")).widgets[0].font_size, 0.0f);
  // The form's own /DA is the default at the root.
  EXPECT_EQ(only(single("/FT /Tx /T (f)")).widgets[0].font_size, 0.0f);
  FormSpec root_da = single("/FT /Tx /T (f)");
  root_da.acroform_extra = " /DA (/Helv 11 Tf 0 g)";
  EXPECT_EQ(only(root_da).widgets[0].font_size, 11.0f);

  // With /AS present it decides checked, and the field's value follows from it although /V is
  // absent. In the two checks without /AS the name in /V decides, and it ticks the box only where
  // it equals the widget's own on state.
  auto off = only(single("/FT /Btn /T (c) /AS /Off " + states("Yes")));
  EXPECT_EQ(off.widgets[0].on_state, "Yes");
  EXPECT_FALSE(off.widgets[0].checked);
  EXPECT_EQ(off.value, "Off");
  auto on = only(single("/FT /Btn /T (c) /AS /Yes " + states("Yes")));
  EXPECT_TRUE(on.widgets[0].checked);
  EXPECT_EQ(on.value, "Yes");
  EXPECT_TRUE(only(single("/FT /Btn /T (c) /V /On " + states("On"))).widgets[0].checked);
  EXPECT_FALSE(only(single("/FT /Btn /T (c) /V /On " + states("Other"))).widgets[0].checked);
  // /D is read when /N is no dictionary.
  EXPECT_EQ(only(single("/FT /Btn /T (c) /AP << /D << /Off {obj:1} /Down {obj:1} >> >>")).widgets[0].on_state, "Down");
}

TEST(FormFields, RadioGroupsAndTrees) {
  // The group has no /V, so its value B comes from the kid whose /AS is on. The three widgets
  // share one field with the parent's id.
  FormSpec radio;
  radio.objects = {kState, "<< /FT /Btn /Ff 32768 /T (group) /Kids [{obj:3} {obj:4} {obj:5}] >>",
                   "<< /Subtype /Widget /Parent {obj:2} /Rect [10 10 20 20] /AS /Off " + states("A") + " >>",
                   "<< /Subtype /Widget /Parent {obj:2} /Rect [30 10 40 20] /AS /B " + states("B") + " >>",
                   "<< /Subtype /Widget /Parent {obj:2} /Rect [50 10 60 20] /AS /Off " + states("C") + " >>"};
  radio.pages = {{3, 4, 5}};
  radio.fields = std::vector<int>{2};
  auto group = only(radio);
  EXPECT_EQ(group.kind, FieldKind::radio);
  EXPECT_EQ(group.value, "B");
  EXPECT_EQ(group.widgets.size(), 3u);
  EXPECT_EQ(group.id, body_text(2));

  // Names join with dots, and the empty /T of body 4 leaves a trailing one. Body 5 has no /T and
  // is body 4's widget. Body 2 has no widget directly under it and is not listed, which leaves
  // three fields.
  FormSpec tree;
  tree.objects = {kState,
                  "<< /T (Parent) /FT /Tx /V (inherited) /Kids [{obj:3} {obj:4} {obj:6}] >>",
                  "<< /T (child) /Subtype /Widget /Rect [0 0 10 10] >>",
                  "<< /T () /Kids [{obj:5}] >>",
                  "<< /Subtype /Widget /Rect [0 20 10 30] >>",
                  "<< /Kids [{obj:7}] >>",
                  "<< /Subtype /Widget /Rect [0 40 10 50] /V (own) >>"};
  tree.pages = {{3, 5, 7}};
  tree.fields = std::vector<int>{2};
  auto all = listed(tree);
  ASSERT_EQ(all.size(), 3u);
  std::map<std::string, FormFieldInfo> by_name;
  for (auto& f : all) by_name[f.name + "|" + f.id] = f;
  EXPECT_EQ(by_name.count("Parent.child|" + body_text(3)), 1u);
  EXPECT_EQ(by_name.count("Parent.|" + body_text(4)), 1u);
  // A kid without /T that is no widget but has /Kids is a field of its own.
  ASSERT_EQ(by_name.count("Parent|" + body_text(6)), 1u);
  // Body 7's own /V does not count: it is body 6's widget, and the value is looked up from the
  // field through its ancestors.
  EXPECT_EQ(by_name["Parent|" + body_text(6)].value, "inherited");
  EXPECT_EQ(by_name["Parent.child|" + body_text(3)].value, "inherited");
}

TEST(FormFields, WidgetsOffPagesAndBadRects) {
  // Body 3 is dropped for a /Rect of three numbers, and body 5 is on no page. Bodies 6 and 7 name
  // each other as kids, so the walk must end by itself. One field with one widget is left.
  FormSpec spec;
  spec.objects = {kState,
                  "<< /FT /Tx /T (two) /Kids [{obj:3} {obj:4}] >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10] >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] >>",
                  "<< /FT /Tx /T (nowhere) /Subtype /Widget /Rect [0 0 10 10] >>",
                  "<< /FT /Tx /T (cycle) /Kids [{obj:7}] >>",
                  "<< /T (inner) /Kids [{obj:6}] >>"};
  spec.pages = {{3, 4}, {}, {4}};
  spec.fields = std::vector<int>{2, 5, 6};
  auto all = listed(spec);
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].widgets.size(), 1u);
  EXPECT_EQ(all[0].widgets[0].id, body_text(4));
  EXPECT_EQ(all[0].widgets[0].page, 2u);  // listed on pages 0 and 2: the last
}

TEST(FormFields, HostileTreesStayBounded) {
  // A chain of 2,000 nested fields, each named by one shared 10 KB text,
  // with a widget at every level.
  FormSpec spec;
  spec.objects = {kState, "(" + std::string(10000, 'n') + ")"};
  const int depth = 2000;
  for (int i = 0; i < depth; ++i) {
    // Level i has its field at body 3 + 2i and its widget at 4 + 2i. Level 0 is bodies 3 and 4,
    // with kids 5 and 4; the last level has just its widget.
    const int self = 3 + 2 * i;
    std::string kids = i + 1 < depth ? "{obj:" + std::to_string(self + 2) + "} " : "";
    kids += "{obj:" + std::to_string(self + 1) + "}";
    spec.objects.push_back("<< /FT /Tx /T {obj:2} /Kids [" + kids + "] >>");
    spec.objects.push_back("<< /Subtype /Widget /Rect [0 0 10 10] >>");
  }
  spec.pages = {{4}};
  spec.fields = std::vector<int>{3};
  auto m = form_model(spec);
  // Unlimited, the deepest name would hold 2000 x 10,000 bytes, about 20 MB, and the names of the
  // whole chain about 20 GB together.
  auto nodes = collect_form_fields(m);
  EXPECT_EQ(nodes.size(), kMaxFieldDepth);
  for (const auto& n : nodes) EXPECT_LE(n.full_name.size(), kMaxFieldNameBytes);
  auto all = list_form_fields(m);
  ASSERT_EQ(all.size(), 1u);  // only the root's widget is on a page
}

TEST(FormFields, KidsListedTwiceAreOneField) {
  // 25 levels, each listing its one kid twice, and /Fields listing the root
  // twice: 2^26 paths lead to one widget, which is one field.
  FormSpec spec;
  spec.objects = {kState};
  // Level i is body 2 + i and names body 3 + i twice, so body 26 leads to the leaf, body 27. The
  // name has one part for each level, from f0 to f24, before the leaf's.
  const int levels = 25;
  std::string name;
  for (int i = 0; i < levels; ++i) {
    std::string kid = "{obj:" + std::to_string(3 + i) + "}";
    spec.objects.push_back("<< /T (f" + std::to_string(i) + ") /Kids [" + kid + " " + kid + "] >>");
    name += "f" + std::to_string(i) + ".";
  }
  spec.objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (leaf) /Rect [100 700 300 720] >>");
  spec.pages = {{2 + levels}};
  spec.fields = std::vector<int>{2, 2};
  auto all = listed(spec);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, name + "leaf");
}

TEST(FormFields, ReadingOrder) {
  FormSpec spec;
  // Top edges (view y) 10 and 11.9 share a row, 9.9 and 10.1 do not.
  spec.objects = {kState,
                  "<< /FT /Tx /T (b) /Subtype /Widget /Rect [200 772 210 782] >>",      // y 10, x 200
                  "<< /FT /Tx /T (a) /Subtype /Widget /Rect [100 770.1 110 780.1] >>",  // y 11.9, x 100
                  "<< /FT /Tx /T (d) /Subtype /Widget /Rect [0 771.9 10 782.1] >>",     // y 9.9
                  "<< /FT /Tx /T (c) /Subtype /Widget /Rect [0 700 10 710] >>",
                  "<< /FT /Tx /T (p2) /Subtype /Widget /Rect [0 782 10 792] >>"};
  spec.pages = {{2, 3, 4, 5}, {6}};
  spec.fields = std::vector<int>{6, 2, 3, 4, 5};
  std::vector<std::string> names;
  for (const auto& f : listed(spec)) names.push_back(f.name);
  // The page comes first, so p2 is last although its top edge is 0. Within the shared row x
  // decides: x 100 goes before x 200 although it is 1.9 lower. The order of /Fields has no
  // influence.
  EXPECT_EQ(names, (std::vector<std::string>{"d", "a", "b", "c", "p2"}));
}

// An edit places each widget by the page its /P names, where that page
// lists it and stands in the page tree; where it does not, the whole tree
// is walked: either way the edit sees the fields and widgets the listing
// shows, with the same boxes.
TEST(FormFields, AnEditPlacesWidgetsAsTheListingDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> widgets;  // bodies 2.. (body 1 the state stream)
    std::vector<std::vector<int>> pages;
    size_t shown;  // widgets the listing shows
  };
  const std::string w = "/Type /Annot /Subtype /Widget /FT /Tx /Rect [10 10 60 30] /T ";
  // A missing or wrong /P must not lose a widget that a page of the tree lists, and a /P outside
  // the tree must not add one. The last case mixes both ways in one field: body 3 is placed by /P,
  // body 4 has none.
  const std::vector<Case> cases = {
      {"/P names the page that lists it", {"<< " + w + "(a) /P {page:1} >>"}, {{}, {2}}, 1},
      {"no /P", {"<< " + w + "(a) >>"}, {{}, {2}}, 1},
      {"/P names another page", {"<< " + w + "(a) /P {page:0} >>"}, {{}, {2}}, 1},
      {"/P names no dictionary", {"<< " + w + "(a) /P {obj:9} >>"}, {{2}}, 1},
      {"/P names a page outside the tree",
       {"<< " + w + "(a) /P {obj:3} >>", "<< /Type /Page /MediaBox [0 0 99 99] /Annots [{obj:2}] >>"},
       {{}},
       0},
      {"/P names a page under a node outside the tree",
       {"<< " + w + "(a) /P {obj:3} >>", "<< /Type /Page /Parent {obj:4} /Annots [{obj:2}] >>",
        "<< /Type /Pages /Kids [{obj:3}] /Count 1 >>"},
       {{}},
       0},
      {"/P names a page no page lists it on", {"<< " + w + "(a) /P {page:0} >>"}, {{}}, 0},
      {"two widgets, one placed by /P",
       {"<< /FT /Tx /T (two) /Kids [{obj:3} {obj:4}] >>",
        "<< /Type /Annot /Subtype /Widget /Parent {obj:2} /Rect [0 0 10 10] /P {page:0} >>",
        "<< /Type /Annot /Subtype /Widget /Parent {obj:2} /Rect [0 0 20 20] >>"},
       {{3}, {4}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormSpec spec;
    spec.objects = {kState};
    spec.objects.insert(spec.objects.end(), c.widgets.begin(), c.widgets.end());
    spec.pages = c.pages;
    spec.fields = std::vector<int>{2};
    spec.rotate = {90};
    const auto model = form_model(spec);
    auto shown = [](std::vector<FormFieldInfo> fields) {
      std::map<std::string, std::pair<float, float>> out;
      for (const auto& f : fields) {
        for (const auto& widget : f.widgets) out[f.id + "/" + widget.id] = {widget.rect.x, widget.rect.w};
      }
      return out;
    };
    const auto listed_widgets = shown(list_form_fields(model));
    // The fixed count keeps the comparison below from passing when both lists are wrongly empty.
    EXPECT_EQ(listed_widgets.size(), c.shown);
    EXPECT_EQ(shown(list_form_fields_for_edit(model)), listed_widgets);
  }
}

TEST(FormFields, SmallReaders) {
  // The size is the number right before Tf, wherever other operators stand. Size 0 is a valid
  // answer; nullopt means no readable number stands there. A no-break space separates like a
  // blank.
  EXPECT_EQ(da_font_size("/Helv 12 Tf 0 g"), 12.0f);
  EXPECT_EQ(da_font_size("0 g /Helv 9.5 Tf"), 9.5f);
  EXPECT_EQ(da_font_size("/Helv 0 Tf"), 0.0f);
  EXPECT_EQ(da_font_size("Tf 12"), std::nullopt);
  EXPECT_EQ(da_font_size("/Helv x Tf"), std::nullopt);
  EXPECT_EQ(da_font_size("/Helv\u00a010\tTf"), 10.0f);
  EXPECT_EQ(da_font_size(""), std::nullopt);
  EXPECT_EQ(field_kind(std::string("Btn"), 65536 | 32768), FieldKind::button);
}

TEST(FormFields, JsonOfTheListing) {
  auto f = only(single("/FT /Ch /T (f) /V (e1) /Opt [[(e1) (One)]]"));
  // The key order is checked too, so the keys are collected in iteration order and compared as a
  // list. An unset maxLen becomes null and does not drop its key.
  Json j = form_field_list_to_json({f});
  std::vector<std::string> keys;
  for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "kind", "value", "values", "options", "readOnly", "required",
                                            "multiline", "password", "multiSelect", "editable", "comb", "maxLen",
                                            "tooltip", "widgets"}));
  EXPECT_EQ(j[0]["kind"], "list");
  EXPECT_EQ(j[0]["options"][0], (Json{{"value", "e1"}, {"label", "One"}}));
  EXPECT_TRUE(j[0]["maxLen"].is_null());
  EXPECT_EQ(
      dump_json(j[0]["widgets"][0]),
      R"({"id":")" + body_text(2) +
          R"(","page":0,"rect":{"x":100.0,"y":72.0,"w":200.0,"h":20.0},"onState":null,"checked":false,"fontSize":0.0,"align":0})");
}

}  // namespace
}  // namespace qv::test
