/*
 * Checks an episode's fields against code lists, one rule per field and list. AddRule looks the
 * list up once and keeps a pointer to it, so the lists must outlive the validator. Validate then
 * runs the rules in the order they were added, records each error on the episode and carries on
 * after a failure.
 */
#include "grouping/episode_validator.h"

#include "record/field_types.h"
#include "record/message_table.h"
#include "tables/reference_data.h"

namespace krv {

bool EpisodeValidator::AddRule(std::string_view listName, bool optional, std::string_view fieldName) {
  const CodeSet* list = referenceData_.FindValidationList(listName);
  // An unknown list adds no rule; the caller learns of it only from the false.
  if (list == nullptr) return false;
  rules_.push_back(ValidationRule{std::string(fieldName), std::string(listName), list, optional,
                                  GetFieldTypeOrNone(fieldName)});
  return true;
}

void EpisodeValidator::ValidateText(Episode& episode, const ValidationRule& rule, bool* ok) const {
  const std::string* text = episode.FindItem(rule.fieldName);
  // An absent text and an empty one are treated alike; optional excuses only these, never a code
  // that is not in the list.
  if (text != nullptr && !text->empty()) {
    if (!rule.codeList->contains(*text)) {
      episode.AddError(ErrorRecord::WithSection(rule.fieldName, *text, MessageId::kIsInvalid, ErrorSection::kEpisode));
      *ok = false;
    }
  } else if (!rule.optional) {
    episode.AddError(ErrorRecord::WithSection(rule.fieldName, "", MessageId::kIsBlank, ErrorSection::kEpisode));
    *ok = false;
  }
}

void EpisodeValidator::ValidateList(Episode& episode, const ValidationRule& rule, bool* ok) const {
  const std::vector<std::string>* entries = episode.FindItemList(rule.fieldName);
  // Only an absent list is blank; an empty one passes without error, even for a required field.
  if (entries == nullptr) {
    if (!rule.optional) {
      episode.AddError(ErrorRecord::AtPosition(rule.fieldName, "", 0, MessageId::kIsBlank));
      *ok = false;
    }
    return;
  }
  // The list cannot change while it is walked: errors go to another member.
  for (size_t i = 0; i < entries->size(); ++i) {
    const std::string& entry = (*entries)[i];
    // In an optional field {"", "X"}, with X unlisted, gives one error, at position 1; in a
    // required field the empty entry is looked up too.
    if (entry.empty() && rule.optional) continue;
    if (!rule.codeList->contains(entry)) {
      episode.AddError(ErrorRecord::AtPosition(rule.fieldName, entry, static_cast<int32_t>(i), MessageId::kIsInvalid));
      *ok = false;
    }
  }
}

bool EpisodeValidator::Validate(Episode& episode) const {
  bool ok = true;
  for (const ValidationRule& rule : rules_) {
    if (rule.fieldType == FieldType::kSingleText) {
      ValidateText(episode, rule, &ok);
    } else if (rule.fieldType == FieldType::kTextList) {
      ValidateList(episode, rule, &ok);
    }
  }
  return ok;
}

}  // namespace krv
