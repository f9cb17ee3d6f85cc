#ifndef KRV_PLUGIN_PREPARED_SET_H_
#define KRV_PLUGIN_PREPARED_SET_H_

#include <memory>
#include <string_view>

#include "grouping/apc_processor.h"
#include "grouping/nac_processor.h"
#include "plugin/schema_writer.h"
#include "tables/reference_data.h"

namespace krv {

class Diagnostics;

// One table set and the modes prepared on it: what one CS_Prepare builds and
// every later call reads until the next CS_Prepare replaces it.
//
// A set is built aside by Build and never changes once built, so any number of
// threads may read it at once. The modes point into the set's own reference
// data, so both live exactly as long as the set: a call that holds the set
// (see PublishedSet) goes on grouping with it after a reload has published
// another set, and the old tables are freed once the last such call ends.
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
                                                  Diagnostics* diagnostics, bool* prepared);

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

 private:
  ReferenceData referenceData_;
  ApcProcessor apcMode_;
  NacProcessor nacMode_;
  ModeMap modes_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_PREPARED_SET_H_
