#ifndef KRV_PLUGIN_PREPARED_SET_H_
#define KRV_PLUGIN_PREPARED_SET_H_

#include <memory>
#include <string_view>

#include "grouping/apc_processor.h"
#include "grouping/nac_processor.h"
#include "plugin/list_name_index.h"
#include "plugin/schema_writer.h"
#include "tables/reference_data.h"

namespace krv {

class Diagnostics;

// One table set and the modes prepared on it: what one CS_Prepare builds and
// every later call reads until the next CS_Prepare publishes another.
//
// Build is the one place where tables are loaded and modes prepared, and it
// does each exactly once, on a new set: nothing loads a set's tables or
// prepares its modes again. What a set guarantees once built:
// - it never changes, so any number of threads may read it at once;
// - every reference its modes hold into its reference data (lists, rules,
//   trigger groups, the rule list index, the service-line maps) is valid for
//   the whole life of the set, which owns both: a call that holds the set
//   (see PublishedSet) goes on grouping with it after a reload has published
//   another set, and the old tables are freed with the set once the last
//   such call ends.
//
// A set without routed modes (the default-constructed one) stands for the
// unprepared processor: every mode name is unknown, the schema lists no modes.
class PreparedSet {
 public:
  // The field lists that carry over from set to set (a mode whose preparation
  // fails keeps those of its last successful one). Owned by whoever builds
  // the sets, one after the other.
  struct CarriedFields {
    ModeProcessor::FieldLists apc;
    ModeProcessor::FieldLists nac;
  };

  // Which rule engine the modes assign service lines with: the indexed one
  // (what CS_Prepare builds), or the plain walk that it reproduces, for the
  // tools and tests that compare the two.
  enum class RuleEngine { kIndexed, kPlain };

  // Loads the six tables of `directory` (the text must end with the path
  // separator) and prepares both modes on them, in the order of their names.
  // Each mode starts from the field lists in `carried`, and every mode whose
  // preparation succeeds writes its lists back there. Findings go to
  // `diagnostics`. `*prepared` is true only when the load and both
  // preparations succeeded.
  //
  // When the load fails, returns null: the caller is then unprepared. When the
  // load succeeds, both modes are routed, whether or not their preparation
  // succeeded (a mode whose preparation stopped early answers as it
  // documents). Throws only what allocation throws.
  static std::unique_ptr<const PreparedSet> Build(std::string_view directory, CarriedFields* carried,
                                                  Diagnostics* diagnostics, bool* prepared,
                                                  RuleEngine engine = RuleEngine::kIndexed);

  // An empty set: no tables, no routed modes.
  PreparedSet();
  ~PreparedSet();
  PreparedSet(const PreparedSet&) = delete;
  PreparedSet& operator=(const PreparedSet&) = delete;

  // The routed modes by name; empty when unprepared.
  const ModeMap& modes() const { return modes_; }
  // The routed mode of that name, or null.
  const IModeProcessor* FindMode(std::string_view name) const;
  const ReferenceData& referenceData() const { return referenceData_; }
  // The names of the reference data's lists, for explanations; built with
  // the set (empty when unprepared).
  const ListNameIndex& listNames() const { return listNames_; }

 private:
  ReferenceData referenceData_;
  ListNameIndex listNames_;
  ApcProcessor apcMode_;
  NacProcessor nacMode_;
  ModeMap modes_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_PREPARED_SET_H_
