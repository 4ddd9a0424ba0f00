// The content-stream parser and encoder.

#include <gtest/gtest.h>

#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

// Turns content stream text into operations, each an operator with the operands before it, and
// checks the strict parser, the lenient walk and the encoder against each other. The parse tests
// state what operands must come out; the encoder tests then parse the encoder's output and compare
// it with the operations it was given. This helper records a failed parse without ending the test
// and hands back empty content. Tests that index into the result therefore rely on a size check,
// or on input known to parse.
Content parse_ok(std::string_view text) {
  auto content = parse_content(text);
  EXPECT_TRUE(content) << text << ": " << (content ? "" : content.error());
  return content ? std::move(*content) : Content{};
}

TEST(ContentParser, OperandsOfEveryKind) {
  Content content = parse_ok(
      "q 1 0 0 1 72.5 -.5 cm % a comment\n"
      "/F1 12 Tf [(Hel) -120 <6C6C6F>] TJ\n"
      "/Span << /MCID 3 /Alt (x\\)y) /On true /Off false /N null >> BDC EMC\n"
      "(a\\nb\\101\\\r\nc) Tj /A#20B Do Q");
  const auto& ops = content.operations;
  ASSERT_EQ(ops.size(), 9u);
  EXPECT_EQ(ops[0], (Operation{"q", {}}));
  EXPECT_EQ(ops[1].op, "cm");
  EXPECT_EQ(ops[1].operands[0], Object::integer(1));
  // Both 72.5 and -0.5 have exact binary forms, so comparing floats for equality is sound here.
  EXPECT_EQ(ops[1].operands[4], Object::real(72.5f));
  EXPECT_EQ(ops[1].operands[5], Object::real(-0.5f));
  EXPECT_EQ(ops[2], (Operation{"Tf", {Object::name("F1"), Object::integer(12)}}));
  ASSERT_EQ(ops[3].op, "TJ");
  const Array& tj = *ops[3].operands[0].as_array();
  EXPECT_EQ(tj.items[0], Object::string("Hel"));
  EXPECT_EQ(tj.items[1], Object::integer(-120));
  // The pairs 6C 6C 6F are the bytes of "llo". The string also remembers that it was written in
  // hex, which the encoder needs to write it the same way again.
  EXPECT_EQ(tj.items[2].as_string()->bytes, "llo");
  EXPECT_EQ(tj.items[2].as_string()->form, StringForm::hex);
  ASSERT_EQ(ops[4].op, "BDC");
  const Dictionary& props = *ops[4].operands[1].as_dict();
  EXPECT_EQ(*props.get("MCID"), Object::integer(3));
  EXPECT_EQ(props.get("Alt")->as_string()->bytes, "x)y");
  EXPECT_EQ(*props.get("On"), Object::boolean(true));
  // A key whose value is null stays in the dictionary as an entry, so the lookup yields a null
  // object to ask, not a missing one.
  EXPECT_TRUE(props.get("N")->is_null());
  EXPECT_EQ(ops[5], (Operation{"EMC", {}}));
  // Three escapes meet here: \n becomes a line feed, octal \101 is 65 or "A", and a backslash
  // before CR LF joins the lines and leaves no byte.
  EXPECT_EQ(ops[6].operands[0].as_string()->bytes, "a\nbAc");
  EXPECT_EQ(ops[7], (Operation{"Do", {Object::name("A B")}}));
  EXPECT_EQ(ops[8].op, "Q");
}

TEST(ContentParser, StringsWithNestingAndLineEnds) {
  // Balanced parentheses need no escape, and CR LF or a lone CR inside a string reads as one line
  // feed. In the hex string the spaces are skipped and the odd last digit gets a 0, so 4 1 4
  // becomes 41 40, "A@".
  Content content = parse_ok("(a(b)c) Tj (x\r\ny\rz) Tj <4 1 4> Tj () Tj <> Tj");
  const auto& ops = content.operations;
  EXPECT_EQ(ops[0].operands[0].as_string()->bytes, "a(b)c");
  EXPECT_EQ(ops[1].operands[0].as_string()->bytes, "x\ny\nz");
  EXPECT_EQ(ops[2].operands[0].as_string()->bytes, "A@");
  EXPECT_EQ(ops[3].operands[0].as_string()->bytes, "");
  EXPECT_EQ(ops[4].operands[0].as_string()->bytes, "");
}

TEST(ContentParser, BadInputGivesAnErrorAndNoOperations) {
  // The strict parser refuses each of these outright. Stray closing brackets and braces are errors
  // only here; the lenient walk tested below passes over them.
  const char* bad[] = {
      "(unterminated Tj",
      "<41 Tj",
      "<4G> Tj",
      "[1 2 TJ",
      "1 2 ] re",
      "<< /A 1 BDC",
      "<< 1 2 >> BDC",
      "/A > Do",
      "1 0 0 1 0 0",         // operands without an operator
      "1.2.3 w",
      "--1 w",
      "[1 re] TJ",            // an operator inside an array
      "BI /W 1 /H 1 ID abc",  // no EI
      "EI",
      "{ } d",
  };
  for (const char* text : bad) {
    auto content = parse_content(text);
    EXPECT_FALSE(content) << text;
    if (!content) {
      EXPECT_TRUE(content.error().starts_with("content stream: ")) << content.error();
    }
  }
  // Nesting is bounded so that hostile input cannot exhaust the stack: 200 open arrays must still
  // parse and 300 must be refused, which leaves the exact limit free between them.
  std::string deep = std::string(300, '[') + std::string(300, ']') + " TJ";
  EXPECT_FALSE(parse_content(deep));
  std::string fine = std::string(200, '[') + std::string(200, ']') + " TJ";
  EXPECT_TRUE(parse_content(fine));
}

TEST(ContentParser, EmptyAndCommentOnlyContent) {
  EXPECT_TRUE(parse_ok("").operations.empty());
  EXPECT_TRUE(parse_ok("  % nothing here\n\r\n").operations.empty());
}

// The quick look at what a content may name: names next to each other,
// escaped, at the end, and a lone '/' that names nothing.
TEST(ContentNameTokens, EveryNameOfTheBytes) {
  // In "/F#232" only the two digits after '#' belong to the escape: #23 is '#' itself and the 2
  // follows as a plain character, giving "F#2".
  const std::string text = "q /GS1 gs Q BT /F1 12 Tf/F#232 9 Tf ET /OC/MC0 BDC EMC / [/A]/Last";
  std::set<std::string, std::less<>> names;
  add_content_name_tokens(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), names);
  EXPECT_EQ(names, (std::set<std::string, std::less<>>{"GS1", "F1", "F#2", "OC", "MC0", "A", "Last"}));
}

TEST(ContentParser, InlineImages) {
  // Raw data whose size the parameters give may hold "EI".
  std::string data = "ab EI cd";  // 8 bytes: 2 x 4 grey pixels
  std::string text = "q BI /W 2 /H 4 /CS /G /BPC 8 ID " + data + "\nEI Q";
  Content content = parse_ok(text);
  ASSERT_EQ(content.operations.size(), 3u);
  const Operation& image = content.operations[1];
  // An inline image comes out as a single operation, BI, whose one operand is a stream holding the
  // parameters and the data. ID and EI never appear as operations of their own.
  ASSERT_EQ(image.op, "BI");
  const Stream& stream = *image.operands[0].as_stream();
  EXPECT_EQ(std::string(stream.content.begin(), stream.content.end()), data);
  EXPECT_EQ(*stream.dict.get("W"), Object::integer(2));
  EXPECT_EQ(*stream.dict.get("CS"), Object::name("G"));
  EXPECT_EQ(content.operations[2].op, "Q");

  // Compressed data: the first "EI" standing alone ends it.
  Content filtered = parse_ok("BI /W 10 /H 10 /F /AHx /BPC 8 /CS /RGB ID 0a0bEIx 0c>\nEI\nQ");
  const Stream& hex = *filtered.operations[0].operands[0].as_stream();
  // The 10 x 10 RGB pixels would take 300 bytes unpacked, which says nothing about the packed
  // length, so the end has to be searched for. "EIx" does not stand alone and stays in the data,
  // while the line end before the real EI is left out.
  EXPECT_EQ(std::string(hex.content.begin(), hex.content.end()), "0a0bEIx 0c>");
  EXPECT_EQ(filtered.operations[1].op, "Q");

  // Encoding and parsing again gives the same operations.
  auto again = parse_content(encode_content(content));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->operations, content.operations);
}

// The walk one operation at a time sees what the lenient parse lists, in
// order; it stops where asked, and content that breaks off is visited up to
// the fault before the error.
TEST(ContentScan, OneOperationAtATimeAsTheLenientParseLists) {
  auto bytes = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  auto scan_all = [&](std::string_view text, size_t stop_after = SIZE_MAX) {
    std::vector<Operation> seen;
    // The callback's result steers the walk: true goes on, false stops. With stop_after at 1 the
    // first operation is recorded and the size test then fails at once. Operator and operands are
    // copied into the list, so it does not lean on the views passed in.
    auto done = scan_content_lenient(bytes(text), [&](std::string_view op, std::span<const Object> operands) {
      seen.push_back(Operation{std::string(op), std::vector<Object>(operands.begin(), operands.end())});
      return seen.size() < stop_after;
    });
    // The first value has three outcomes: an error where the content breaks off, true where the
    // walk reached the end, and false where the callback stopped it.
    return std::pair{done, seen};
  };
  const char* texts[] = {
      "",
      "q 1 0 0 1 72.5 -.5 cm /F1 12 Tf [(Hel) -120 <6C6C6F>] TJ Q",
      "/Span << /MCID 3 >> BDC EMC } 0 0 m ] 1 1 l { S",  // stray brackets and braces
      "q BI /W 2 /H 4 /CS /G /BPC 8 ID ab EI cd\nEI Q BI /W 1 /H 1 /CS /G /BPC 8 ID x\nEI",
      "true false null 3 d0 /A#20B Do",
  };
  for (const char* text : texts) {
    auto parsed = parse_content_lenient(bytes(text));
    ASSERT_TRUE(parsed) << text;
    auto [done, seen] = scan_all(text);
    ASSERT_TRUE(done) << text;
    EXPECT_TRUE(*done) << text;
    EXPECT_EQ(seen, parsed->operations) << text;
    // The empty text has no first operation to stop at, so the early stop is tried only where more
    // would follow.
    if (seen.size() > 1) {
      auto [stopped, first] = scan_all(text, 1);
      ASSERT_TRUE(stopped) << text;
      EXPECT_FALSE(*stopped) << text;
      EXPECT_EQ(first.size(), 1u) << text;
    }
  }
  auto [broken, before_fault] = scan_all("q 0 0 m (open");
  EXPECT_FALSE(broken);
  EXPECT_EQ(before_fault, (std::vector<Operation>{{"q", {}}, {"m", {Object::integer(0), Object::integer(0)}}}));
  // The same fault makes the lenient parse return only an error, so the operations before it can
  // be had through the walk alone.
  EXPECT_FALSE(parse_content_lenient(bytes("q 0 0 m (open")));
}

TEST(ContentEncoder, OneOperationPerLine) {
  Content content;
  content.operations.push_back({"q", {}});
  content.operations.push_back({"cm", {Object::integer(1), Object::integer(0), Object::integer(0), Object::integer(1),
                                       Object::real(10.25f), Object::real(-0.0f)}});
  content.operations.push_back({"Tf", {Object::name("F 1"), Object::real(12.5f)}});
  content.operations.push_back({"Tj", {Object::string("a(b)\\")}});
  content.operations.push_back({"TJ", {Object(Array{{Object::string("\x01\x02", StringForm::hex), Object::integer(-50)}})}});
  content.operations.push_back({"BDC", {Object::name("Span"), Object(Dictionary{{"MCID", Object::integer(0)}})}});
  const auto bytes = encode_content(content);
  // Negative zero loses its sign but keeps its decimal point and so stays a real. The space in the
  // name becomes #20, and parentheses are escaped even when balanced.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "q\n1 0 0 1 10.25 0.0 cm\n/F#201 12.5 Tf\n(a\\(b\\)\\\\) Tj\n[<0102> -50] TJ\n/Span <</MCID 0>> BDC\n");
  auto again = parse_content(bytes);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->operations.size(), content.operations.size());
  EXPECT_EQ(again->operations[3], content.operations[3]);
}

TEST(ContentParser, EveryPageOfTheRealFixturesParsesAndRoundTrips) {
  for (const char* name : {"reportlab-userguide.pdf", "pdflatex-outline.pdf", "form_english.pdf",
                           "imagemagick-images.pdf", "040_annotation.pdf"}) {
    auto bytes = test::read_file(test::real_fixture(name));
    auto model = load_object_model(bytes, std::nullopt);
    ASSERT_TRUE(model) << name;
    // Counts across the whole file, so that a fixture yielding no pages or only empty streams
    // cannot pass by checking nothing.
    size_t operations = 0;
    for (ObjectId page : page_ids(*model)) {
      auto ids = page_content_ids(*model, page);
      ASSERT_TRUE(ids) << name;
      for (ObjectId id : *ids) {
        const Stream* stream = model->get(id)->as_stream();
        ASSERT_NE(stream, nullptr);
        // Each stream is parsed by itself, not joined with the page's others, so this holds only
        // for fixtures whose streams do not split an operation between them.
        auto content = parse_content(decoded_stream_content(*stream));
        ASSERT_TRUE(content) << name << " " << object_id_text(id) << ": " << content.error();
        auto again = parse_content(encode_content(*content));
        ASSERT_TRUE(again) << name;
        ASSERT_EQ(again->operations, content->operations) << name << " " << object_id_text(id);
        operations += content->operations.size();
      }
    }
    EXPECT_GT(operations, 0u) << name;
  }
}

}  // namespace
}  // namespace qv::model
