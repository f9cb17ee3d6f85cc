#ifndef KRV_REFDATA_DIAGNOSTICS_H_
#define KRV_REFDATA_DIAGNOSTICS_H_

#include <cstdint>
#include <string_view>

namespace krv {

enum class Severity {
  kNotice,   // something the load does silently (a table authoring concern)
  kWarning,  // the load goes on, but something the modes need is missing
  kError,    // the load or preparation fails because of it
};

// Receives the findings of loading and preparing. `file` is the table file name
// (empty when none applies) and `row` its 1-based row number (0 when none
// applies). Implementations must not throw.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual void Report(Severity severity, std::string_view file, int64_t row,
                      std::string_view message) = 0;
  // False when notices would be dropped: the load then does not compose
  // them (a large table set has one for nearly every rule row).
  virtual bool WantsNotices() const { return true; }
};

}  // namespace krv

#endif  // KRV_REFDATA_DIAGNOSTICS_H_
