// The advance widths of the fourteen standard fonts, from their published
// metrics (glyph units, 1000 to the em), with the two encodings that text
// drawn in them without a /Widths array relies on: WinAnsiEncoding and the
// fonts' own StandardEncoding. The Courier fonts give every glyph 600;
// Symbol and ZapfDingbats are listed by the codes of their own encodings.

#include "pdf/redact/metrics/standard_metrics.h"

#include <algorithm>
#include <array>
#include <string>

namespace qv {

namespace {

// One row of the text glyph table: a glyph name and its advance in the eight Helvetica and Times
// fonts. The numeric value of a StandardFont picks the column, so the order of the columns and the
// order of the enum have to agree. Courier has no column because standard_glyph_width answers 600
// for it without reading the row. The name views a string literal, so it stays valid for the life
// of the program.
struct GlyphWidths {
  // The key of the binary search in standard_glyph_width. Byte order puts capitals ahead of small
  // letters, so "Zcaron" comes before "a" and "AE" before "Aacute". A row added out of this order
  // could be missed by the search, or hide its neighbours from it.
  std::string_view name;
  // Helvetica, -Bold, -Oblique, -BoldOblique, Times-Roman, -Bold, -Italic, -BoldItalic.
  std::array<uint16_t, 8> widths;
};

// Sorted by glyph name (byte order).
constexpr GlyphWidths kTextGlyphs[] = {
      {"A", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"AE", {1000, 1000, 1000, 1000, 889, 1000, 889, 944}},
      {"Aacute", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"Acircumflex", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"Adieresis", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"Agrave", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"Aring", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"Atilde", {667, 722, 667, 722, 722, 722, 611, 667}},
      {"B", {667, 722, 667, 722, 667, 667, 611, 667}},
      {"C", {722, 722, 722, 722, 667, 722, 667, 667}},
      {"Ccedilla", {722, 722, 722, 722, 667, 722, 667, 667}},
      {"D", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"E", {667, 667, 667, 667, 611, 667, 611, 667}},
      {"Eacute", {667, 667, 667, 667, 611, 667, 611, 667}},
      {"Ecircumflex", {667, 667, 667, 667, 611, 667, 611, 667}},
      {"Edieresis", {667, 667, 667, 667, 611, 667, 611, 667}},
      {"Egrave", {667, 667, 667, 667, 611, 667, 611, 667}},
      {"Eth", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"Euro", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"F", {611, 611, 611, 611, 556, 611, 611, 667}},
      {"G", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"H", {722, 722, 722, 722, 722, 778, 722, 778}},
      {"I", {278, 278, 278, 278, 333, 389, 333, 389}},
      {"Iacute", {278, 278, 278, 278, 333, 389, 333, 389}},
      {"Icircumflex", {278, 278, 278, 278, 333, 389, 333, 389}},
      {"Idieresis", {278, 278, 278, 278, 333, 389, 333, 389}},
      {"Igrave", {278, 278, 278, 278, 333, 389, 333, 389}},
      {"J", {500, 556, 500, 556, 389, 500, 444, 500}},
      {"K", {667, 722, 667, 722, 722, 778, 667, 667}},
      {"L", {556, 611, 556, 611, 611, 667, 556, 611}},
      {"Lslash", {556, 611, 556, 611, 611, 667, 556, 611}},
      {"M", {833, 833, 833, 833, 889, 944, 833, 889}},
      {"N", {722, 722, 722, 722, 722, 722, 667, 722}},
      {"Ntilde", {722, 722, 722, 722, 722, 722, 667, 722}},
      {"O", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"OE", {1000, 1000, 1000, 1000, 889, 1000, 944, 944}},
      {"Oacute", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"Ocircumflex", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"Odieresis", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"Ograve", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"Oslash", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"Otilde", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"P", {667, 667, 667, 667, 556, 611, 611, 611}},
      {"Q", {778, 778, 778, 778, 722, 778, 722, 722}},
      {"R", {722, 722, 722, 722, 667, 722, 611, 667}},
      {"S", {667, 667, 667, 667, 556, 556, 500, 556}},
      {"Scaron", {667, 667, 667, 667, 556, 556, 500, 556}},
      {"T", {611, 611, 611, 611, 611, 667, 556, 611}},
      {"Thorn", {667, 667, 667, 667, 556, 611, 611, 611}},
      {"U", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"Uacute", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"Ucircumflex", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"Udieresis", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"Ugrave", {722, 722, 722, 722, 722, 722, 722, 722}},
      {"V", {667, 667, 667, 667, 722, 722, 611, 667}},
      {"W", {944, 944, 944, 944, 944, 1000, 833, 889}},
      {"X", {667, 667, 667, 667, 722, 722, 611, 667}},
      {"Y", {667, 667, 667, 667, 722, 722, 556, 611}},
      {"Yacute", {667, 667, 667, 667, 722, 722, 556, 611}},
      {"Ydieresis", {667, 667, 667, 667, 722, 722, 556, 611}},
      {"Z", {611, 611, 611, 611, 611, 667, 556, 611}},
      {"Zcaron", {611, 611, 611, 611, 611, 667, 556, 611}},
      {"a", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"aacute", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"acircumflex", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"acute", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"adieresis", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"ae", {889, 889, 889, 889, 667, 722, 667, 722}},
      {"agrave", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"ampersand", {667, 722, 667, 722, 778, 833, 778, 778}},
      {"aring", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"asciicircum", {469, 584, 469, 584, 469, 581, 422, 570}},
      {"asciitilde", {584, 584, 584, 584, 541, 520, 541, 570}},
      {"asterisk", {389, 389, 389, 389, 500, 500, 500, 500}},
      {"at", {1015, 975, 1015, 975, 921, 930, 920, 832}},
      {"atilde", {556, 556, 556, 556, 444, 500, 500, 500}},
      {"b", {556, 611, 556, 611, 500, 556, 500, 500}},
      {"backslash", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"bar", {260, 280, 260, 280, 200, 220, 275, 220}},
      {"braceleft", {334, 389, 334, 389, 480, 394, 400, 348}},
      {"braceright", {334, 389, 334, 389, 480, 394, 400, 348}},
      {"bracketleft", {278, 333, 278, 333, 333, 333, 389, 333}},
      {"bracketright", {278, 333, 278, 333, 333, 333, 389, 333}},
      {"breve", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"brokenbar", {260, 280, 260, 280, 200, 220, 275, 220}},
      {"bullet", {350, 350, 350, 350, 350, 350, 350, 350}},
      {"c", {500, 556, 500, 556, 444, 444, 444, 444}},
      {"caron", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"ccedilla", {500, 556, 500, 556, 444, 444, 444, 444}},
      {"cedilla", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"cent", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"circumflex", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"colon", {278, 333, 278, 333, 278, 333, 333, 333}},
      {"comma", {278, 278, 278, 278, 250, 250, 250, 250}},
      {"copyright", {737, 737, 737, 737, 760, 747, 760, 747}},
      {"currency", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"d", {556, 611, 556, 611, 500, 556, 500, 500}},
      {"dagger", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"daggerdbl", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"degree", {400, 400, 400, 400, 400, 400, 400, 400}},
      {"dieresis", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"divide", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"dollar", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"dotaccent", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"dotlessi", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"e", {556, 556, 556, 556, 444, 444, 444, 444}},
      {"eacute", {556, 556, 556, 556, 444, 444, 444, 444}},
      {"ecircumflex", {556, 556, 556, 556, 444, 444, 444, 444}},
      {"edieresis", {556, 556, 556, 556, 444, 444, 444, 444}},
      {"egrave", {556, 556, 556, 556, 444, 444, 444, 444}},
      {"eight", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"ellipsis", {1000, 1000, 1000, 1000, 1000, 1000, 889, 1000}},
      {"emdash", {1000, 1000, 1000, 1000, 1000, 1000, 889, 1000}},
      {"endash", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"equal", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"eth", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"exclam", {278, 333, 278, 333, 333, 333, 333, 389}},
      {"exclamdown", {333, 333, 333, 333, 333, 333, 389, 389}},
      {"f", {278, 333, 278, 333, 333, 333, 278, 333}},
      {"fi", {500, 611, 500, 611, 556, 556, 500, 556}},
      {"five", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"fl", {500, 611, 500, 611, 556, 556, 500, 556}},
      {"florin", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"four", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"fraction", {167, 167, 167, 167, 167, 167, 167, 167}},
      {"g", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"germandbls", {611, 611, 611, 611, 500, 556, 500, 500}},
      {"grave", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"greater", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"guillemotleft", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"guillemotright", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"guilsinglleft", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"guilsinglright", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"h", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"hungarumlaut", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"hyphen", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"i", {222, 278, 222, 278, 278, 278, 278, 278}},
      {"iacute", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"icircumflex", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"idieresis", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"igrave", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"j", {222, 278, 222, 278, 278, 333, 278, 278}},
      {"k", {500, 556, 500, 556, 500, 556, 444, 500}},
      {"l", {222, 278, 222, 278, 278, 278, 278, 278}},
      {"less", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"logicalnot", {584, 584, 584, 584, 564, 570, 675, 606}},
      {"lslash", {222, 278, 222, 278, 278, 278, 278, 278}},
      {"m", {833, 889, 833, 889, 778, 833, 722, 778}},
      {"macron", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"minus", {584, 584, 584, 584, 564, 570, 675, 606}},
      {"mu", {578, 611, 578, 611, 510, 601, 514, 532}},
      {"multiply", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"n", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"nine", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"ntilde", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"numbersign", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"o", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"oacute", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"ocircumflex", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"odieresis", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"oe", {944, 944, 944, 944, 722, 722, 667, 722}},
      {"ogonek", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"ograve", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"one", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"onehalf", {834, 834, 834, 834, 750, 750, 750, 750}},
      {"onequarter", {834, 834, 834, 834, 750, 750, 750, 750}},
      {"onesuperior", {333, 333, 333, 333, 300, 300, 300, 300}},
      {"ordfeminine", {370, 370, 370, 370, 276, 300, 276, 266}},
      {"ordmasculine", {365, 365, 365, 365, 310, 330, 310, 300}},
      {"oslash", {611, 611, 611, 611, 500, 500, 500, 500}},
      {"otilde", {556, 611, 556, 611, 500, 500, 500, 500}},
      {"p", {556, 611, 556, 611, 500, 556, 500, 500}},
      {"paragraph", {537, 556, 537, 556, 453, 540, 523, 500}},
      {"parenleft", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"parenright", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"percent", {889, 889, 889, 889, 833, 1000, 833, 833}},
      {"period", {278, 278, 278, 278, 250, 250, 250, 250}},
      {"periodcentered", {278, 278, 278, 278, 250, 250, 250, 250}},
      {"perthousand", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
      {"plus", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"plusminus", {584, 584, 584, 584, 564, 570, 675, 570}},
      {"q", {556, 611, 556, 611, 500, 556, 500, 500}},
      {"question", {556, 611, 556, 611, 444, 500, 500, 500}},
      {"questiondown", {611, 611, 611, 611, 444, 500, 500, 500}},
      {"quotedbl", {355, 474, 355, 474, 408, 555, 420, 555}},
      {"quotedblbase", {333, 500, 333, 500, 444, 500, 556, 500}},
      {"quotedblleft", {333, 500, 333, 500, 444, 500, 556, 500}},
      {"quotedblright", {333, 500, 333, 500, 444, 500, 556, 500}},
      {"quoteleft", {222, 278, 222, 278, 333, 333, 333, 333}},
      {"quoteright", {222, 278, 222, 278, 333, 333, 333, 333}},
      {"quotesinglbase", {222, 278, 222, 278, 333, 333, 333, 333}},
      {"quotesingle", {191, 238, 191, 238, 180, 278, 214, 278}},
      {"r", {333, 389, 333, 389, 333, 444, 389, 389}},
      {"registered", {737, 737, 737, 737, 760, 747, 760, 747}},
      {"ring", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"s", {500, 556, 500, 556, 389, 389, 389, 389}},
      {"scaron", {500, 556, 500, 556, 389, 389, 389, 389}},
      {"section", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"semicolon", {278, 333, 278, 333, 278, 333, 333, 333}},
      {"seven", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"six", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"slash", {278, 278, 278, 278, 278, 278, 278, 278}},
      {"space", {278, 278, 278, 278, 250, 250, 250, 250}},
      {"sterling", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"t", {278, 333, 278, 333, 278, 333, 278, 278}},
      {"thorn", {556, 611, 556, 611, 500, 556, 500, 500}},
      {"three", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"threequarters", {834, 834, 834, 834, 750, 750, 750, 750}},
      {"threesuperior", {333, 333, 333, 333, 300, 300, 300, 300}},
      {"tilde", {333, 333, 333, 333, 333, 333, 333, 333}},
      {"trademark", {1000, 1000, 1000, 1000, 980, 1000, 980, 1000}},
      {"two", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"twosuperior", {333, 333, 333, 333, 300, 300, 300, 300}},
      {"u", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"uacute", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"ucircumflex", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"udieresis", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"ugrave", {556, 611, 556, 611, 500, 556, 500, 556}},
      {"underscore", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"v", {500, 556, 500, 556, 500, 500, 444, 444}},
      {"w", {722, 778, 722, 778, 722, 722, 667, 667}},
      {"x", {500, 556, 500, 556, 500, 500, 444, 500}},
      {"y", {500, 556, 500, 556, 500, 500, 444, 444}},
      {"yacute", {500, 556, 500, 556, 500, 500, 444, 444}},
      {"ydieresis", {500, 556, 500, 556, 500, 500, 444, 444}},
      {"yen", {556, 556, 556, 556, 500, 500, 500, 500}},
      {"z", {500, 500, 500, 500, 444, 444, 389, 389}},
      {"zcaron", {500, 500, 500, 500, 444, 444, 389, 389}},
      {"zero", {556, 556, 556, 556, 500, 500, 500, 500}},
};

// Codes 32 to 255 of the fonts' built-in encodings; 0 where no glyph is encoded.
constexpr std::array<uint16_t, 224> kSymbolWidths = {
      250, 333, 713, 500, 549, 833, 778, 439, 333, 333, 500, 549, 250, 549, 250, 278,  // 32-47
      500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 549, 549, 549, 444,  // 48-63
      549, 722, 667, 722, 612, 611, 763, 603, 722, 333, 631, 722, 686, 889, 722, 722,  // 64-79
      768, 741, 556, 592, 611, 690, 439, 768, 645, 795, 611, 333, 863, 333, 658, 500,  // 80-95
      500, 631, 549, 549, 494, 439, 521, 411, 603, 329, 603, 549, 549, 576, 521, 549,  // 96-111
      549, 521, 549, 603, 439, 576, 713, 686, 493, 686, 494, 480, 200, 480, 549, 0,  // 112-127
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 128-143
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 144-159
      750, 620, 247, 549, 167, 713, 500, 753, 753, 753, 753, 1042, 987, 603, 987, 603,  // 160-175
      400, 549, 411, 549, 549, 713, 494, 460, 549, 549, 549, 549, 1000, 603, 1000, 658,  // 176-191
      823, 686, 795, 987, 768, 768, 823, 768, 768, 713, 713, 713, 713, 713, 713, 713,  // 192-207
      768, 713, 790, 790, 890, 823, 549, 250, 713, 603, 603, 1042, 987, 603, 987, 603,  // 208-223
      494, 329, 790, 790, 786, 713, 384, 384, 384, 384, 384, 384, 494, 494, 494, 494,  // 224-239
      0, 329, 274, 686, 686, 686, 384, 384, 384, 384, 384, 384, 494, 494, 494, 0,  // 240-255
};

// Same layout as kSymbolWidths: the entry of a code is at code - 32, so code 33 reads entry 1,
// which is 974. Codes 128 to 141 do have glyphs here, unlike in Symbol. The 0 entries must stay in
// place, since dropping one would shift the width of each later code without a compile error: the
// array would just be padded with another 0 at its end.
constexpr std::array<uint16_t, 224> kZapfDingbatsWidths = {
      278, 974, 961, 974, 980, 719, 789, 790, 791, 690, 960, 939, 549, 855, 911, 933,  // 32-47
      911, 945, 974, 755, 846, 762, 761, 571, 677, 763, 760, 759, 754, 494, 552, 537,  // 48-63
      577, 692, 786, 788, 788, 790, 793, 794, 816, 823, 789, 841, 823, 833, 816, 831,  // 64-79
      923, 744, 723, 749, 790, 792, 695, 776, 768, 792, 759, 707, 708, 682, 701, 826,  // 80-95
      815, 789, 789, 707, 687, 696, 689, 786, 787, 713, 791, 785, 791, 873, 761, 762,  // 96-111
      762, 759, 759, 892, 892, 788, 784, 438, 138, 277, 415, 392, 392, 668, 668, 0,  // 112-127
      390, 390, 317, 317, 276, 276, 509, 509, 410, 410, 234, 234, 334, 334, 0, 0,  // 128-143
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 144-159
      0, 732, 544, 544, 910, 667, 760, 760, 776, 595, 694, 626, 788, 788, 788, 788,  // 160-175
      788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788,  // 176-191
      788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788,  // 192-207
      788, 788, 788, 788, 894, 838, 1016, 458, 748, 924, 748, 918, 927, 928, 928, 834,  // 208-223
      873, 828, 924, 924, 917, 930, 931, 463, 883, 836, 836, 867, 867, 696, 696, 874,  // 224-239
      0, 874, 760, 946, 771, 865, 771, 888, 967, 888, 831, 873, 927, 970, 918, 0,  // 240-255
};

// Codes 32 to 255.
constexpr std::array<std::string_view, 224> kWinAnsiGlyphs = {
      "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
      "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
      "zero", "one", "two", "three", "four", "five", "six", "seven",
      "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
      "at", "A", "B", "C", "D", "E", "F", "G",
      "H", "I", "J", "K", "L", "M", "N", "O",
      "P", "Q", "R", "S", "T", "U", "V", "W",
      "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
      "grave", "a", "b", "c", "d", "e", "f", "g",
      "h", "i", "j", "k", "l", "m", "n", "o",
      "p", "q", "r", "s", "t", "u", "v", "w",
      "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "",
      "Euro", "", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
      "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", "", "Zcaron", "",
      "", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
      "tilde", "trademark", "scaron", "guilsinglright", "oe", "", "zcaron", "Ydieresis",
      "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
      "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
      "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
      "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown",
      "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
      "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
      "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
      "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
      "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
      "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
      "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
      "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};

// Codes 32 to 255, at code - 32 like kWinAnsiGlyphs, with an empty name where the encoding has no
// glyph. The two tables agree on most of the ASCII range but not on the quotes: code 39 is
// quoteright here and quotesingle there, and code 96 is quoteleft here and grave there. Above 127
// they differ widely: code 225 is AE here and aacute there. Names have to be spelled exactly as in
// kTextGlyphs, or their width lookup finds nothing.
constexpr std::array<std::string_view, 224> kStandardGlyphs = {
      "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright",
      "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
      "zero", "one", "two", "three", "four", "five", "six", "seven",
      "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
      "at", "A", "B", "C", "D", "E", "F", "G",
      "H", "I", "J", "K", "L", "M", "N", "O",
      "P", "Q", "R", "S", "T", "U", "V", "W",
      "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
      "quoteleft", "a", "b", "c", "d", "e", "f", "g",
      "h", "i", "j", "k", "l", "m", "n", "o",
      "p", "q", "r", "s", "t", "u", "v", "w",
      "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "",
      "", "", "", "", "", "", "", "",
      "", "", "", "", "", "", "", "",
      "", "", "", "", "", "", "", "",
      "", "", "", "", "", "", "", "",
      "", "exclamdown", "cent", "sterling", "fraction", "yen", "florin", "section",
      "currency", "quotesingle", "quotedblleft", "guillemotleft", "guilsinglleft", "guilsinglright", "fi", "fl",
      "", "endash", "dagger", "daggerdbl", "periodcentered", "", "paragraph", "bullet",
      "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand", "", "questiondown",
      "", "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent",
      "dieresis", "", "ring", "cedilla", "", "hungarumlaut", "ogonek", "caron",
      "emdash", "", "", "", "", "", "", "",
      "", "", "", "", "", "", "", "",
      "", "AE", "", "ordfeminine", "", "", "", "",
      "Lslash", "Oslash", "OE", "ordmasculine", "", "", "", "",
      "", "ae", "", "", "", "dotlessi", "", "",
      "lslash", "oslash", "oe", "germandbls", "", "", "", "",
};

// Returns a lower-case copy, leaving the caller's view untouched. Only the ASCII letters A to Z
// change; other bytes, including those of accented or multi-byte characters, pass through, so the
// result does not depend on the locale. standard_font_for needs this because the words it searches
// for are all in lower case.
std::string metrics_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The offset from 'A' is carried over to 'a', so 'C' is 2 past 'A' and becomes 'c'. The sum is
    // computed as an int, hence the cast back to char.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Picks the standard font nearest to a font name by searching it for telling words. Only a name
// that is empty, or empty after its prefix is cut, gives nullopt; a name with none of the words
// falls to regular Helvetica. So a result does not prove that the font is one of the fourteen. For
// example "ABCDEF+Arial-BoldMT" becomes "arial-boldmt", which has "bold" but no family word, and
// gives 0 * 4 + 1 = 1, Helvetica-Bold.
std::optional<StandardFont> standard_font_for(std::string_view base_font) {
  std::string name = metrics_lower(base_font);
  // Drops a subset prefix, which PDF writes before a '+', so that its letters cannot be taken for
  // part of a font word. The cut is made after the last '+', whatever the length of what precedes
  // it. A name that ends in '+' becomes empty here.
  if (size_t plus = name.rfind('+'); plus != std::string::npos) name = name.substr(plus + 1);
  // Tested after the cut so that it covers both an empty name and one that held nothing after its
  // '+'.
  if (name.empty()) return std::nullopt;
  // Matches a word anywhere in the name, not just at its start or after a hyphen, so
  // "timesnewroman" contains both "times" and "roman". It reads the name by reference, already
  // lowered and without its prefix.
  auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
  // The two fonts with their own encodings are tested before the text families, because the code
  // further down has a default and would turn "zapfdingbats" into Helvetica. They have a single
  // style, so words such as "bold" in the name are ignored for them.
  if (has("zapf") || has("dingbat")) return StandardFont::zapf_dingbats;
  if (has("symbol")) return StandardFont::symbol;
  // Only two weights can be told apart, so the heavier ones share the bold metrics. As the match
  // is on part of a word, "semibold" and "extrabold" count as bold too.
  const bool bold = has("bold") || has("black") || has("heavy");
  const bool slanted = has("italic") || has("oblique");
  // Bold adds 1 and slant adds 2, giving 0 regular, 1 bold, 2 slanted and 3 both. This is the
  // order of the four columns of each family in GlyphWidths.
  const int style = (bold ? 1 : 0) + (slanted ? 2 : 0);
  int family = 0;  // Helvetica, and the sans-serif fonts that stand in for it
  // Tested before the serif words, so a name with both "mono" and "serif" is given the fixed width
  // of Courier and not the varying widths of Times.
  if (has("courier") || has("mono")) {
    // Family 2 yields the values 8 to 11, which standard_glyph_width recognises as Courier by
    // being past the eight columns.
    family = 2;
  } else if (has("times") || (has("serif") && !has("sans")) || has("roman")) {
    // The word "serif" counts only when "sans" is absent, because "sans-serif" contains it as
    // well; such a name stays with Helvetica. The words "times" and "roman" are enough by
    // themselves, even beside "sans".
    family = 1;
  }
  // The cast relies on the enum numbering its text fonts from 0 to 11 by family (Helvetica, Times,
  // Courier) and, within a family, by style. For "times-bolditalic" the sum is 1 * 4 + 3 = 7, the
  // last column of a row. Reordering the enum would silently give text the widths of another font.
  return static_cast<StandardFont>(family * 4 + style);
}

// Tells which of the two width lookups applies to a font. Where this is true, widths are found by
// character code with standard_code_width; otherwise a code must first be turned into a glyph name
// by one of the encodings and then passed to standard_glyph_width. Each lookup returns nullopt for
// the fonts of the other.
bool standard_font_has_own_encoding(StandardFont font) {
  return font == StandardFont::symbol || font == StandardFont::zapf_dingbats;
}

// Width of a named glyph in a Helvetica, Times or Courier font. The name must match exactly,
// including case: "W" in Times-Bold, column 5, is 1000, while "w" is 722. A name that is not in
// the table gives nullopt, leaving the choice of a fallback to the caller. This includes the empty
// view that the encoding functions return for a code outside their range.
std::optional<uint16_t> standard_glyph_width(StandardFont font, std::string_view glyph) {
  // Symbol and ZapfDingbats have no column in kTextGlyphs, so they have to leave before their enum
  // value is used as an index.
  if (standard_font_has_own_encoding(font)) return std::nullopt;
  const auto* end = std::end(kTextGlyphs);
  // Binary search for the first row whose name is not less than the glyph's. It is correct only
  // while the rows are sorted by the same byte comparison that string_view uses. The comparator
  // takes a row on the left and a bare name on the right, which is the order lower_bound calls it
  // in.
  const auto* found = std::lower_bound(std::begin(kTextGlyphs), end, glyph,
                                       [](const GlyphWidths& g, std::string_view n) { return g.name < n; });
  // The search returns a place in the order, not a match: "Aogonek" would land on the row of
  // "Aring". So the name has to be compared as well, and the end tested first, since there is no
  // row there to read.
  if (found == end || found->name != glyph) return std::nullopt;
  const int index = static_cast<int>(font);
  // Comes after the name check, so an unknown name gives nullopt for Courier as well and not a
  // width of 600. It also keeps the index below within the eight columns.
  if (index >= 8) return uint16_t{600};  // Courier
  return found->widths[static_cast<size_t>(index)];
}

// Width of a character code in Symbol or ZapfDingbats, read straight from the font's built-in
// encoding without going through glyph names. Text fonts, codes outside 32 to 255 and codes
// without a glyph all give nullopt.
std::optional<uint16_t> standard_code_width(StandardFont font, uint32_t code) {
  // The range has to be checked before the subtraction below: the code is unsigned, so a value
  // under 32 would wrap round to a huge index, and one over 255 would run past the 224 entries.
  if (!standard_font_has_own_encoding(font) || code < 32 || code > 255) return std::nullopt;
  // Both tables have the same type, so this binds a reference to one of them and copies nothing.
  const auto& table = font == StandardFont::symbol ? kSymbolWidths : kZapfDingbatsWidths;
  // For Symbol, code 97 reads entry 65, which is 631; the same code in ZapfDingbats gives 789.
  const uint16_t w = table[code - 32];
  // A 0 means that no glyph is encoded, not that the glyph has no advance. Passing it on as a
  // width would make a caller place the following text as if this code took up no room. Code 127
  // ends here in both fonts.
  if (w == 0) return std::nullopt;
  return w;
}

// Glyph name of a code in WinAnsiEncoding, meant to be looked up with standard_glyph_width: code
// 128 gives "Euro", which is 556 wide in Helvetica. Codes 160 and 173 repeat "space" and "hyphen",
// so they measure the same as 32 and 45. The returned view points at a string literal and needs no
// owner.
std::string_view win_ansi_glyph(uint32_t code) {
  // The bounds are tested before the index is formed, so control codes and codes of more than one
  // byte yield an empty view and do not read outside the table.
  return code >= 32 && code <= 255 ? kWinAnsiGlyphs[code - 32] : std::string_view();
}

// The counterpart of win_ansi_glyph for StandardEncoding, with the same range and the same empty
// view outside it. Which of the two is called changes the measured width: in Helvetica, code 39 is
// quoteright at 222 here, but quotesingle at 191 in WinAnsiEncoding.
std::string_view standard_encoding_glyph(uint32_t code) {
  return code >= 32 && code <= 255 ? kStandardGlyphs[code - 32] : std::string_view();
}

}  // namespace qv
