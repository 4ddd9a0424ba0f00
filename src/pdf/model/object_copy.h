#pragma once
// Copying the objects a value reaches from one document into another,
// renumbered: what a merge or a split copies with each page, and what a
// join carries beside the pages (named destinations, outlines, page
// labels). References to pages the copy has mapped name their copies; ones
// to any other page, to page-tree nodes, catalogs and structure elements
// become null (copying them would carry the whole source document along).

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf/model/model_io.h"
#include "pdf/model/object_model.h"

namespace qv::model {

// The source's object with this id, or none where it has none.
using ObjectReader = std::function<std::optional<Object>(ObjectId)>;

class ObjectCopy {
 public:
  // Copies go into `out`, numbered on from its max_number; streams are
  // written into `streams` as soon as they are copied where it is given
  // (no stream waits in the model), else set into `out`.
  ObjectCopy(ObjectReader read, ObjectModel& out, PackedFileStart* streams = nullptr)
      : read_(std::move(read)), out_(out), streams_(streams) {}

  // References to the source's page `id` name `copy`.
  void map_page(ObjectId id, ObjectId copy) { mapped_[key_of(id)] = copy; }

  // Every reference in `object` renumbered; the objects they name are
  // copied in turn by copy_pending.
  void renumber(Object& object, int depth = 0);
  void renumber_entries(Dictionary& dict, int depth = 0);
  void copy_pending();

  // A value nested past any real file's depth was met.
  bool broken() const { return broken_; }

 private:
  static uint64_t key_of(ObjectId id) { return (uint64_t(id.number) << 16) | id.generation; }
  Object map(ObjectId id);

  ObjectReader read_;
  ObjectModel& out_;
  PackedFileStart* streams_;
  std::unordered_map<uint64_t, ObjectId> mapped_;  // number 0: written as null
  std::vector<std::pair<uint32_t, Object>> pending_;
  bool broken_ = false;
};

}  // namespace qv::model
