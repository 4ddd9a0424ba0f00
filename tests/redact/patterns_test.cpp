// The find job's patterns: compilation (Unicode classes, refused syntax and
// limits), matching rules, and the filters of the presets.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "pdf/redact/patterns.h"

namespace qv {
namespace {

// Each pair from redact_matches is a half-open byte range, so a hit is e - s bytes long. A pattern
// that does not compile is recorded as a failure before the empty list goes back, so a test that
// expects no hits cannot pass on a refused pattern.
std::vector<std::string> matches(std::string_view pattern, std::string_view text, bool match_case = false) {
  auto re = compile_redact_pattern(pattern, match_case);
  EXPECT_TRUE(re) << pattern;
  std::vector<std::string> out;
  if (!re) return out;
  for (auto [s, e] : redact_matches(**re, text)) out.emplace_back(text.substr(s, e - s));
  return out;
}

TEST(RedactPatterns, CompilationRefusesWhatItCannotRun) {
  // Two of these are malformed, the open group and the reversed range; the others use lookaround
  // or a backreference, which RE2 does not support.
  for (const char* bad : {"(abc", "a(?=b)", "(a)\\1", "a(?!b)", "(?<=a)b", "[z-a]"}) {
    auto r = compile_redact_pattern(bad, false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "INVALID_PATTERN");
    // The message repeats the code and carries no detail about the pattern.
    EXPECT_EQ(r.error().message, "INVALID_PATTERN");
  }
  // Nesting depth is limited as well: 251 groups are refused and 200 accepted, so the limit lies
  // somewhere between.
  std::string deep(251, '(');
  deep += "a" + std::string(251, ')');
  EXPECT_FALSE(compile_redact_pattern(deep, false));
  std::string ok(200, '(');
  ok += "a" + std::string(200, ')');
  EXPECT_TRUE(compile_redact_pattern(ok, false));
  // A pattern whose automaton would pass 10 MiB.
  EXPECT_FALSE(compile_redact_pattern("((((a{100}){100}){100}){100})", false));
  // A single space is a real pattern and is not trimmed to nothing.
  EXPECT_TRUE(compile_redact_pattern(" ", false));
}

TEST(RedactPatterns, UnicodeClassesAndCase) {
  // RE2 on its own keeps \d, \s and \w to ASCII. These hits need the wider classes, which take in
  // Arabic-Indic digits, the no-break space U+00A0 and the ideographic space U+3000.
  EXPECT_EQ(matches("\\d+", "a ١٢٣ 45"), (std::vector<std::string>{"١٢٣", "45"}));
  EXPECT_EQ(matches("x\\sy", "x\u00a0y x\u3000y xy"), (std::vector<std::string>{"x\u00a0y", "x\u3000y"}));
  EXPECT_EQ(matches("\\w+", "épée-χ"), (std::vector<std::string>{"épée", "χ"}));
  // The widening has to work inside a bracketed class too, where the replacement cannot bring its
  // own brackets unchanged.
  EXPECT_EQ(matches("[\\d]+", "٣3"), (std::vector<std::string>{"٣3"}));
  EXPECT_EQ(matches("secret", "SECRET Secret"), (std::vector<std::string>{"SECRET", "Secret"}));
  EXPECT_TRUE(matches("secret", "SECRET", true).empty());
  // Simple folding maps one character to one character, so ẞ meets ß, while SS would need one
  // letter to match two.
  EXPECT_EQ(matches("straße", "STRASSE straSSe STRAẞE"), (std::vector<std::string>{"STRAẞE"}));  // simple folding
  // Between \Q and \E the \d is literal text, so the backslash and the letter are found and the
  // digit 1 is not.
  EXPECT_EQ(matches("\\Q\\d\\E", "\\d 1"), (std::vector<std::string>{"\\d"}));
}

TEST(RedactPatterns, WordBoundariesKnowEveryScript) {
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    const char* text;
    V found;
  };
  // The texts mix whole words with the same letters inside longer ones. Имяреку has a letter after
  // the word and ПоИмя one before it, so both drop out, while имя counts because case is ignored.
  // \B asks for the opposite: only the stadt inside Großstadt has a letter before it.
  const Case cases[] = {
      {"\\bИмя\\b", "Имя: Иван, Имяреку, ПоИмя, имя.", {"Имя", "имя"}},
      {"\\bÜberdeckung\\b", "Überdeckung, Überdeckungen; die Überdeckung. ÜberdeckungX", {"Überdeckung", "Überdeckung"}},
      {"\\bλόγος\\b", "λόγος λόγοςα ο λόγος, αλόγος", {"λόγος", "λόγος"}},
      {"\\Bstadt\\b", "Großstadt Stadt stadtrand", {"stadt"}},
      {"(ab)+\\b", "abab abx", {"abab"}},
      {"\\b\\d{3}\\b", "123 1234 ٤٥٦ x789", {"123", "٤٥٦"}},
      {"a\\b|b", "ab a", {"b", "a"}},  // a boundary in a branch not taken is not checked
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.found) << c.pattern;
}

TEST(RedactPatterns, MatchingRules) {
  EXPECT_EQ(matches("a|ab", "ab"), (std::vector<std::string>{"a"}));          // leftmost-first
  EXPECT_EQ(matches("aa", "aaaaa"), (std::vector<std::string>{"aa", "aa"}));  // no overlap
  auto re = compile_redact_pattern("x*", false);
  // Offsets count bytes, and é takes two, so x covers 2 to 3. After an empty match the search must
  // step over the whole character; a step of one byte would add a match at 1, inside é.
  auto empties = redact_matches(**re, "éx");
  ASSERT_EQ(empties.size(), 3u);  // empty at 0, "x" at 2, empty at the end
  EXPECT_EQ(empties[1], (std::pair<size_t, size_t>{2, 3}));
}

TEST(RedactPatterns, PresetsAndFilters) {
  FindQuery q;
  q.presets = {RedactPreset::email, RedactPreset::phone, RedactPreset::card, RedactPreset::url};
  q.pattern = "abc";
  // This setting does not reach the email preset, which still finds an address in capitals below.
  q.match_case = true;
  auto list = build_redact_patterns(q);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].label, "email");
  EXPECT_EQ((*list)[3].label, "url");
  EXPECT_EQ((*list)[4].label, "pattern");
  // The user's own pattern comes last and has no preset kind, unlike the entries built from
  // presets.
  EXPECT_FALSE((*list)[4].kind);

  // A hit has to pass two stages: the expression proposes a range, then redact_hit_passes judges
  // its text, which is where checks on digits can reject it.
  auto hits = [&](size_t index, std::string_view text) {
    std::vector<std::string> out;
    for (auto [s, e] : redact_matches(*(*list)[index].expression, text)) {
      std::string m(text.substr(s, e - s));
      if (redact_hit_passes((*list)[index], m)) out.push_back(m);
    }
    return out;
  };
  EXPECT_EQ(hits(0, "Mail JOHN.DOE@EXAMPLE.CO.UK now"), std::vector<std::string>{"JOHN.DOE@EXAMPLE.CO.UK"});
  EXPECT_EQ(hits(1, "call 555 123 4567 today"), std::vector<std::string>{"555 123 4567"});
  EXPECT_TRUE(hits(1, "id 1234567").empty());                  // 7 digits
  EXPECT_TRUE(hits(1, "+123 (4567) 1234-5678-9012").empty());  // more than 15 digits
  // Luhn doubles every second digit from the right: the doubled 4 and seven doubled 1s give 8 +
  // 14, the other eight 1s give 8, and 30 divides by 10. Ending in 2, the next number sums to 31.
  EXPECT_EQ(hits(2, "card 4111 1111 1111 1111."), std::vector<std::string>{"4111 1111 1111 1111"});
  EXPECT_TRUE(hits(2, "card 4111 1111 1111 1112.").empty());  // fails Luhn
  EXPECT_TRUE(hits(2, "12345678901234567890").empty());       // 20 digits
  // The comma and the full stop after the addresses belong to the sentence and stay out of the
  // hits. An address may start with www in place of a scheme.
  EXPECT_EQ(hits(3, "see WWW.Example.com/a?b=1, or https://x.org/p."),
            (std::vector<std::string>{"WWW.Example.com/a?b=1", "https://x.org/p"}));

  FindQuery none;
  // An empty pattern counts as no pattern, so the result is an empty list and not an error.
  none.pattern = "";
  EXPECT_TRUE(build_redact_patterns(none)->empty());
  FindQuery broken;
  broken.presets = {RedactPreset::email};
  // One bad pattern fails the whole query, even beside a valid preset.
  broken.pattern = "(";
  EXPECT_EQ(build_redact_patterns(broken).error().code, "INVALID_PATTERN");
  EXPECT_EQ(redact_preset_from_name("card"), RedactPreset::card);
  EXPECT_FALSE(redact_preset_from_name("Card"));
}

}  // namespace
}  // namespace qv
