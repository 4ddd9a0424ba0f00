// The object-model helpers: typed reads, inheritance limits, the page list,
// /Annots and /Contents, numbers and object-id texts.

#include <gtest/gtest.h>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"

namespace qv::model {
namespace {

// The items may be objects of any kind; the tests also build /Kids, /Annots and /Contents lists of
// references with it.
Object num_array(std::initializer_list<Object> items) { return Object(Array{items}); }

// A catalog (1), a root /Pages (2) and whatever the test adds.
ObjectModel document_with_root(Dictionary root) {
  ObjectModel model;
  model.set_object({1, 0}, Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object::reference(2)}}));
  root.set("Type", Object::name("Pages"));
  model.set_object({2, 0}, Object(std::move(root)));
  model.trailer.set("Root", Object::reference(1));
  return model;
}

// Each key of the dictionary stands for one kind of value, direct or behind a reference. The reads
// follow references first and then want the right type: a value of another type gives nullopt or
// nullptr, the same answer as a missing key.
TEST(TypedReads, NumbersNamesAndDictionaries) {
  ObjectModel model;
  model.set_object({5, 0}, Object::real(2.5f));
  model.set_object({6, 0}, Object(Stream{}));
  model.set_object({7, 0}, Object(Dictionary{{"A", Object::integer(1)}}));
  Dictionary dict{{"Int", Object::integer(7)},
                  {"Ref", Object::reference(5)},
                  {"Str", Object::string("7")},
                  {"Type", Object::name("Page")},
                  {"Bad", Object::name(std::string("a\xff", 2))},
                  {"Stream", Object::reference(6)},
                  {"Dict", Object::reference(7)},
                  {"Dangling", Object::reference(99)},
                  {"Nums", num_array({Object::integer(1), Object::string("x"), Object::name("N"), Object::real(2.5f),
                                      Object::integer(3), Object::reference(5)})}};
  EXPECT_EQ(get_number(model, dict, "Int"), 7.0f);
  EXPECT_EQ(get_number(model, dict, "Ref"), 2.5f);
  // A string of digits is not turned into a number.
  EXPECT_EQ(get_number(model, dict, "Str"), std::nullopt);
  EXPECT_EQ(get_number(model, dict, "Missing"), std::nullopt);
  EXPECT_EQ(get_name(model, dict, "Type"), "Page");
  EXPECT_EQ(get_name(model, dict, "Str"), std::nullopt);
  // The lone byte 0xFF is not valid UTF-8, so it is read as U+FFFD, the bytes EF BF BD; a name
  // read this way can differ from the stored one.
  EXPECT_EQ(get_name(model, dict, "Bad"), "a\xEF\xBF\xBD");
  // A stream has a dictionary of its own, but it does not count as one here.
  EXPECT_EQ(get_dictionary(model, dict, "Stream"), nullptr);
  ASSERT_NE(get_dictionary(model, dict, "Dict"), nullptr);
  EXPECT_TRUE(get_dictionary(model, dict, "Dict")->has("A"));
  // Of six items four are kept, in their order: 1, 2.5, 3 and the 2.5 behind the reference to
  // object 5. The string and the name are dropped without leaving a gap, so an index in the result
  // need not match one in the array.
  EXPECT_EQ(get_number_array(model, dict, "Nums"), (std::vector<float>{1, 2.5f, 3, 2.5f}));
  EXPECT_TRUE(get_number_array(model, dict, "Missing").empty());
  // A value that is no array gives an empty list, as a missing key does.
  EXPECT_TRUE(number_array(model, Object(dict)).empty());
  // A dangling reference stays a reference, so the typed reads find no value.
  ASSERT_NE(get_resolved(model, dict, "Dangling"), nullptr);
  EXPECT_TRUE(get_resolved(model, dict, "Dangling")->is_reference());
  EXPECT_EQ(get_resolved(model, dict, "Missing"), nullptr);
  EXPECT_EQ(reference_id(Object::reference(12, 3)), (ObjectId{12, 3}));
  EXPECT_EQ(reference_id(Object::integer(12)), std::nullopt);
}

// Object 1 leads to 2, 2 to 3, and 3 holds 42. Both functions must go to the end of the chain;
// stopping after one step would give another reference.
TEST(TypedReads, ReferenceChainsAreFollowed) {
  ObjectModel model;
  model.set_object({1, 0}, Object::reference(2));
  model.set_object({2, 0}, Object::reference(3));
  model.set_object({3, 0}, Object::integer(42));
  EXPECT_EQ(dereference(model, Object::reference(1)).as_integer(), 42);
  EXPECT_EQ(resolve_reference(model, Object::reference(1)).as_integer(), 42);
}

// A chain of `length` /Pages dictionaries above page 100, linked through
// references; the key stands only on the ancestor at `key_at` (1 = parent).
ObjectModel parent_chain(int length, int key_at) {
  ObjectModel model;
  // The ancestors take the ids from 1 to `length`, so `length` has to stay below 100 or one of
  // them would overwrite this page.
  model.set_object({100, 0}, Object(Dictionary{{"Type", Object::name("Page")}, {"Parent", Object::reference(1)}}));
  for (int i = 1; i <= length; ++i) {
    Dictionary node{{"Type", Object::name("Pages")}};
    // The topmost node gets no /Parent, so a walk that does not meet its limit ends there.
    if (i < length) node.set("Parent", Object::reference(static_cast<uint32_t>(i + 1)));
    if (i == key_at) node.set("Rotate", Object::integer(90));
    model.set_object({static_cast<uint32_t>(i), 0}, Object(std::move(node)));
  }
  return model;
}

// Both chains have 70 ancestors and both hold the key, so only the limit can make the second
// lookup fail: the 64th ancestor is still read, the 65th is not.
TEST(Inheritance, PageEntryLooksAtThePageAndAtMost64Ancestors) {
  EXPECT_EQ(inherited_page_entry(parent_chain(70, 64), {100, 0}, "Rotate"), Object::integer(90));
  EXPECT_EQ(inherited_page_entry(parent_chain(70, 65), {100, 0}, "Rotate"), std::nullopt);
}

// The limit is one ancestor shorter than that of inherited_page_entry, because the 64 dictionaries
// looked at include the starting one. A key on the 64th ancestor is therefore found by page id but
// not from the page's dictionary.
TEST(Inheritance, EntryLooksAtTheDictionaryAndAtMost63Ancestors) {
  ObjectModel found = parent_chain(70, 63);
  EXPECT_NE(inherited_entry(found, *found.get({100, 0})->as_dict(), "Rotate"), nullptr);
  ObjectModel missed = parent_chain(70, 64);
  EXPECT_EQ(inherited_entry(missed, *missed.get({100, 0})->as_dict(), "Rotate"), nullptr);
}

// Object 2 inherits from object 1 through a reference, while object 3 has its parent written
// inline.
TEST(Inheritance, PageEntryCopiesTheValueAsStoredAndStopsAtADirectParent) {
  ObjectModel model;
  model.set_object({1, 0}, Object(Dictionary{{"Resources", Object::reference(9)}, {"Null", Object()}}));
  model.set_object({9, 0}, Object(Dictionary{}));
  model.set_object({2, 0}, Object(Dictionary{{"Parent", Object::reference(1)}}));
  model.set_object({3, 0}, Object(Dictionary{{"Parent", Object(Dictionary{{"Rotate", Object::integer(90)}})}}));
  // The result is the reference to object 9, not the dictionary it leads to, so a caller that
  // needs the content has to resolve it.
  EXPECT_EQ(inherited_page_entry(model, {2, 0}, "Resources"), Object::reference(9));
  // A stored null counts as found: the result holds a null object, which is not the same as
  // nullopt.
  EXPECT_EQ(inherited_page_entry(model, {2, 0}, "Null"), Object());
  // The two lookups differ on an inline parent: the one by page id goes up through references
  // only, whereas inherited_entry on the next line reads the inline dictionary too.
  EXPECT_EQ(inherited_page_entry(model, {3, 0}, "Rotate"), std::nullopt);
  EXPECT_NE(inherited_entry(model, *model.get({3, 0})->as_dict(), "Rotate"), nullptr);
  EXPECT_EQ(inherited_page_entry(model, {42, 0}, "Rotate"), std::nullopt);
}

// The kids of node 3 come before its sibling 4, which gives 5, 6, 4 and then 9. The integer 5
// among the root's kids has the number of a real page but is no reference, so it adds nothing.
TEST(Pages, DepthFirstOrderAndKidsWithoutType) {
  ObjectModel model = document_with_root(Dictionary{{"Kids", num_array({Object::reference(3), Object::reference(4),
                                                                         Object::integer(5), Object::reference(8),
                                                                         Object::reference(9)})}});
  model.set_object({3, 0}, Object(Dictionary{{"Type", Object::name("Pages")},
                                             {"Kids", Object::reference(10)}}));  // /Kids through a reference
  model.set_object({10, 0}, num_array({Object::reference(5), Object::reference(6)}));
  model.set_object({5, 0}, Object(Dictionary{{"Type", Object::name("Page")}}));
  model.set_object({6, 0}, Object(Dictionary{}));                                   // no /Type: a page
  model.set_object({4, 0}, Object(Dictionary{{"Type", Object::name("Page")}}));
  model.set_object({8, 0}, Object(Dictionary{{"Type", Object::name("Annot")}}));   // skipped
  // 9 is missing: counts as a page.
  EXPECT_EQ(page_ids(model), (std::vector<ObjectId>{{5, 0}, {6, 0}, {4, 0}, {9, 0}}));
  // The direct integer and the annotation are passed over, and counted so.
  EXPECT_EQ(walk_page_tree(model).skipped, 2u);
}

// A tree that loops back on itself gives each page it reaches once, as
// readers that recover from such trees count them, and the walk ends.
TEST(Pages, TreesThatLoopGiveEachPageOnce) {
  auto pages_node = [](std::vector<Object> kids) {
    return Object(Dictionary{{"Type", Object::name("Pages")}, {"Kids", Object(Array{std::move(kids)})}});
  };
  struct Case {
    const char* name;
    std::vector<Object> root_kids;
    std::vector<std::pair<uint32_t, Object>> nodes;
    std::vector<ObjectId> pages;
  };
  // In the first case the root lists itself again after page 3; in the second, node 4 lists itself
  // after page 5; in the third, nodes 4 and 6 list each other and no page is ever reached.
  const Case cases[] = {
      {"back to the root", {Object::reference(3), Object::reference(2)}, {}, {{3, 0}}},
      {"a node of itself", {Object::reference(3), Object::reference(4)},
       {{4, pages_node({Object::reference(5), Object::reference(4)})}}, {{3, 0}, {5, 0}}},
      {"a ring without pages", {Object::reference(4)},
       {{4, pages_node({Object::reference(6)})}, {6, pages_node({Object::reference(4)})}}, {}},
  };
  for (const Case& c : cases) {
    ObjectModel model = document_with_root(Dictionary{{"Kids", Object(Array{c.root_kids})}});
    // Both pages exist in every case, but only those the tree leads to may be listed: page 5 is
    // left out of the first case and both are left out of the ring.
    for (uint32_t page : {3u, 5u}) model.set_object({page, 0}, Object(Dictionary{{"Type", Object::name("Page")}}));
    for (const auto& [number, node] : c.nodes) model.set_object({number, 0}, node);
    EXPECT_EQ(page_ids(model), c.pages) << c.name;
    // A node met again is passed over without being counted as skipped, unlike a kid of the wrong
    // kind.
    EXPECT_EQ(walk_page_tree(model).skipped, 0u) << c.name;
  }
}

// A tree is regular where every node is typed /Pages with the /Count of the
// pages under it and every page is typed /Page, has no /Kids and is listed
// once: every reader walks such a tree alike.
TEST(Pages, RegularTreesAreTold) {
  // The entries are taken by value so that their objects can be moved into the dictionary.
  auto typed = [](const char* type, std::vector<std::pair<std::string, Object>> more = {}) {
    Dictionary dict{{"Type", Object::name(type)}};
    for (auto& [key, value] : more) dict.set(key, std::move(value));
    return Object(std::move(dict));
  };
  auto refs = [](std::vector<uint32_t> numbers) {
    std::vector<Object> items;
    for (uint32_t n : numbers) items.push_back(Object::reference(n));
    return Object(Array{std::move(items)});
  };
  struct Case {
    const char* name;
    Object kids;
    int64_t count;
    Object node;  // object 4
    Object page;  // object 5
    bool regular;
  };
  // Each irregular case has one fault and is otherwise in order. The page listed twice has a
  // /Count of 2, matching its two entries, and the inline kid has a /Count of 1, matching its one
  // real page, so a wrong count cannot be what makes them fail. An empty /Kids is enough to make a
  // page irregular.
  const Case cases[] = {
      {"pages and a node", refs({3, 4}), 2, typed("Pages", {{"Kids", refs({5})}, {"Count", Object::integer(1)}}),
       typed("Page"), true},
      {"a root's count that is wrong", refs({3, 4}), 3,
       typed("Pages", {{"Kids", refs({5})}, {"Count", Object::integer(1)}}), typed("Page"), false},
      {"an inner count that is wrong", refs({3, 4}), 2,
       typed("Pages", {{"Kids", refs({5})}, {"Count", Object::integer(2)}}), typed("Page"), false},
      {"an untyped page", refs({3, 5}), 2, Object(), Object(Dictionary{}), false},
      {"a page with kids", refs({3, 5}), 2, Object(), typed("Page", {{"Kids", refs({})}}), false},
      {"a page listed twice", refs({3, 3}), 2, Object(), Object(), false},
      {"a kid written inline", Object(Array{{Object::reference(3), Object::integer(7)}}), 1, Object(), Object(),
       false},
  };
  for (const Case& c : cases) {
    ObjectModel model = document_with_root(Dictionary{{"Kids", c.kids}, {"Count", Object::integer(c.count)}});
    model.set_object({3, 0}, typed("Page"));
    // A null object in the table means that the case does not use this number, and the object is
    // then not created.
    if (!c.node.is_null()) model.set_object({4, 0}, c.node);
    if (!c.page.is_null()) model.set_object({5, 0}, c.page);
    EXPECT_EQ(walk_page_tree(model).regular, c.regular) << c.name;
  }
  EXPECT_FALSE(walk_page_tree(ObjectModel{}).regular) << "no tree at all";
}

// Neither a model without a /Root nor a catalog whose /Pages is written inline is an error; both
// give an empty list.
TEST(Pages, NoPagesReferenceGivesAnEmptyList) {
  ObjectModel model;
  EXPECT_TRUE(page_ids(model).empty());
  model.trailer.set("Root", Object::reference(1));
  model.set_object({1, 0}, Object(Dictionary{{"Pages", Object(Dictionary{{"Kids", num_array({})}})}}));
  EXPECT_TRUE(page_ids(model).empty());
}

// Node 1000 + i holds page 5000 + i and then the next node, so every level adds one page.
TEST(Pages, NestingDeeperThan256LevelsIsSkipped) {
  ObjectModel model = document_with_root(Dictionary{{"Kids", num_array({Object::reference(1000)})}});
  const uint32_t depth = 300;
  for (uint32_t i = 0; i < depth; ++i) {
    model.set_object({1000 + i, 0}, Object(Dictionary{{"Type", Object::name("Pages")},
                                                      {"Kids", num_array({Object::reference(5000 + i),
                                                                          Object::reference(1000 + i + 1)})}}));
    model.set_object({5000 + i, 0}, Object(Dictionary{{"Type", Object::name("Page")}}));
  }
  const auto pages = page_ids(model);
  // The root is the first of the 256 levels, which leaves 255 nodes with a page each, 5000 to
  // 5254. The last node's second kid, 1300, does not exist and would count as a page, but it lies
  // below the limit and is never reached.
  EXPECT_EQ(pages.size(), 255u);
  EXPECT_EQ(pages.front(), (ObjectId{5000, 0}));
}

TEST(Annots, ReadThroughAReferenceAndWrittenDirect) {
  ObjectModel model;
  model.set_object({3, 0}, Object(Dictionary{{"Annots", Object::reference(4)}}));
  model.set_object({4, 0}, num_array({Object::reference(5), Object::reference(6)}));
  EXPECT_EQ(page_annots(model, {3, 0}), (std::vector<Object>{Object::reference(5), Object::reference(6)}));
  // The new list is written into the page itself and object 4 is not changed, so anything else
  // that refers to that array still sees the old list.
  ASSERT_TRUE(set_page_annots(model, {3, 0}, {Object::reference(6)}));
  EXPECT_EQ(*model.get({3, 0})->as_dict()->get("Annots"), num_array({Object::reference(6)}));
  EXPECT_TRUE(model.get({4, 0}));  // the old array object stays
  // An empty list removes the key rather than leaving an empty array.
  ASSERT_TRUE(set_page_annots(model, {3, 0}, {}));
  EXPECT_FALSE(model.get({3, 0})->as_dict()->has("Annots"));
  // Reading from a page that does not exist gives an empty list, while writing to it below fails
  // and names the object.
  EXPECT_TRUE(page_annots(model, {99, 0}).empty());
  auto failed = set_page_annots(model, {99, 0}, {Object()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "PDF_EDIT_FAILED");
  EXPECT_EQ(failed.error().message, "object 99 0 not found");
}

// Objects 1 to 4 are pages with an array, a reference to a stream, a reference to an array and no
// entry at all. Object 6 has a dangling reference, and object 8 is no dictionary.
TEST(Contents, EveryFormOfTheEntry) {
  ObjectModel model;
  model.set_object({10, 0}, num_array({Object::reference(11), Object::reference(12)}));
  model.set_object({9, 0}, Object(Stream{}));
  model.set_object({1, 0}, Object(Dictionary{{"Contents", num_array({Object::reference(5), Object::integer(3),
                                                                     Object::reference(7)})}}));
  model.set_object({2, 0}, Object(Dictionary{{"Contents", Object::reference(9)}}));
  model.set_object({3, 0}, Object(Dictionary{{"Contents", Object::reference(10)}}));
  model.set_object({4, 0}, Object(Dictionary{}));
  model.set_object({6, 0}, Object(Dictionary{{"Contents", Object::reference(77)}}));
  model.set_object({8, 0}, Object::integer(1));
  // The integer is dropped. Objects 5 and 7 are not in the model, so this also shows that the ids
  // in an array are passed on without a check that they exist.
  EXPECT_EQ(*page_content_ids(model, {1, 0}), (std::vector<ObjectId>{{5, 0}, {7, 0}}));
  EXPECT_EQ(*page_content_ids(model, {2, 0}), (std::vector<ObjectId>{{9, 0}}));
  // The ids are those of the array's items, not that of object 10, which holds the array.
  EXPECT_EQ(*page_content_ids(model, {3, 0}), (std::vector<ObjectId>{{11, 0}, {12, 0}}));
  EXPECT_TRUE(page_content_ids(model, {4, 0})->empty());
  // A single reference has to be looked up to tell a stream from an array, so a dangling one is an
  // error here, unlike one inside an array.
  EXPECT_EQ(page_content_ids(model, {6, 0}).error().code, "PDF_REWRITE_FAILED");
  EXPECT_EQ(page_content_ids(model, {8, 0}).error().message, "invalid object type: expected Dictionary, found Integer");

  Stream direct;
  direct.content = {'q', ' ', 'Q'};
  model.set_object({20, 0}, Object(Dictionary{{"Contents", Object(direct)}}));
  const size_t before = model.objects.size();
  // A stream written inline has no id to return, so the call moves its content into a new object.
  // This read can therefore change the model, which is why the number of objects is taken before
  // it.
  auto ids = page_content_ids(model, {20, 0});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(model.objects.size(), before + 1);
  EXPECT_EQ(model.get(ids->front())->as_stream()->content, direct.content);

  ASSERT_TRUE(set_page_contents(model, {20, 0}, *ids));
  // Even a single id is written as an array.
  EXPECT_EQ(*model.get({20, 0})->as_dict()->get("Contents"), num_array({Object(ids->front())}));
  ASSERT_TRUE(set_page_contents(model, {20, 0}, {}));
  // An empty list leaves an empty array in the page, whereas set_page_annots removes its key.
  EXPECT_EQ(*model.get({20, 0})->as_dict()->get("Contents"), num_array({}));
  EXPECT_EQ(set_page_contents(model, {8, 0}, {}).error().code, "PDF_REWRITE_FAILED");
}

TEST(Streams, DecodedContent) {
  Stream plain;
  plain.content = {'a', 'b'};
  EXPECT_EQ(decoded_stream_content(plain), plain.content);
  Stream flate;
  flate.dict.set("Filter", Object::name("FlateDecode"));
  const std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
  flate.content = flate_encode(data);
  EXPECT_EQ(decoded_stream_content(flate), data);
  flate.content = {1, 2, 3, 4, 5, 6};
  // Data that cannot be inflated gives no bytes and no error, so a caller cannot tell it from an
  // empty stream.
  EXPECT_TRUE(decoded_stream_content(flate).empty());
}

TEST(Numbers, SetIntegerAndReal) {
  Dictionary dict{{"A", Object::string("old")}};
  set_integer(dict, "A", -5);
  set_real(dict, "B", 1.5f);
  EXPECT_EQ(*dict.get("A"), Object::integer(-5));
  EXPECT_EQ(*dict.get("B"), Object::real(1.5f));
  EXPECT_EQ(dict.begin()->first, "A");  // replaced where it stood
  // The entries are applied in order and the last one wins: A goes from -5 to 2, C is added as 1
  // and then becomes 3. With B that makes three keys.
  extend_dictionary(dict, {{"C", Object::integer(1)}, {"A", Object::integer(2)}, {"C", Object::integer(3)}});
  EXPECT_EQ(dict.size(), 3u);
  EXPECT_EQ(*dict.get("A"), Object::integer(2));
  EXPECT_EQ(*dict.get("C"), Object::integer(3));
}

TEST(ObjectIdText, Table) {
  struct Case {
    const char* text;
    std::optional<ObjectId> id;
  };
  // The object number decides whether the text is accepted: it may have a plus sign but needs
  // digits and must fit 32 bits, so 4294967296 is refused. The generation is lenient: missing,
  // unreadable or above 65535, as 70000 is, it becomes 0, and later words are ignored. The em
  // space literal is split in two because the 4 would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"12 0", ObjectId{12, 0}},
      {"12", ObjectId{12, 0}},
      {"  +12 \t 0  ", ObjectId{12, 0}},
      {"12 3", ObjectId{12, 3}},
      {"12 70000", ObjectId{12, 0}},
      {"12 x", ObjectId{12, 0}},
      {"12 3 9 9", ObjectId{12, 3}},
      {"4294967295 65535", ObjectId{4294967295u, 65535}},
      {"12\xE2\x80\x83" "4", ObjectId{12, 4}},  // an em space separates words too
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-1 0", std::nullopt},
      {"x 0", std::nullopt},
      {"+ 0", std::nullopt},
      {"4294967296 0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto id = parse_u32(c.text);
    if (c.id) {
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(*id, *c.id) << c.text;
    } else {
      ASSERT_FALSE(id) << c.text;
      EXPECT_EQ(id.error().code, "ANNOTATION_NOT_FOUND");
      // The message repeats the code and does not quote the text that was refused.
      EXPECT_EQ(id.error().message, "ANNOTATION_NOT_FOUND");
    }
  }
}

// Z goes in before A so that a dictionary sorted by key would fail, and setting Z again must
// neither move it nor add a second entry.
TEST(Dictionaries, KeepInsertionOrderAndReplaceInPlace) {
  Dictionary dict;
  dict.set("Z", Object::integer(1));
  dict.set("A", Object::integer(2));
  dict.set("Z", Object::integer(3));
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ(*dict.get("Z"), Object::integer(3));
  EXPECT_TRUE(dict.remove("Z"));
  // The result tells whether there was a key to remove, so a second removal gives false.
  EXPECT_FALSE(dict.remove("Z"));
  EXPECT_EQ(dict.size(), 1u);
}

}  // namespace
}  // namespace qv::model
