// Adding link annotations.

#include "content/content_fixture.h"
#include "pdf/content/links.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"

namespace qv::test {
namespace {

// Checks link annotations at three levels: how an address is normalised or refused, which
// dictionary add_link_to_model writes into an object model, and what the pdf_content_add_link
// command leaves in a saved file. The command tests share a fixture that saves the open document,
// loads the copy into a fresh model and returns copies of its link dictionaries. A test on an
// encrypted file therefore has to set password_ before it asks for the links.
TEST(LinkAddress, Rules) {
  struct Case {
    const char* uri;
    const char* address;  // "" for INVALID_URI
  } cases[] = {
      {"example.com", "https://example.com"},
      {"  HTTP://Example.com/a b  ", "HTTP://Example.com/a b"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"mailto:", "mailto:"},
      {"http://", "http://"},
      {"https://x", "https://x"},
      {"ftp://example.com", ""},
      {"localhost", ""},
      {"my site.com", ""},
      {"", ""},
      {" \t ", ""},
      {"https:/", ""},
      // A /URI holds 7-bit ASCII: other bytes of the UTF-8 are percent-encoded.
      {"https://例え.jp/ü?q=é", "https://%E4%BE%8B%E3%81%88.jp/%C3%BC?q=%C3%A9"},
      {"bücher.de", "https://b%C3%BCcher.de"},
  };
  for (const auto& c : cases) {
    auto got = link_address(c.uri);
    if (*c.address) {
      // ASSERT leaves the whole test, so a failed result is never dereferenced on the next line.
      ASSERT_TRUE(got) << c.uri;
      EXPECT_EQ(*got, c.address);
    } else {
      ASSERT_FALSE(got) << c.uri;
      EXPECT_EQ(got.error().code, "INVALID_URI");
    }
  }
}

// The dictionary as the link writer makes it, before PDFium saves it again.
TEST(LinkWriter, EntriesInOrderAndAnnotsForms) {
  auto bytes = content_pdf({{""}, {""}});
  auto model = model::load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model);
  const auto pages = model::page_ids(*model);
  // One link carries an address and the other a target page, so that the first gets /A and the
  // second /Dest.
  ASSERT_TRUE(add_link_to_model(*model, 0, Area{72, 72, 144, 36}, "https://a.example", std::nullopt));
  ASSERT_TRUE(add_link_to_model(*model, 0, Area{72, 72, 144, 36}, std::nullopt, 1u));
  auto annots = model::page_annots(*model, pages[0]);
  ASSERT_EQ(annots.size(), 2u);
  std::vector<std::string> keys;
  // The keys are collected as the dictionary iterates, so the comparison below covers their order
  // as well as their presence.
  for (const auto& [key, value] : *model::dereference(*model, annots[0]).as_dict()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "Rect", "Border", "P", "A"}));
  keys.clear();
  for (const auto& [key, value] : *model::dereference(*model, annots[1]).as_dict()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "Rect", "Border", "P", "Dest"}));

  // A referenced /Annots array is extended where it stands; one that is no
  // array gives way to a list of the page's own holding the link.
  const model::ObjectId list = model->add_object(model::Object(model::Array{}));
  model->get_mut(pages[1])->as_dict()->set("Annots", model::Object(list));
  ASSERT_TRUE(add_link_to_model(*model, 1, Area{1, 1, 5, 5}, std::nullopt, 0u));
  // The link is counted through the list's own id: this shows that the shared array grew, and the
  // next line that the page still refers to it.
  EXPECT_EQ(model->get(list)->as_array()->items.size(), 1u);
  EXPECT_EQ(*model->get(pages[1])->as_dict()->get("Annots"), model::Object(list));
  model->get_mut(pages[1])->as_dict()->set("Annots", model::Object::integer(3));
  ASSERT_TRUE(add_link_to_model(*model, 1, Area{1, 1, 5, 5}, std::nullopt, 0u));
  // One, not two: the link in the earlier list went out of the page's reach when the integer
  // replaced the reference.
  EXPECT_EQ(model::page_annots(*model, pages[1]).size(), 1u);
  // A reference that leads to no object is treated like a value that is no array.
  const model::ObjectId missing{9999, 0};
  model->get_mut(pages[1])->as_dict()->set("Annots", model::Object(missing));
  ASSERT_TRUE(add_link_to_model(*model, 1, Area{1, 1, 5, 5}, std::nullopt, 0u));
  EXPECT_EQ(model::page_annots(*model, pages[1]).size(), 1u);
}

class ContentLinkTest : public ContentTest {
 protected:
  // The link annotations of the page in the saved document.
  std::vector<model::Dictionary> saved_links(uint32_t doc, uint32_t page, model::ObjectModel* out_model = nullptr) {
    // The counter gives each save its own file name, links-0.pdf, then links-1.pdf, as one test
    // may call this several times.
    auto model = model::load_object_model(read_file(save_copy(doc, "links-" + std::to_string(counter_++) + ".pdf")),
                                          password_);
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded here
    // and an empty list returned.
    EXPECT_TRUE(model);
    std::vector<model::Dictionary> out;
    if (!model) return out;
    const auto pages = model::page_ids(*model);
    for (const auto& item : model::page_annots(*model, pages.at(page))) {
      const model::Object& annot = model::dereference(*model, item);
      const model::Object* subtype = annot.as_dict() ? annot.as_dict()->get("Subtype") : nullptr;
      // The dictionary is copied, so the result outlives the local model.
      if (subtype && subtype->is_name("Link")) out.push_back(*annot.as_dict());
    }
    // Moved out last, because the loop above holds references into the model.
    if (out_model) *out_model = std::move(*model);
    return out;
  }
  // /Rect must be present as a direct array of numbers; nothing here follows a reference or checks
  // for null.
  std::vector<float> rect_of(const model::Dictionary& d) {
    std::vector<float> out;
    for (const auto& v : d.get("Rect")->as_array()->items) out.push_back(*v.as_number());
    return out;
  }
  int counter_ = 0;
  std::optional<std::string> password_;
};

TEST_F(ContentLinkTest, PageAndWebLinks) {
  const std::string square = "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >> ";
  uint32_t doc = open_content({{"", 0, 612, 792, " /Annots [" + square + square + square + "]"}, {"", 90}, {""}});
  Json s = ok("pdf_content_add_link",
              {{"doc", doc}, {"page", 0}, {"link", {{"rect", {{"x", 72}, {"y", 72}, {"w", 144}, {"h", 36}}}, {"targetPage", 2}}}});
  EXPECT_EQ(s["undoLabel"], "add_link");
  // The array form lists rect, uri and targetPage in that order; both targets are given here to
  // see which one is used.
  ok("pdf_content_add_link",
     {{"doc", doc}, {"page", 1}, {"link", Json::array({Json::array({10, 20, 100, 50}), "example.com/ü", 1})}});
  ok("pdf_content_add_link",
     {{"doc", doc}, {"page", 1}, {"link", {{"rect", {{"x", 300}, {"y", 300}, {"w", -100}, {"h", -50}}}, {"uri", nullptr}, {"targetPage", 0}}}});

  model::ObjectModel model;
  auto first = saved_links(doc, 0, &model);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(model::page_annots(model, model::page_ids(model)[0]).size(), 4u);  // the new one last
  // The request measures from the top left, the file from the bottom left: 792 - 72 - 36 = 684 for
  // the lower edge, 792 - 72 = 720 for the upper, and x runs from 72 to 72 + 144 = 216.
  EXPECT_EQ(rect_of(first[0]), (std::vector<float>{72, 684, 216, 720}));
  EXPECT_EQ(first[0].get("Border")->as_array()->items.size(), 3u);
  const auto& dest = first[0].get("Dest")->as_array()->items;
  EXPECT_EQ(dest[0], model::Object(model::page_ids(model)[2]));
  EXPECT_TRUE(dest[1].is_name("Fit"));

  auto turned = saved_links(doc, 1);
  ASSERT_EQ(turned.size(), 2u);
  // On the page turned by 90 the axes swap: the displayed y range 20 to 70 becomes the file's x
  // range, and the displayed x range 10 to 110 its y range.
  EXPECT_EQ(rect_of(turned[0]), (std::vector<float>{20, 10, 70, 110}));
  EXPECT_FALSE(turned[0].has("Dest"));  // the address wins
  const model::Dictionary& action = *turned[0].get("A")->as_dict();
  EXPECT_TRUE(action.get("S")->is_name("URI"));
  EXPECT_EQ(action.get("URI")->as_string()->bytes, "https://example.com/%C3%BC");
  // This link was asked for with a negative width and height; its corners must still be stored
  // lower left first.
  const auto back = rect_of(turned[1]);
  EXPECT_LE(back[0], back[2]);
  EXPECT_LE(back[1], back[3]);

  Json links = ok("pdf_links", {{"doc", doc}, {"page", 0}});
  // The page holds four annotations, but the three squares are not listed as links.
  EXPECT_EQ(links.size(), 1u) << links.dump();
  // One undo for each link added; the link on page 0 was the first, so it goes with the last undo.
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_TRUE(saved_links(doc, 0).empty());
}

TEST_F(ContentLinkTest, RefusalsInOrder) {
  uint32_t doc = open_content({{""}, {""}});
  const Json before = state(doc);
  const Json r = {{"x", 1}, {"y", 1}, {"w", 10}, {"h", 10}};
  // Several cases break two rules at once, and the code shows which check comes first: page
  // numbers before the address. A blank uri is not an absent one: it is refused even beside a
  // valid targetPage, whereas null counts as not given.
  struct Case {
    uint32_t page;
    Json link;
    const char* code;
  } cases[] = {
      {2, {{"rect", r}, {"uri", "ftp://x"}}, "PAGE_OUT_OF_RANGE"},
      {0, {{"rect", r}, {"targetPage", 2}, {"uri", "nope"}}, "PAGE_OUT_OF_RANGE"},
      {0, {{"rect", r}}, "INVALID_LINK"},
      {0, {{"rect", r}, {"uri", nullptr}, {"targetPage", nullptr}}, "INVALID_LINK"},
      {0, {{"rect", r}, {"uri", "  "}, {"targetPage", 1}}, "INVALID_URI"},
      {0, {{"rect", r}, {"uri", "ftp://x"}}, "INVALID_URI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code("pdf_content_add_link", {{"doc", doc}, {"page", c.page}, {"link", c.link}}), c.code) << c.link.dump();
  }
  EXPECT_EQ(state(doc), before);
  // Malformed requests, unlike the cases above, are rejected without an error code being compared:
  // no rect, an empty array, one element too many, a negative page and a uri that is a number.
  for (Json link : {Json{{"uri", "a.com"}}, Json::array(), Json::array({r, nullptr, nullptr, nullptr}),
                    Json{{"rect", r}, {"targetPage", -1}}, Json{{"rect", r}, {"uri", 5}}}) {
    Answer a = h().call("pdf_content_add_link", {{"doc", doc}, {"page", 0}, {"link", link}});
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << link.dump();
  }
}

TEST_F(ContentLinkTest, EncryptedDocumentStaysEncrypted) {
  uint32_t doc = h().open(real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  Json s = ok("pdf_content_add_link",
              {{"doc", doc}, {"page", 0}, {"link", {{"rect", {{"x", 10}, {"y", 10}, {"w", 50}, {"h", 20}}}, {"uri", "https://a.example"}}}});
  EXPECT_TRUE(s["encrypted"].get<bool>());
  // The saved copy is loaded with the same password, after which the address reads as plain text.
  password_ = "openpassword";
  auto links = saved_links(doc, 0);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].get("A")->as_dict()->get("URI")->as_string()->bytes, "https://a.example");
}

}  // namespace
}  // namespace qv::test
