/*
 * Describes the registered modes as a JSON document: a header with format and version, then one
 * object per mode with its settings and its input and output fields. WriteSchema walks the map and
 * hands each entry to WriteMode, which writes every field through WriteField, so that all have the
 * same shape. Field types come from the same GetFieldType lookup that the response writer uses.
 */
#include "plugin/schema_writer.h"

#include "grouping/field_attributes.h"
#include "grouping/mode_requirements.h"
#include "record/field_types.h"
#include "plugin/sink_writer.h"

namespace krv {

namespace {

std::string_view TypeName(std::string_view item) {
  // An unknown item gives an empty optional, which equals neither type, so it falls through to
  // "default".
  std::optional<FieldType> type = GetFieldType(item);
  if (type == FieldType::kSingleText) return "string";
  if (type == FieldType::kTextList) return "stringarray";
  return "default";
}

// A field object: "Name", "Type" and, when `attributes` is given, its pairs.
void WriteField(SinkWriter& writer, std::string_view name, std::string_view type,
                const AttributeList* attributes = nullptr) {
  writer.StartObject();
  Key(writer, "Name");
  String(writer, name);
  Key(writer, "Type");
  String(writer, type);
  if (attributes != nullptr) {
    // Values are written as texts, so an attribute set to true reads "true" in quotes, not as a
    // JSON boolean.
    for (const auto& [attribute, value] : *attributes) {
      Key(writer, attribute);
      String(writer, value);
    }
  }
  writer.EndObject();
}

// The id and the errors lead both output lists, so a mode's own list need not name them.
void WriteOutputFields(SinkWriter& writer, std::string_view member, const std::vector<std::string>& fields) {
  Key(writer, member);
  writer.StartArray();
  WriteField(writer, ResponseMember::kId, "string");
  WriteField(writer, ResponseMember::kErrors, "errorarray");
  for (const std::string& field : fields) WriteField(writer, field, TypeName(field));
  writer.EndArray();
}

void WriteMode(SinkWriter& writer, const std::string& key, const IModeProcessor& mode) {
  writer.StartObject();
  Key(writer, "Name");
  String(writer, mode.GetName());
  Key(writer, "Description");
  String(writer, mode.GetDescription());
  Key(writer, "MaxEpisodes");
  writer.Int(mode.GetMaxEpisodes());
  Key(writer, "HideSpellOutput");
  writer.Bool(mode.GetHideSpellOutput());

  Key(writer, "InputSpellFields");
  writer.StartArray();
  // Built on the first call and shared by later ones; WriteField only reads it through the
  // pointer.
  static const AttributeList kSpellIdAttributes = {{"required", "true"}, {"persistOnCopy", "true"}};
  WriteField(writer, ResponseMember::kId, "string", &kSpellIdAttributes);
  writer.EndArray();

  Key(writer, "InputEpisodeFields");
  writer.StartArray();
  WriteField(writer, ResponseMember::kId, "string");
  for (const std::string& field : mode.GetInputEpisodeFields()) {
    // Attributes are looked up by the mode's key in the map, not by GetName(). A null result
    // leaves the field with just its name and type.
    WriteField(writer, field, TypeName(field), GetFieldAttributes(key, field));
  }
  writer.EndArray();

  WriteOutputFields(writer, "OutputSpellFields", mode.GetOutputSpellFields());
  WriteOutputFields(writer, "OutputEpisodeFields", mode.GetOutputEpisodeFields());
  writer.EndObject();
}

}  // namespace

void WriteSchema(const ModeMap& modes, BufferSink* sink) {
  LocalSinkWriter local(*sink);
  SinkWriter& writer = local.writer();
  writer.StartObject();
  Key(writer, "SchemaHeader");
  writer.StartObject();
  Key(writer, "Format");
  String(writer, "SpellEpisode");
  Key(writer, "Version");
  String(writer, "1.4");
  writer.EndObject();
  Key(writer, "SpellEpisode");
  writer.StartObject();
  Key(writer, "Modes");
  writer.StartArray();
  // Each mode pointer is followed unchecked, so the map must hold no null. An empty map gives an
  // empty "Modes" array.
  for (const auto& [key, mode] : modes) WriteMode(writer, key, *mode);
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
}

}  // namespace krv
