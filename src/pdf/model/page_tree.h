#pragma once
// The one walk of a page tree, over any store of objects: the object model,
// a file read object by object, qpdf's handles. The walk owns the order
// (depth first, kids in the order their node lists them) and the guard
// against damaged trees: each node is descended into once, so a tree that
// loops back on itself ends, and nodes nest no deeper than
// kMaxPageTreeLevels. What makes a kid a page, a node or neither is the
// store's; what is made of each is the visitor's, which can stop the walk.
//
// (Header only and C++17: the fuzz build compiles the qpdf reader as such.)

#include <cstddef>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace qv::model {

// Levels of /Kids arrays a walk descends through at most (a balanced tree
// of a billion pages is a few dozen levels).
inline constexpr size_t kMaxPageTreeLevels = 256;

// What a kid of a node is to the walk.
enum class PageKid {
  page,    // a leaf: the visitor's page()
  node,    // an inner node: its kids are walked, between enter() and leave()
  passed,  // neither (the store's verdict): the visitor's passed()
};

// Why a kid is passed over.
enum class PassedKid {
  neither,   // the store made it neither a page nor a node
  again,     // a node descended into before
  too_deep,  // a node past kMaxPageTreeLevels
};

// Walks the kids under `root` (a node, which the walk does not classify;
// `root_id` is its object's identity, none where it is written inline).
//
// The store gives:
//   using Kid = …;   an item of a node's /Kids, as the node lists it
//   using Node = …;  a kid read: held while its own kids are walked
//   using Id = …;    an object's identity, ordered
//   std::pair<PageKid, Node> open(const Kid&);
//   std::optional<Id> id(const Kid&);           none for a kid written inline
//   size_t kid_count(const Node&);              0 when /Kids is no array
//   Kid kid(const Node&, size_t index);
// The visitor gives (each answering false to stop the walk):
//   bool page(const Kid&, Node&);
//   bool passed(const Kid&, PassedKid);
//   bool enter(const Kid*, const Node&);        the kid is null for the root
//   bool leave(const Node&);
// Answers false where the visitor stopped the walk.
template <class Store, class Visitor>
bool walk_page_tree_nodes(Store& store, typename Store::Node root, std::optional<typename Store::Id> root_id,
                          Visitor& visit) {
  using Node = typename Store::Node;
  struct Level {
    Node node;
    size_t count = 0;
    size_t next = 0;
  };
  std::set<typename Store::Id> walked;
  if (root_id) walked.insert(*root_id);
  if (!visit.enter(nullptr, root)) return false;
  std::vector<Level> way;
  const size_t root_kids = store.kid_count(root);
  way.push_back(Level{std::move(root), root_kids, 0});
  while (!way.empty()) {
    Level& level = way.back();
    if (level.next >= level.count) {
      if (!visit.leave(level.node)) return false;
      way.pop_back();
      continue;
    }
    const typename Store::Kid kid = store.kid(level.node, level.next++);
    std::pair<PageKid, Node> opened = store.open(kid);
    if (opened.first == PageKid::page) {
      if (!visit.page(kid, opened.second)) return false;
    } else if (opened.first == PageKid::passed) {
      if (!visit.passed(kid, PassedKid::neither)) return false;
    } else if (const auto id = store.id(kid); id && !walked.insert(*id).second) {
      if (!visit.passed(kid, PassedKid::again)) return false;
    } else if (way.size() >= kMaxPageTreeLevels) {
      if (!visit.passed(kid, PassedKid::too_deep)) return false;
    } else {
      if (!visit.enter(&kid, opened.second)) return false;
      const size_t count = store.kid_count(opened.second);
      way.push_back(Level{std::move(opened.second), count, 0});  // `level` is not used past this
    }
  }
  return true;
}

}  // namespace qv::model
