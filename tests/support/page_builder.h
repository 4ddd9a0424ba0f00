#pragma once
// PDF files written as text for page tests: each page with its own size,
// boxes, rotation, content and link annotations, and a flat outline.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct TestPage {
  float width = 612;
  float height = 792;
  // Content stream; empty draws nothing.
  std::string content;
  int rotate = 0;
  std::optional<std::array<float, 4>> crop_box;  // left, bottom, right, top
  // Link annotations (no border), by their /Rect.
  std::vector<std::array<float, 4>> links;
  // The media box stands on the page tree's root instead of the page (the
  // root takes the size of the first such page).
  bool inherit_media_box = false;
};

struct TestOutlineEntry {
  std::string title;
  int page = 0;  // destination page index; -1 gives an entry without destination
  // How the entry leads to its page: a destination, or a go-to action; a
  // link action leads to no page.
  enum class Target { Dest, GoTo, Uri } target = Target::Dest;
};

// A complete PDF (header, objects, cross-reference table, trailer).
std::vector<uint8_t> make_pages_pdf(const std::vector<TestPage>& pages, const std::vector<TestOutlineEntry>& outline = {});

// A content stream filling a rectangle with an RGB colour (components 0..1).
std::string filled_rect(float r, float g, float b, float x, float y, float w, float h);

// Pages whose widths tell them apart: page i is (200 + 10 i) x 300 points and
// carries a coloured box of its own.
std::vector<TestPage> numbered_pages(int count);

}  // namespace qv::test
