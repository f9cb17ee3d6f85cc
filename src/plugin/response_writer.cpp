/*
 * Turns a finished spell into the JSON response, streamed straight into the sink with no document
 * built first. WriteResponse opens the root and writes the success flag and errors, then one
 * object per episode of the same shape; the output fields are added only when the mode grouped the
 * spell. Record members pass through WriteItem, which drops names it cannot resolve, so field
 * lists may name items that a record lacks. Members appear in the order of the calls.
 */
#include "plugin/response_writer.h"

#include <optional>

#include "grouping/mode_requirements.h"
#include "plugin/extra_item_plan.h"
#include "plugin/sink_writer.h"
#include "record/field_types.h"

namespace krv {

namespace {

// One item of a record as a member: by its item type, from items or
// itemLists; nothing when the name has no type or the record lacks it.
void WriteItem(SinkWriter& writer, std::string_view name, const DataRecord& record) {
  // The type of the name, not what the record holds, decides where to look: a name typed as a text
  // list but stored as a single text is left out. The key is written only once the value is found,
  // since a key without a value would break the JSON.
  std::optional<FieldType> type = GetFieldType(name);
  if (!type) return;
  if (*type == FieldType::kSingleText) {
    if (const std::string* text = record.FindItem(name)) {
      Key(writer, name);
      String(writer, *text);
    }
  } else if (*type == FieldType::kTextList) {
    if (const std::vector<std::string>* texts = record.FindItemList(name)) {
      Key(writer, name);
      writer.StartArray();
      for (const std::string& text : *texts) String(writer, text);
      writer.EndArray();
    }
  }
}

void WriteItems(SinkWriter& writer, const std::vector<std::string>* names, const DataRecord& record) {
  if (names == nullptr) return;
  for (const std::string& name : *names) WriteItem(writer, name, record);
}

// "Section" is written only when it differs from the kind of the list's record.
void WriteErrors(SinkWriter& writer, const std::vector<ErrorRecord>& errors, ErrorSection listKind) {
  // Without errors the member is left out entirely, not written as an empty array.
  if (errors.empty()) return;
  Key(writer, ResponseMember::kErrors);
  writer.StartArray();
  for (const ErrorRecord& error : errors) {
    writer.StartObject();
    Key(writer, ResponseMember::kErrorField);
    String(writer, error.field);
    Key(writer, ResponseMember::kErrorMessage);
    String(writer, error.PresentedMessage());
    Key(writer, ResponseMember::kErrorValue);
    String(writer, error.PresentedValue());
    Key(writer, ResponseMember::kErrorIndex);
    String(writer, error.PresentedIndex());
    if (error.section != listKind) {
      Key(writer, ResponseMember::kErrorSection);
      String(writer, SectionName(error.section));
    }
    writer.EndObject();
  }
  writer.EndArray();
}

}  // namespace

void WriteResponse(const Spell& spell, const ResponseContext& context, BufferSink* sink) {
  LocalSinkWriter local(*sink);
  SinkWriter& writer = local.writer();
  // Both pointers are followed unchecked, so resultRecord and context.request must be set even for
  // a spell that was not grouped.
  const DataRecord& result = *spell.resultRecord;
  const Request& request = *context.request;
  writer.StartObject();
  Key(writer, ResponseMember::kSuccess);
  writer.Bool(result.success);
  WriteErrors(writer, spell.errors, ErrorSection::kSpell);
  if (context.grouped) {
    // The id comes from the spell as it was read; the output fields below come from the result
    // record.
    WriteItem(writer, ResponseMember::kId, spell);
    WriteItems(writer, context.outputSpellFields, result);
    if (request.hasExtraSpellItems) WriteItems(writer, &request.extraSpellItems, result);
  }
  // Built once: the list is written for every episode.
  std::optional<ExtraItemPlan> extraEpisodeItems;
  // Stays empty when the spell was not grouped or the request had no such list, which the loop
  // below tests.
  if (context.grouped && request.hasExtraEpisodeItems) extraEpisodeItems.emplace(request.extraEpisodeItems);
  Key(writer, ResponseMember::kEpisodes);
  writer.StartArray();
  for (const Episode& episode : spell.episodes) {
    writer.StartObject();
    // Unlike the spell's id, an episode's id does not depend on grouping, so the episodes of a
    // rejected spell still carry theirs.
    WriteItem(writer, ResponseMember::kId, episode);
    Key(writer, ResponseMember::kSuccess);
    writer.Bool(episode.success);
    WriteErrors(writer, episode.errors, ErrorSection::kEpisode);
    if (context.grouped) {
      WriteItems(writer, context.outputEpisodeFields, episode);
      if (extraEpisodeItems) {
        extraEpisodeItems->ForEachHeld(episode, [&](const std::string& name) { WriteItem(writer, name, episode); });
      }
    }
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
}

void WriteEmptyResponse(BufferSink* sink) {
  LocalSinkWriter local(*sink);
  SinkWriter& writer = local.writer();
  writer.StartObject();
  writer.EndObject();
}

}  // namespace krv
