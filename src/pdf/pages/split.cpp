#include "pdf/pages/split.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "base/files.h"
#include "pdf/model/page_merge.h"
#include "pdf/pages/extract.h"
#include "pdf/pages/split_names.h"
#include "base/utf8.h"

namespace qv {

namespace {

// True when something (a file, a folder, a link's target) is at `path`.
bool something_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A 1-based page number: ASCII digits after an optional "+", at most u32.
std::optional<uint32_t> read_page_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SplitPart part_of(uint32_t first, uint32_t end, std::optional<std::string> title = std::nullopt) {
  SplitPart part;
  for (uint32_t p = first; p < end; ++p) part.pages.push_back(p);
  part.title = std::move(title);
  return part;
}

// The document's pages copied straight from the bytes PDFium holds it from,
// which the split keeps alive.
struct SplitByCopy {
  std::shared_ptr<const HeldBytes> bytes;
  model::PageSplit split;
};

// A split by copying where it gives what PDFium's import would: PDFium's
// document stands as its bytes say (no edit in progress, nothing left out),
// those are a well-formed unencrypted file with the updates our writer
// appended, and its regular page tree holds the pages PDFium holds. None
// otherwise: each part is then made by PDFium's import, which works from
// the document as PDFium holds it.
std::optional<SplitByCopy> split_by_copy(const Document& d) {
  if (!d.content || d.edited_in_place || d.content->incomplete || d.password || d.empty_owner_password ||
      d.content->bytes.empty() || !d.content->updates_are_ours()) {
    return std::nullopt;
  }
  std::shared_ptr<const HeldBytes> bytes = d.content->bytes.whole();
  std::optional<model::PageSplit> split = model::PageSplit::open(*bytes);
  if (!split || split->page_count() != d.page_count()) return std::nullopt;
  return SplitByCopy{std::move(bytes), std::move(*split)};
}

}  // namespace

Result<std::vector<SplitPart>> parts_from_ranges(std::string_view ranges, uint32_t page_count) {
  std::vector<SplitPart> parts;
  size_t pos = 0;
  while (pos <= ranges.size()) {
    size_t cut = ranges.find_first_of(",;", pos);
    if (cut == std::string_view::npos) cut = ranges.size();
    const std::string_view piece = trim_white_space(ranges.substr(pos, cut - pos));
    pos = cut + 1;
    if (piece.empty()) continue;
    std::optional<uint32_t> start, end;
    if (auto dash = piece.find('-'); dash == std::string_view::npos) {
      start = end = read_page_number(piece);
    } else {
      start = read_page_number(trim_white_space(piece.substr(0, dash)));
      const std::string_view right = trim_white_space(piece.substr(dash + 1));
      end = right.empty() ? std::optional<uint32_t>(page_count) : read_page_number(right);
    }
    if (!start || !end || *start == 0 || *end < *start || *end > page_count) return fail("INVALID_RANGES");
    parts.push_back(part_of(*start - 1, *end));
  }
  if (parts.empty()) return fail("INVALID_RANGES");
  return parts;
}

Result<std::vector<SplitPart>> parts_every(uint32_t pages_per_part, uint32_t page_count) {
  if (pages_per_part == 0) return fail("INVALID_RANGES");
  std::vector<SplitPart> parts;
  for (uint64_t first = 0; first < page_count; first += pages_per_part) {
    uint64_t end = std::min<uint64_t>(page_count, first + pages_per_part);
    parts.push_back(part_of(static_cast<uint32_t>(first), static_cast<uint32_t>(end)));
  }
  return parts;
}

Result<std::vector<SplitPart>> parts_from_bookmarks(const std::vector<OutlineNode>& top_level, uint32_t page_count) {
  std::vector<std::pair<uint32_t, std::string>> marks;
  for (const auto& entry : top_level) {
    if (entry.page) marks.emplace_back(*entry.page, entry.title);
  }
  std::stable_sort(marks.begin(), marks.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  // The first entry on each page makes the part; later ones there do not.
  marks.erase(std::unique(marks.begin(), marks.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
              marks.end());
  if (marks.empty()) return fail("NO_BOOKMARKS");
  if (marks.front().first != 0) marks.insert(marks.begin(), {0, std::string()});
  std::vector<SplitPart> parts;
  for (size_t i = 0; i < marks.size(); ++i) {
    uint32_t end = i + 1 < marks.size() ? marks[i + 1].first : page_count;
    std::optional<std::string> title;
    if (!marks[i].second.empty()) title = marks[i].second;
    // A destination beyond the last page gives an empty part (skipped, numbered).
    parts.push_back(part_of(marks[i].first, std::min(end, page_count), std::move(title)));
  }
  return parts;
}

std::string split_stem(const std::string& base, uint32_t number, const std::optional<std::string>& title) {
  std::string stem = base + "-" + std::to_string(number);
  if (title) stem += " " + clean_file_name(*title);
  return stem;
}

std::filesystem::path free_split_path(const std::filesystem::path& dir, const std::string& stem,
                                      const std::function<bool(const std::filesystem::path&)>& taken) {
  std::filesystem::path path = dir / (stem + ".pdf");
  for (uint64_t counter = 2; something_at(path) || (taken && taken(path)); ++counter) {
    path = dir / (stem + " (" + std::to_string(counter) + ").pdf");
  }
  return path;
}

Result<std::vector<std::string>> split_document(EngineContext& ctx, uint32_t doc, const SplitMode& mode,
                                                const std::filesystem::path& dir) {
  if (!is_folder(dir)) return fail("FOLDER_NOT_FOUND");
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  uint32_t page_count = (*found)->page_count();

  Result<std::vector<SplitPart>> parts = std::visit(
      [&](const auto& m) -> Result<std::vector<SplitPart>> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SplitMode::Ranges>) {
          return parts_from_ranges(m.ranges, page_count);
        } else if constexpr (std::is_same_v<M, SplitMode::Every>) {
          return parts_every(m.pages, page_count);
        } else {
          auto outline = read_outline(ctx, doc);
          if (!outline) return std::unexpected(outline.error());
          return parts_from_bookmarks(*outline, page_count);
        }
      },
      mode.mode);
  if (!parts) return std::unexpected(parts.error());

  found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  std::string base = split_base_name((*found)->name);
  std::optional<SplitByCopy> by_copy = split_by_copy(**found);

  // Every part is written atomically, and all of them are flushed to disk
  // together: one flush instead of one per file. A failure keeps the parts
  // written before it.
  AtomicFileBatch batch;
  std::vector<std::string> written;
  auto keep_earlier_parts = [&](AppError error) -> Result<std::vector<std::string>> {
    (void)batch.commit();
    return std::unexpected(std::move(error));
  };
  // A part's file, copied where the split can; else, and from the first
  // part on which the file is found not to read straight after all, made
  // by PDFium's import.
  auto part_bytes = [&](const SplitPart& part) -> Result<std::vector<uint8_t>> {
    if (by_copy && !by_copy->split.failed()) {
      auto copied = by_copy->split.write(part.pages);
      if (copied) return std::move(*copied);
      if (!by_copy->split.failed()) return fail(app_error_with_message("SAVE_FAILED", std::move(copied.error())));
    }
    return pages_to_new_pdf(ctx, doc, part.pages);
  };
  for (size_t i = 0; i < parts->size(); ++i) {
    const SplitPart& part = (*parts)[i];
    if (part.pages.empty()) continue;
    std::filesystem::path path = free_split_path(dir, split_stem(base, static_cast<uint32_t>(i + 1), part.title),
                                                 [&](const std::filesystem::path& p) { return batch.holds(p); });
    auto bytes = part_bytes(part);
    if (!bytes) return keep_earlier_parts(bytes.error());
    if (auto saved = batch.add(path, *bytes); !saved) return keep_earlier_parts(saved.error());
    written.push_back(path_text(path));
  }
  if (auto committed = batch.commit(); !committed) return std::unexpected(committed.error());
  return written;
}

}  // namespace qv
