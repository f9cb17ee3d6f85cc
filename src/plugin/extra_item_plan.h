#ifndef KRV_PLUGIN_EXTRA_ITEM_PLAN_H_
#define KRV_PLUGIN_EXTRA_ITEM_PLAN_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "record/data_record.h"
#include "record/field_types.h"

namespace krv {

// The names of a request's "ExtraEpisodeItems" (or "ExtraSpellItems"), sorted
// out once per request so that writing them costs each record only its own
// output, however long the list.
//
// A record gets, in the order of the list, every name that has an item type
// and that the record holds as an item of that type, once per mention. Asking
// every record about every name would cost the number of names times the
// number of records: a long list and many episodes would make a request cost
// the square of its size. Instead, the positions of each typed name are
// listed here once; a record is asked once per item type about the items it
// holds, and the positions of those it holds are merged in list order.
//
// Borrows `names`, which must outlive the plan. Read-only after
// construction.
class ExtraItemPlan {
 public:
  explicit ExtraItemPlan(const std::vector<std::string>& names);

  // Calls `write(name)` for each name of the list that `record` holds, in the
  // order of the list.
  template <typename Write>
  void ForEachHeld(const DataRecord& record, Write write) const {
    // The position lists of the items the record holds, each read from its
    // start; the smallest head is written next.
    std::array<const std::vector<uint32_t>*, kFieldCount> held;
    std::array<size_t, kFieldCount> next{};
    size_t count = 0;
    for (int32_t field : fields_) {
      if (Holds(record, field)) held[count++] = &positions_[static_cast<size_t>(field)];
    }
    for (;;) {
      size_t best = count;
      for (size_t i = 0; i < count; ++i) {
        if (next[i] < held[i]->size() &&
            (best == count || (*held[i])[next[i]] < (*held[best])[next[best]])) {
          best = i;
        }
      }
      if (best == count) return;
      write((*names_)[(*held[best])[next[best]++]]);
    }
  }

 private:
  bool Holds(const DataRecord& record, int32_t field) const;

  const std::vector<std::string>* names_;
  // For each item type's name (by field index), its positions in the list.
  std::array<std::vector<uint32_t>, kFieldCount> positions_;
  std::array<FieldType, kFieldCount> types_{};
  // The field indexes that occur in the list, in the order first met.
  std::vector<int32_t> fields_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_EXTRA_ITEM_PLAN_H_
