/*
 * Finds the word differences between two paired pages. The word hashes go through a shortest-edit
 * diff, and each run of removals and insertions between equal words becomes one change with its
 * rectangles and text. Words are equal when their hashes are, and the text itself is never
 * compared. The pending lists point into the caller's tokens, which must outlive the call.
 */
#include "pdf/compare/diff/text_diff.h"

#include <algorithm>

#include "pdf/text/page_geometry.h"

namespace qv {

// Myers' greedy diff: v holds, for each diagonal k = x - y, the furthest x reached so far, and
// pass d allows one more edit than the pass before. The first pass to reach (n, m) gives a
// shortest script. For a = [1, 2] and b = [2], pass 0 stops at once; pass 1 removes the 1, then
// follows the equal 2 to the end.
std::vector<EditOp> diff_tokens(std::span<const uint64_t> a, std::span<const uint64_t> b) {
  const int64_t n = int64_t(a.size()), m = int64_t(b.size());
  const int64_t max_d = std::min(n + m, kMaxDiffEdits);
  // Shifts negative diagonals to valid indexes. The spare entries at the ends let pass 0 read
  // diagonal 1 even when both lists are empty.
  const int64_t offset = n + m + 1;
  std::vector<int64_t> v(size_t(2 * (n + m) + 3), 0);
  // The walk back at pass d reads only the diagonals -(d-1), -(d-1)+2, ...,
  // d-1 of the copy taken before that pass: those d entries are all the
  // trace keeps of it (the same script as whole copies, in half of O(D²)).
  std::vector<std::vector<int64_t>> trace;
  auto at = [&](std::vector<int64_t>& vec, int64_t k) -> int64_t& { return vec[size_t(k + offset)]; };

  std::optional<int64_t> found;
  for (int64_t d = 0; d <= max_d && !found; ++d) {
    std::vector<int64_t>& kept = trace.emplace_back();
    kept.reserve(size_t(d));
    for (int64_t k = -(d - 1); k <= d - 1; k += 2) kept.push_back(at(v, k));
    for (int64_t k = -d; k <= d; k += 2) {
      int64_t x;
      // Steps down (an insertion) at the lower edge or when the diagonal above has got further,
      // otherwise right (a removal). A tie goes to the removal, which gains one in x.
      if (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) {
        x = at(v, k + 1);
      } else {
        x = at(v, k - 1) + 1;
      }
      int64_t y = x - k;
      while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) {
        ++x;
        ++y;
      }
      at(v, k) = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }

  std::vector<EditOp> ops;
  // Past the edit limit the search gives up, which bounds time and memory. Everything is then
  // removed and inserted with no equal word between, so the caller reports a single change.
  if (!found) {
    ops.reserve(size_t(n + m));
    for (int64_t x = 0; x < n; ++x) ops.push_back(EditOp{EditOp::Kind::remove, size_t(x), 0});
    for (int64_t y = 0; y < m; ++y) ops.push_back(EditOp{EditOp::Kind::insert, 0, size_t(y)});
    return ops;
  }
  int64_t x = n, y = m;
  for (int64_t d = *found; d >= 0; --d) {
    // Diagonal k sits at index (k + d - 1) / 2: in pass 3 the diagonals -2, 0 and 2 are entries 0,
    // 1 and 2.
    const std::vector<int64_t>& kept = trace[size_t(d)];
    // Before the first pass every diagonal is 0.
    auto vd_at = [&](int64_t k) { return d == 0 ? int64_t(0) : kept.at(size_t((k + d - 1) / 2)); };
    const int64_t k = x - y;
    int64_t prev_k;
    // Must be the same test as in the forward pass, ties included, or the walk leaves the path
    // that was found.
    if (k == -d || (k != d && vd_at(k - 1) < vd_at(k + 1))) {
      prev_k = k + 1;
    } else {
      prev_k = k - 1;
    }
    const int64_t prev_x = vd_at(prev_k);
    const int64_t prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) {
      ops.push_back(EditOp{EditOp::Kind::equal, size_t(x - 1), size_t(y - 1)});
      --x;
      --y;
    }
    if (d > 0) {
      // With the equal words walked off, an unchanged x means that the step into this diagonal was
      // an insertion.
      if (x == prev_x) {
        ops.push_back(EditOp{EditOp::Kind::insert, 0, size_t(y - 1)});
      } else {
        ops.push_back(EditOp{EditOp::Kind::remove, size_t(x - 1), 0});
      }
      x = prev_x;
      y = prev_y;
    }
  }
  std::reverse(ops.begin(), ops.end());
  return ops;
}

// Joins words into one rectangle per line, comparing each with the last rectangle only, so the
// words must come in reading order. Horizontal distance plays no part. With heights of 10 and a
// line at y 100, a word at 104 overlaps by 0.6 and joins; one at 106 overlaps by 0.4 and starts a
// new rectangle.
std::vector<Area> merge_line_rects(const std::vector<const PageToken*>& words) {
  std::vector<Area> out;
  for (const PageToken* word : words) {
    const Area& r = word->rect;
    if (r.w <= 0 || r.h <= 0) continue;
    if (!out.empty()) {
      Area& last = out.back();
      const float m = std::min(last.h, r.h);
      if (m > 0) {
        float overlap = (std::min(last.y + last.h, r.y + r.h) - std::max(last.y, r.y)) / m;
        if (std::max(0.0f, overlap) >= 0.5f) {
          last = union_rect(last, r);
          continue;
        }
      }
    }
    out.push_back(r);
  }
  return out;
}

std::string join_token_texts(const std::vector<const PageToken*>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out += words[i]->text;
  }
  return out;
}

void flush_change(std::vector<const PageToken*>& pending_a, std::vector<const PageToken*>& pending_b, uint32_t page_a,
                  uint32_t page_b, uint32_t& counter, std::vector<Change>& changes) {
  // Consecutive equal words arrive here with nothing pending and must not use up an id.
  if (pending_a.empty() && pending_b.empty()) return;
  Change change;
  change.kind = !pending_a.empty() && !pending_b.empty() ? "changed" : !pending_a.empty() ? "deleted" : "added";
  change.id = ++counter;
  change.page_a = page_a;
  change.page_b = page_b;
  change.rects_a = merge_line_rects(pending_a);
  change.rects_b = merge_line_rects(pending_b);
  change.text_a = join_token_texts(pending_a);
  change.text_b = join_token_texts(pending_b);
  changes.push_back(std::move(change));
  pending_a.clear();
  pending_b.clear();
}

void diff_page_pair(std::span<const PageToken> a, std::span<const PageToken> b, uint32_t page_a, uint32_t page_b,
                    uint32_t& counter, std::vector<Change>& changes) {
  std::vector<uint64_t> ha, hb;
  ha.reserve(a.size());
  hb.reserve(b.size());
  for (const PageToken& t : a) ha.push_back(t.hash);
  for (const PageToken& t : b) hb.push_back(t.hash);
  std::vector<const PageToken*> pending_a, pending_b;
  for (const EditOp& op : diff_tokens(ha, hb)) {
    switch (op.kind) {
      case EditOp::Kind::remove:
        pending_a.push_back(&a[op.x]);
        break;
      case EditOp::Kind::insert:
        pending_b.push_back(&b[op.y]);
        break;
      case EditOp::Kind::equal:
        flush_change(pending_a, pending_b, page_a, page_b, counter, changes);
        break;
    }
  }
  // A run that reaches the end of the page has no equal word after it to flush it.
  flush_change(pending_a, pending_b, page_a, page_b, counter, changes);
}

}  // namespace qv
