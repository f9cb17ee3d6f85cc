#ifndef KRV_TOOLS_KRV_SERVE_TABLE_COMPARISON_H_
#define KRV_TOOLS_KRV_SERVE_TABLE_COMPARISON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "endpoint_reply.h"
#include "host/csv_layout.h"

namespace krv::serve {

class TableSetChild;

// Compares the answers of the two table sets of `krv-serve --tables OLD
// --against NEW` (POST /api/compare): the old set is the plug-in prepared in
// this process, the new one is prepared in a TableSetChild. What differs is
// found, recorded and counted as `krv-group compare` does it, with the same
// code, so that the page shows the records and summary that command writes.
//
//   format=case   body: one request. Answer: {"Format": "case", "Old": the
//                 old answer, "New": the new answer, "Differs": bool,
//                 "Changes": [{"Episode": N or null, "Item", "Old", "New"}]}
//   format=csv|jsonl [&mode=APC|NAC] [&name=FILE]
//                 body: a file of cases. Answer: {"Format", "Name",
//                 "OldTables", "NewTables", "Records": compare's JSON record
//                 of each case that differs, "Summary": its --summary object
//                 (the moves of the dominant service line among them),
//                 "Warnings": [{"Line", "Text"}], "Report": the exact report
//                 krv-group compare writes (CSV for a CSV file), "ReportType"}
//
// A bad format or mode, or a file refused as a whole, is answered 400; an
// answer over maxResponse 422; a child that is gone 502. The plug-in must be
// prepared. Safe to use from several threads (the child takes one request
// at a time).
class TableComparison {
 public:
  struct Settings {
    size_t maxResponse = SIZE_MAX;
    host::KnownFields known;  // the schema's input items, for the CSV column checks
    std::string oldTables, newTables;  // the folders, as the user named them
  };

  // `against` must outlive the object.
  TableComparison(TableSetChild& against, Settings settings);

  EndpointReply Compare(std::string_view body, std::string_view format, std::string_view mode,
                        std::string_view name) const;

 private:
  EndpointReply CompareCase(std::string_view body) const;
  EndpointReply CompareFile(std::string_view body, bool csv, std::string_view mode, std::string_view name) const;

  TableSetChild& against_;
  Settings settings_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_TABLE_COMPARISON_H_
