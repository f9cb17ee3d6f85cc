#ifndef KRV_TESTS_SUPPORT_RECORDING_DIAGNOSTICS_H_
#define KRV_TESTS_SUPPORT_RECORDING_DIAGNOSTICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "tables/diagnostics.h"

namespace krv::testing {

// Keeps every finding of a load, for tests to look at.
class RecordingDiagnostics : public Diagnostics {
 public:
  struct Finding {
    Severity severity;
    std::string file;
    int64_t row;
    std::string message;
  };

  void Report(Severity severity, std::string_view file, int64_t row, std::string_view message) override {
    findings.push_back({severity, std::string(file), row, std::string(message)});
  }

  // Whether a finding of `severity` holds `part` in its message.
  bool Has(Severity severity, std::string_view part) const {
    for (const Finding& f : findings) {
      if (f.severity == severity && f.message.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The errors, one "ROW:MESSAGE" line each.
  std::string Errors() const {
    std::string text;
    for (const Finding& f : findings) {
      if (f.severity == Severity::kError) text += std::to_string(f.row) + ":" + f.message + "\n";
    }
    return text;
  }

  std::vector<Finding> findings;
};

}  // namespace krv::testing

#endif  // KRV_TESTS_SUPPORT_RECORDING_DIAGNOSTICS_H_
