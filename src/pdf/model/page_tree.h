#pragma once
// The one walk of a page tree, over any store of objects: the object model,
// a file read object by object, qpdf's handles. The walk owns the order
// (depth first, kids in the order their node lists them) and the guard
// against damaged trees: each node is descended into once, so a tree that
// loops back on itself ends, and nodes nest no deeper than
// kMaxPageTreeLevels (or the rules PDFium walks by, for what must find the
// pages PDFium finds). What makes a kid a page, a node or neither is the
// store's; what is made of each is the visitor's, which can stop the walk
// and go on later.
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

// A store over handles that read as qpdf's do (qpdf's own, or the engine's
// reader of single objects), by the rule PDFium and other readers walk a
// tree by to find a page: a kid with /Kids is a node, a dictionary without
// is a page, anything else is neither.
template <class Handle, class Identity>
struct KidsTree {
  using Kid = Handle;
  using Id = Identity;
  struct Node {
    // (the readers of a handle are not const)
    mutable Handle dict, kids;
  };
  static std::pair<PageKid, Node> open(Handle kid) {
    if (!kid.isDictionary()) return {PageKid::passed, {}};
    return {kid.hasKey("/Kids") ? PageKid::node : PageKid::page, node(kid)};
  }
  static std::optional<Id> id(Handle kid) {
    if (!kid.isIndirect()) return std::nullopt;
    return kid.getObjGen();
  }
  static size_t kid_count(const Node& node) {
    return node.kids.isArray() ? static_cast<size_t>(node.kids.getArrayNItems()) : 0;
  }
  static Handle kid(const Node& node, size_t index) { return node.kids.getArrayItem(static_cast<int>(index)); }
  static Node node(Handle dict) { return Node{dict, dict.getKey("/Kids")}; }
};

// The walk of the kids under a root node (which the walk does not classify;
// `root_id` is its object's identity, none where it is written inline), as
// a value that can stop and go on: each run walks on from where the last
// one stopped, until the visitor answers false or the tree ends.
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
//
// `MaxLevels` bounds the nesting. With `NodesOnce` each node is descended
// into once (a tree that loops back on itself ends); without it, as PDFium
// walks a tree to find a page, only a node that lists itself is passed over
// and a node listed twice is walked twice: a loop then ends at `MaxLevels`.
template <class Store, size_t MaxLevels = kMaxPageTreeLevels, bool NodesOnce = true>
class PageTreeWalker {
 public:
  using Node = typename Store::Node;
  using Id = typename Store::Id;

  PageTreeWalker(Store& store, Node root, std::optional<Id> root_id)
      : store_(store), root_(std::move(root)), root_id_(std::move(root_id)) {}

  // Walks on; true where the tree has ended, false where the visitor
  // stopped the walk (a later run goes on after the kid it stopped at).
  template <class Visitor>
  bool run(Visitor& visit) {
    if (!started_) {
      started_ = true;
      if constexpr (NodesOnce) {
        if (root_id_) walked_.insert(*root_id_);
      }
      if (!visit.enter(nullptr, root_)) return false;
      const size_t root_kids = store_.kid_count(root_);
      way_.push_back(Level{std::move(root_), root_id_, root_kids, 0});
    }
    while (!way_.empty()) {
      Level& level = way_.back();
      if (level.next >= level.count) {
        if (!visit.leave(level.node)) {
          way_.pop_back();
          return false;
        }
        way_.pop_back();
        continue;
      }
      const typename Store::Kid kid = store_.kid(level.node, level.next++);
      std::pair<PageKid, Node> opened = store_.open(kid);
      if (opened.first == PageKid::page) {
        if (!visit.page(kid, opened.second)) return false;
      } else if (opened.first == PageKid::passed) {
        if (!visit.passed(kid, PassedKid::neither)) return false;
      } else if (const auto id = store_.id(kid); id && again(*id, level)) {
        if (!visit.passed(kid, PassedKid::again)) return false;
      } else if (way_.size() >= MaxLevels) {
        if (!visit.passed(kid, PassedKid::too_deep)) return false;
      } else {
        if (!visit.enter(&kid, opened.second)) return false;
        const size_t count = store_.kid_count(opened.second);
        way_.push_back(Level{std::move(opened.second), id, count, 0});  // `level` is not used past this
      }
    }
    return true;
  }

  // Whether the walk has ended (or was ended).
  bool ended() const { return started_ && way_.empty(); }
  void end() {
    started_ = true;
    way_.clear();
  }

  // For a new reading of the same file: the way's nodes let go of, then
  // read again. `read_again(i, id)` gives the node of the way's level i (the
  // root at 0) in the new reading, by its identity (none where it is
  // written inline).
  void let_go_of_nodes() {
    for (Level& level : way_) level.node = Node();
    root_ = Node();
  }
  template <class ReadAgain>
  void read_nodes_again(ReadAgain&& read_again) {
    for (size_t i = 0; i < way_.size(); ++i) way_[i].node = read_again(i, way_[i].id);
  }

 private:
  struct Level {
    Node node;
    std::optional<Id> id;
    size_t count = 0;
    size_t next = 0;
  };

  // Whether a node met under `parent` is passed over as one walked before.
  bool again(const Id& id, const Level& parent) {
    if constexpr (NodesOnce) {
      return !walked_.insert(id).second;
    } else {
      return parent.id && *parent.id == id;
    }
  }

  Store& store_;
  Node root_;
  std::optional<Id> root_id_;
  bool started_ = false;
  std::set<Id> walked_;
  std::vector<Level> way_;
};

// Walks the kids under `root` to the end, or until the visitor answers
// false (see PageTreeWalker). Answers false where the visitor stopped it.
template <class Store, class Visitor>
bool walk_page_tree_nodes(Store& store, typename Store::Node root, std::optional<typename Store::Id> root_id,
                          Visitor& visit) {
  PageTreeWalker<Store> walk(store, std::move(root), std::move(root_id));
  return walk.run(visit);
}

}  // namespace qv::model
