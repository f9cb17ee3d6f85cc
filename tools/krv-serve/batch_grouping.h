#ifndef KRV_TOOLS_KRV_SERVE_BATCH_GROUPING_H_
#define KRV_TOOLS_KRV_SERVE_BATCH_GROUPING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "endpoint_reply.h"
#include "host/csv_layout.h"

namespace krv::serve {

// Groups a whole file of cases posted to the workbench (POST /api/batch) with
// the host code krv-group groups files with: the same CSV spell reading and
// cutting, the same checks and their messages, the same result rows, JSON
// Lines answers and summary, so that the page shows and downloads exactly
// what `krv-group [--csv]` writes for the same file.
//
// The answer is one JSON object:
//   Format     "csv" or "jsonl"
//   Cases      one per spell (CSV) or request line (JSON Lines): "Line", its
//              first line in the file, and "Request", the request grouped
//              (null for one that was not)
//   Rows       one per episode: "Case" (index into Cases), "Line", "SpellId",
//              "Id", "Success" (the episode's; null when not grouped),
//              "DominantServiceLine", "DominantNpoc", "ServiceLine" (entries
//              joined with ';'), "SpellSuccess", "SpellDominantServiceLine",
//              and "Errors", a list of texts as the CSV's Errors cell joins them
//   Warnings   what krv-group says on standard error about the file, each
//              {"Line": N or null, "Text": message}
//   Summary    krv-group's --summary-json object
//   Output     the exact output krv-group writes, and OutputType its media type
//
// The file is grouped on the calling thread, one spell at a time. The
// plug-in must be prepared. Safe to use from several threads at once.
class BatchGrouping {
 public:
  struct Settings {
    size_t maxResponse = SIZE_MAX;  // the largest answer, and of one plug-in response
    host::KnownFields known;        // the schema's input items, for the column checks
  };

  explicit BatchGrouping(Settings settings);

  // Groups `body` as `format` ("csv" or "jsonl"); `mode` ("APC", "NAC" or
  // empty) is used for CSV spells without a Group cell; `name`, the file's
  // name as the user chose it, names the input in the messages (only its
  // last path component, in safe characters, is used). A bad format or mode,
  // or a file that krv-group refuses as a whole (a CSV header without a
  // Group column and no mode), is answered 400 with the reason; an answer
  // longer than maxResponse 422.
  EndpointReply Group(std::string_view body, std::string_view format, std::string_view mode,
                      std::string_view name) const;

 private:
  Settings settings_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_BATCH_GROUPING_H_
