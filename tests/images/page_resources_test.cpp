// A page's own resources, and registering entries in them.

#include <gtest/gtest.h>

#include "pdf/images/page_resources.h"
#include "pdf/model/model_io.h"

namespace qv {
namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

// Catalog 1, page tree node 2 (with the given resources), pages 3 and 4.
model::ObjectModel resources_doc(std::optional<Object> node_resources, std::optional<Object> page_resources) {
  auto doc = model::new_pdf_object_model();
  doc.set_object({1, 0}, Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object::reference(2)}}));
  Dictionary node{{"Type", Object::name("Pages")},
                  {"Kids", Object(model::Array{{Object::reference(3), Object::reference(4)}})},
                  {"Count", Object::integer(2)}};
  // Without this entry the node has nothing for its pages to inherit.
  if (node_resources) node.set("Resources", *node_resources);
  doc.set_object({2, 0}, Object(std::move(node)));
  for (uint32_t n : {3u, 4u}) {
    Dictionary page{{"Type", Object::name("Page")}, {"Parent", Object::reference(2)}};
    // Only page 3 can get resources of its own. Page 4 stays bare as the sibling that shows
    // whether an edit leaked.
    if (page_resources && n == 3) page.set("Resources", *page_resources);
    doc.set_object({n, 0}, Object(std::move(page)));
  }
  doc.trailer.set("Root", Object::reference(1));
  return doc;
}

// Object 9 is never added to these models. The reference is compared and carried along, so nothing
// needs to stand behind it.
Object font_dict(const char* name) { return Object(Dictionary{{"Font", Object(Dictionary{{name, Object::reference(9)}})}}); }

// Reads the page's own entry, without looking at the parent or resolving a reference, so the page
// must hold a direct dictionary.
const Dictionary& res_of(const model::ObjectModel& doc, uint32_t page) {
  return *doc.get({page, 0})->as_dict()->get("Resources")->as_dict();
}

TEST(PageResources, InheritedResourcesAreCopiedOntoThePage) {
  auto doc = resources_doc(font_dict("F0"), std::nullopt);
  // Page 3 starts without an entry, and F0 reaches it from node 2 alone. A page's own Resources
  // hides the inherited one, so adding QvF1 without first copying F0 would take that font away
  // from the page.
  ASSERT_TRUE(set_page_resource(doc, {3, 0}, "Font", "QvF1", Object::reference(7)));
  const Dictionary& own = res_of(doc, 3);
  EXPECT_TRUE(own.get("Font")->as_dict()->has("F0"));
  EXPECT_TRUE(own.get("Font")->as_dict()->has("QvF1"));
  // The node and the sibling keep what they had.
  EXPECT_EQ(*doc.get({2, 0})->as_dict()->get("Resources"), font_dict("F0"));
  // Page 4 still inherits from the node and gets no copy, as only the edited page needs one.
  EXPECT_FALSE(doc.get({4, 0})->as_dict()->has("Resources"));
}

TEST(PageResources, SharedReferencedResourcesAreEditedInPlace) {
  auto doc = resources_doc(std::nullopt, Object::reference(5));
  doc.set_object({5, 0}, font_dict("F0"));
  // Both pages now refer to object 5, so an entry added through page 3 also reaches page 4.
  doc.get_mut({4, 0})->as_dict()->set("Resources", Object::reference(5));
  ASSERT_TRUE(set_page_resource(doc, {3, 0}, "XObject", "QvIm1", Object::reference(8)));
  // The page must keep its reference; a direct copy in its place would part it from page 4.
  EXPECT_EQ(*doc.get({3, 0})->as_dict()->get("Resources"), Object::reference(5));
  EXPECT_TRUE(doc.get({5, 0})->as_dict()->get("XObject")->as_dict()->has("QvIm1"));
}

TEST(PageResources, NewDictionaryWhenThereIsNoneOrItIsNoDictionary) {
  auto doc = resources_doc(std::nullopt, std::nullopt);
  auto res = page_resources_mut(doc, {3, 0});
  ASSERT_TRUE(res);
  // The result holds a pointer to the dictionary inside the model, hence the two steps to reach
  // it.
  EXPECT_TRUE((*res)->empty());
  // A null and an array are both present on the page but are no dictionaries. The new dictionary
  // starts empty even though the node offers F0, so such an entry does not fall back to the
  // inherited resources.
  for (const Object& odd : {Object(), Object(model::Array{{Object::integer(1)}})}) {
    auto doc2 = resources_doc(font_dict("F0"), odd);
    auto own = page_resources_mut(doc2, {3, 0});
    ASSERT_TRUE(own);
    EXPECT_TRUE((*own)->empty());
    EXPECT_TRUE(doc2.get({3, 0})->as_dict()->get("Resources")->as_dict());
  }
}

TEST(PageResources, Failures) {
  // Object 40 does not exist yet, so the page's reference leads nowhere. That is an error, unlike
  // a page with no entry at all.
  auto doc = resources_doc(std::nullopt, Object::reference(40));
  auto missing = set_page_resource(doc, {3, 0}, "Font", "F", Object::reference(7));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "PDF_REWRITE_FAILED");
  // No object 99 exists, so there is no page to edit.
  EXPECT_FALSE(page_resources_mut(doc, {99, 0}));
  // The same reference now finds a stream, which fails with a message naming the expected kind.
  doc.set_object({40, 0}, Object(model::Stream{Dictionary{}, {}}));
  auto stream = page_resources_mut(doc, {3, 0});
  ASSERT_FALSE(stream);
  EXPECT_NE(stream.error().message.find("Dictionary"), std::string::npos);
  // A category that refers to a stream.
  auto doc2 = resources_doc(std::nullopt, Object(Dictionary{{"Font", Object::reference(41)}}));
  doc2.set_object({41, 0}, Object(model::Stream{Dictionary{}, {}}));
  // A category that refers to a stream is refused, whereas a direct value of the wrong kind, such
  // as the array in the Categories test, is replaced.
  auto bad = set_page_resource(doc2, {3, 0}, "Font", "F", Object::reference(7));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "PDF_REWRITE_FAILED");
}

TEST(PageResources, Categories) {
  // Direct: added beside what is there; a present name is replaced.
  auto doc = resources_doc(std::nullopt, font_dict("F0"));
  // F0 goes from object 9 to 11 under the same name, and F1 is new, so two fonts remain and not
  // three.
  ASSERT_TRUE(set_page_resource(doc, {3, 0}, "Font", "F0", Object::reference(11)));
  ASSERT_TRUE(set_page_resource(doc, {3, 0}, "Font", "F1", Object::reference(12)));
  const Dictionary& fonts = *res_of(doc, 3).get("Font")->as_dict();
  EXPECT_EQ(fonts.size(), 2u);
  EXPECT_EQ(*fonts.get("F0"), Object::reference(11));
  // Referenced and shared: edited in place.
  auto doc2 = resources_doc(std::nullopt, Object(Dictionary{{"XObject", Object::reference(20)}}));
  doc2.set_object({20, 0}, Object(Dictionary{{"Im0", Object::reference(21)}}));
  ASSERT_TRUE(set_page_resource(doc2, {3, 0}, "XObject", "Im1", Object::reference(22)));
  // Im0 and Im1 both stand in object 20, and the page still refers to it.
  EXPECT_EQ(doc2.get({20, 0})->as_dict()->size(), 2u);
  EXPECT_EQ(*res_of(doc2, 3).get("XObject"), Object::reference(20));
  // Any other kind: replaced by a dictionary of the one entry.
  auto doc3 = resources_doc(std::nullopt, Object(Dictionary{{"XObject", Object(model::Array{})}}));
  ASSERT_TRUE(set_page_resource(doc3, {3, 0}, "XObject", "Im1", Object::reference(22)));
  // The whole category is compared, so nothing of the empty array may remain.
  EXPECT_EQ(*res_of(doc3, 3).get("XObject"), Object(Dictionary{{"Im1", Object::reference(22)}}));
}

}  // namespace
}  // namespace qv
