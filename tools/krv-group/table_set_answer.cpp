/*
 * Runs one request through the caller's buffer and keeps either a copy of the response or the
 * refusal line together with the refused length.
 */
#include "table_set_answer.h"

#include "host/case_source.h"
#include "host/export_call.h"

namespace krv::group {

TableSetAnswer TableSetAnswer::Group(const host::Case& c, host::ExportCall& buffer) {
  const host::ExportCall::Answer answer = buffer.Process(c.request.c_str());
  if (answer.refusedLength != 0) {
    return {host::ExportCall::RefusedResponse(answer.refusedLength, buffer.limit()), true, answer.refusedLength};
  }
  return {std::string(answer.response), false, 0};
}

}  // namespace krv::group
