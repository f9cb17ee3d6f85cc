/*
 * Produces the explanation of one case, or a small JSON document in its place when the explanation
 * does not fit the buffer.
 */
#include "case_explanation.h"

#include "common/json.h"
#include "host/case_source.h"
#include "host/export_call.h"
#include "table_set_answer.h"

namespace krv::group {

CaseExplanation CaseExplanation::Of(const host::Case& c, const TableSetAnswer& answer, host::ExportCall& buffer) {
  // Stays 0 when the answer was refused, as no explanation is then attempted; the reason below
  // leaves the size out.
  uint64_t length = 0;
  if (!answer.refused) {
    const host::ExportCall::Answer explained = buffer.Process(c.request.c_str());
    if (explained.refusedLength == 0) return {std::string(explained.response), false, 0};
    length = explained.refusedLength;
  }
  const std::string reason = "the explanation " + (length != 0 ? "of " + std::to_string(length) + " bytes " : "") +
                             "is larger than the " + std::to_string(buffer.limit()) +
                             " bytes one thread may hold (--response-memory over --threads)";
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  // RawValue copies the text in unescaped, so the answer must already be valid JSON for the whole
  // document to be valid.
  w.Key("Response");
  // The answer as compared: the plug-in's response or grouping's line in
  // its place, both JSON objects.
  w.RawValue(answer.text.data(), answer.text.size(), rapidjson::kObjectType);
  w.Key("Explained");
  w.Bool(false);
  w.Key("Reason");
  w.String(reason.data(), static_cast<rapidjson::SizeType>(reason.size()));
  w.EndObject();
  return {std::string(out.GetString(), out.GetSize()), true, length};
}

}  // namespace krv::group
