/*
 * Follows one grouping call through observer callbacks, stores what each step saw, and then writes
 * those records as JSON-like members. Callbacks fill the episode record selected by the latest
 * episode start. Within it, a key start opens a key record, rule starts open attempts under that
 * key, and a rule finish turns the buffered conditions into evidence. The records hold pointers to
 * the rules, trigger groups and lookup, so writing must happen while those still exist. The
 * dominance and procedure steps are replayed here from the same lists, which is why their tie
 * rules must match the steps they explain.
 */
#include "plugin/explanation_recorder.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "grouping/episode_validator.h"
#include "record/field_types.h"

namespace krv {

namespace {

void Str(ExplanationWriter& w, std::string_view text) { String(w, text); }
void OptStr(ExplanationWriter& w, const std::optional<std::string>& text) {
  if (text) {
    Str(w, *text);
  } else {
    w.Null();
  }
}
void OptInt(ExplanationWriter& w, const std::optional<int64_t>& value) {
  if (value) {
    w.Int64(*value);
  } else {
    w.Null();
  }
}
void Strings(ExplanationWriter& w, const std::vector<std::string>& texts) {
  w.StartArray();
  for (const std::string& text : texts) Str(w, text);
  w.EndArray();
}
// A missing table and a missing key both give nullopt, so the output shows null in either case.
// The text found is copied into the result and does not depend on the table afterwards.
std::optional<std::string> Found(const CodeMap* table, std::string_view key) {
  if (table == nullptr) return std::nullopt;
  auto it = table->find(key);
  if (it == table->end()) return std::nullopt;
  return it->second;
}
void WriteError(ExplanationWriter& w, const ErrorRecord& error) {
  w.StartObject();
  Key(w, "Field");
  Str(w, error.field);
  Key(w, "Message");
  Str(w, error.PresentedMessage());
  Key(w, "Value");
  Str(w, error.PresentedValue());
  Key(w, "Index");
  Str(w, error.PresentedIndex());
  Key(w, "Section");
  Str(w, SectionName(error.section));
  w.EndObject();
}
void WriteErrors(ExplanationWriter& w, std::string_view name, const std::vector<ErrorRecord>& errors) {
  Key(w, name);
  w.StartArray();
  for (const ErrorRecord& error : errors) WriteError(w, error);
  w.EndArray();
}
void WriteCode(ExplanationWriter& w, const EvidenceCode& code) {
  w.StartObject();
  Key(w, "Position");
  w.Int64(code.position);
  Key(w, "Code");
  Str(w, code.code);
  Key(w, "ListValue");
  if (code.listValue) {
    w.Int(*code.listValue);
  } else {
    w.Null();
  }
  Key(w, "Qualifier");
  w.Bool(code.qualifier);
  w.EndObject();
}
// A null rule and a rule without a name both come out as empty text. Otherwise the view points
// into the rule's own name and lasts as long as that does.
std::string_view RuleName(const Rule* rule) {
  return rule != nullptr && rule->name != nullptr ? std::string_view(*rule->name) : std::string_view();
}
void WriteCodes(ExplanationWriter& w, std::string_view name, const std::vector<EvidenceCode>& codes) {
  Key(w, name);
  w.StartArray();
  for (const EvidenceCode& code : codes) WriteCode(w, code);
  w.EndArray();
}

}  // namespace

// With no why-not request this is false for every line, because `wanted_` is then empty and `all`
// is false.
bool ExplanationRecorder::Wants(std::string_view serviceLine) const {
  return whyNot_.all || wanted_.contains(serviceLine);
}

// The initializers depend on the members' declaration order: `wanted_` holds views into the
// strings of `whyNot_`, and `noRowNote_` reads `mode_`, so both sources must be declared first.
// The strings in `whyNot_.serviceLines` must not be changed or moved later, or the views in
// `wanted_` would dangle.
ExplanationRecorder::ExplanationRecorder(std::string_view mode, WhyNotRequest whyNot,
                                         const ListNameIndex& listNames)
    : mode_(mode),
      whyNot_(std::move(whyNot)),
      wanted_(whyNot_.serviceLines.begin(), whyNot_.serviceLines.end()),
      noRowNote_("no trigger row of mode " + mode_ + " (variant Default) gives this service line"),
      listNames_(listNames) {}

// Only the address is kept. It is used later to recognise the spell when it is passed as a plain
// record and to work out an episode's index from its address.
void ExplanationRecorder::SpellChecked(const Spell& spell) { spell_ = &spell; }

void ExplanationRecorder::EpisodeStarted(const Episode& episode, size_t index) {
  // A skipped index leaves a default record whose `started` is false, and `Write` reports such an
  // episode as not processed.
  if (episodes_.size() <= index) episodes_.resize(index + 1);
  current_ = index;
  currentEpisode_ = &episode;
  EpisodeRecord& record = Current();
  record.started = true;
  if (const std::string* id = episode.FindItem("Id")) record.id = *id;
  // All errors present at the start are taken as spell errors for now. `EpisodeChecked` replaces
  // this list once it knows where the episode's own check errors begin.
  record.spellErrors = episode.errors;
}

// Splits the episode's errors at `errorsBefore`, which must not exceed their number. With five
// errors and `errorsBefore` 2, the first two are spell errors and the last three are check errors.
// A null validator leaves the list of checks empty.
void ExplanationRecorder::EpisodeChecked(const Episode& episode, const EpisodeValidator* validator, bool passed,
                                         size_t errorsBefore) {
  EpisodeRecord& record = Current();
  record.checked = true;
  record.passed = passed;
  record.spellErrors.assign(episode.errors.begin(), episode.errors.begin() + errorsBefore);
  record.checkErrors.assign(episode.errors.begin() + errorsBefore, episode.errors.end());
  if (validator != nullptr) {
    for (const ValidationRule& rule : validator->rules()) {
      CheckRecord check;
      check.field = rule.fieldName;
      check.list = rule.listName;
      check.optional = rule.optional;
      check.type = rule.fieldType;
      // Only these two field types are read. For any other type `present` stays false and `values`
      // stays empty, and `WriteValidation` reports the check as "not checked".
      if (rule.fieldType == FieldType::kSingleText) {
        if (const std::string* text = episode.FindItem(rule.fieldName)) {
          check.present = true;
          check.values.push_back(*text);
        }
      } else if (rule.fieldType == FieldType::kTextList) {
        if (const std::vector<std::string>* texts = episode.FindItemList(rule.fieldName)) {
          check.present = true;
          check.values = *texts;
        }
      }
      for (size_t i = 0; i < check.values.size(); ++i) {
        const std::string& value = check.values[i];
        // A blank single text is "is blank"; a blank list entry is skipped
        // when the rule is optional and checked otherwise.
        if (value.empty() && (rule.optional || rule.fieldType == FieldType::kSingleText)) continue;
        if (!rule.codeList->contains(value)) check.invalid.push_back(i);
      }
      record.checks.push_back(std::move(check));
    }
  }
  // The list is copied now because `ServiceLinesMapped` reads the same item again for the final
  // lines, and the two are shown side by side.
  if (const std::vector<std::string>* given = episode.FindItemList("ServiceLine")) {
    record.hadGiven = true;
    record.given = *given;
  }
}

// Replays the choice of procedure. A value must be strictly greater than the best so far, which
// starts at -1, so the first of equal values wins and values of -1 or less are listed but not
// chosen. Values 4, 7, 7 choose position 2. Positions count from 1.
void ExplanationRecorder::DgvpDerived(const Episode& episode, const CodeValueMap* hierarchy) {
  EpisodeRecord& record = Current();
  record.dgvpDerived = true;
  const std::vector<std::string>* procedures = episode.FindItemList("Procedure");
  int64_t best = -1;
  if (procedures != nullptr) {
    for (size_t i = 0; i < procedures->size(); ++i) {
      Candidate candidate;
      candidate.position = static_cast<int64_t>(i) + 1;
      candidate.serviceLine = (*procedures)[i];
      if (const int32_t* value = FindValue(hierarchy, (*procedures)[i])) {
        candidate.rank = *value;
        if (*value > best) {
          best = *value;
          record.dgvpChosen = candidate.position;
        }
      }
      record.procedures.push_back(std::move(candidate));
    }
  }
  // Taken from the episode rather than from the replay, so the output shows the text the episode
  // really holds, also when no procedure was chosen.
  if (const std::string* dgvp = episode.FindItem("DGVP")) record.dgvp = *dgvp;
}

void ExplanationRecorder::AssignmentStarted(const CodeToGroupLookup& lookup, const Episode&) {
  // A non-null lookup also marks that the rule walk began: `WriteEpisode` writes the group keys
  // only then, and `RuleFinished` needs it to read conditions.
  Current().lookup = &lookup;
}

void ExplanationRecorder::KeyStarted(std::string_view key, const std::vector<TriggerGroup>& groups) {
  EpisodeRecord& episode = Current();
  // Counts every key, including those whose record is taken over below, so the total can be larger
  // than the number of records.
  ++episode.keysWalked;
  // Without why-not lines a key that gave nothing is not shown: its record
  // is taken over by the next key.
  const bool reuse = !episode.keys.empty() && episode.keys.back().entry == nullptr && whyNot_.empty();
  KeyRecord& record = reuse ? episode.keys.back() : episode.keys.emplace_back();
  // Every field is reset because the record may be a reused one that still holds the attempts of
  // the previous key.
  record.key.assign(key);
  record.groups = &groups;
  record.groupsTried = 0;
  record.attempts.clear();
  record.group = nullptr;
  record.entry = nullptr;
}

// One wanted entry is enough to keep the whole group, since a failed trigger is the answer for
// each row in that group.
bool ExplanationRecorder::Wanted(const TriggerGroup& group) const {
  if (whyNot_.empty()) return false;
  return std::any_of(group.entries.begin(), group.entries.end(),
                     [&](const TriggerEntry& entry) { return Wants(entry.serviceLine); });
}

// Picks the slot that the coming conditions are recorded in. `KeyStarted` must have run for the
// current episode, and an entry rule must follow the trigger of its own group, because it is filed
// under the last attempt. `entry` is read only for entry rules and must not be null there.
void ExplanationRecorder::RuleStarted(RuleRole role, const TriggerGroup& group, size_t groupIndex,
                                      const TriggerEntry* entry) {
  KeyRecord& key = Current().keys.back();
  // An attempt that no why-not row will look up is needed only while it may
  // still be the one that matches: the next attempt takes its place, so that
  // the rules that fail cost no record each.
  if (role == RuleRole::kTrigger) {
    ruleWanted_ = Wanted(group);
    ++key.groupsTried;
    // A new slot is added only when the last one must be kept. If groups 0 to 3 are tried and only
    // group 1 is wanted, group 1 overwrites group 0, group 2 gets a new slot and group 3
    // overwrites it, leaving groups 1 and 3. The latest attempt is therefore at the back, which
    // `WriteKeys` relies on.
    if (key.attempts.empty() || key.attempts.back().wanted) key.attempts.emplace_back();
    GroupAttempt& attempt = key.attempts.back();
    attempt.groupIndex = groupIndex;
    attempt.wanted = ruleWanted_;
    // A reused slot may hold entries of the group it served before, and these would otherwise be
    // mixed with the new group's entries.
    attempt.entries.clear();
    // Points into a vector element, so it is good only until the next attempt is added.
    // `RuleFinished` clears it before that can happen.
    rule_ = &attempt.trigger;
    rule_->rule = group.triggerRule;
  } else {
    ruleWanted_ = Wants(entry->serviceLine);
    std::vector<EntryAttempt>& entries = key.attempts.back().entries;
    // The same slot rule as for groups: an unwanted entry attempt is overwritten by the next one,
    // and a wanted one stays for the why-not rows.
    if (entries.empty() || entries.back().wanted) entries.emplace_back();
    EntryAttempt& attempt = entries.back();
    attempt.entry = entry;
    attempt.wanted = ruleWanted_;
    rule_ = &attempt.rule;
    rule_->rule = entry->entryRule;
  }
  rule_->evaluated = true;
  rule_->holds = false;
  rule_->conditions.clear();
}

void ExplanationRecorder::ConditionEvaluated(const RuleCondition& condition, size_t index, bool holds,
                                             const Episode& episode) {
  // Only pointers and the result are buffered here. The costly reading waits for `RuleFinished`,
  // which knows whether the condition will be kept.
  evaluated_.push_back({&condition, index, holds});
  ruleEpisode_ = &episode;
}

void ExplanationRecorder::RuleFinished(bool holds) {
  rule_->holds = holds;
  // A rule that held shows every condition; one that failed only the failing
  // (last) one, and only when asked about.
  size_t first = 0;
  // With four conditions evaluated, a rule that failed starts at 3 if wanted, keeping the last
  // one, and at 4 if not, keeping none. The test for an empty buffer stops 0 - 1 from wrapping
  // round to a huge index.
  if (!holds) first = ruleWanted_ && !evaluated_.empty() ? evaluated_.size() - 1 : evaluated_.size();
  // Read only for the conditions kept. Nothing that a reading looks at
  // changes while one rule is evaluated (an evaluation appends errors only),
  // so the reading at the rule's end is the one right after each evaluation.
  for (size_t i = first; i < evaluated_.size(); ++i) {
    const EvaluatedCondition& evaluated = evaluated_[i];
    ConditionRecord& record = rule_->conditions.emplace_back();
    record.condition = evaluated.condition;
    record.index = evaluated.index;
    // The evaluator's result is what gets stored and written. A differing reading adds a problem
    // below but does not replace it.
    record.holds = evaluated.holds;
    record.evidence =
        ExplainCondition(*Current().lookup, *ruleEpisode_, *record.condition, ListName(record.condition->list));
    // The reading mirrors the evaluator; should they ever part, say so
    // rather than explain a result that did not happen.
    if (record.evidence.holds != record.holds) {
      problems_.push_back("internal: the reading of condition " + std::to_string(record.index) + " of rule \"" +
                          std::string(RuleName(rule_->rule)) + "\" (line " + std::to_string(record.condition->line) +
                          ") disagrees with its evaluation");
    }
  }
  // The buffer must be empty before the next rule, or its conditions would be added to this
  // rule's. Clearing keeps the capacity, so later rules can reuse the memory.
  evaluated_.clear();
  rule_ = nullptr;
}

// Both pointers are null when no row matched. A non-null `entry` is the mark used throughout the
// writing code for a key that gave a service line.
void ExplanationRecorder::KeyFinished(const TriggerGroup* group, const TriggerEntry* entry) {
  KeyRecord& key = Current().keys.back();
  key.group = group;
  key.entry = entry;
}

// Tells the episode's dominance step from the spell's by comparing addresses. Once `spellPhase_`
// is set, every record is directed to the spell's dominance, whatever its address.
ExplanationRecorder::DominanceRecord& ExplanationRecorder::DominanceOf(const DataRecord& record) {
  if (currentEpisode_ != nullptr && &record == static_cast<const DataRecord*>(currentEpisode_) &&
      !spellPhase_) {
    return Current().dominance;
  }
  return spellDominance_;
}

void ExplanationRecorder::DominantChosen(const DataRecord& record, const CodeValueMap* ranking) {
  const bool isSpell = spell_ != nullptr && &record == static_cast<const DataRecord*>(spell_);
  // Must be set before `DominanceOf` is called, because that call reads it to choose the record.
  if (isSpell) spellPhase_ = true;
  DominanceRecord& dominance = DominanceOf(record);
  dominance.chosen = true;
  dominance.ranked = ranking != nullptr;
  // Candidates keep the order in which they are added, and that order decides ties in
  // `WriteDominance`. Positions count from 1 within one episode's list, while the episode index
  // counts from 0.
  auto addCandidates = [&](const std::vector<std::string>& lines, size_t episode) {
    for (size_t i = 0; i < lines.size(); ++i) {
      Candidate candidate;
      candidate.episode = episode;
      candidate.position = static_cast<int64_t>(i) + 1;
      candidate.serviceLine = lines[i];
      if (const int32_t* rank = FindValue(ranking, lines[i])) candidate.rank = *rank;
      dominance.candidates.push_back(std::move(candidate));
    }
  };
  if (isSpell) {
    // All episodes' lines form one list in episode order, so on equal ranks a line of an earlier
    // episode comes before one of a later episode.
    for (size_t e = 0; e < spell_->episodes.size(); ++e) {
      if (const std::vector<std::string>* lines = spell_->episodes[e].FindItemList("ServiceLine")) {
        addCandidates(*lines, e);
      }
    }
  } else if (const std::vector<std::string>* lines = record.FindItemList("ServiceLine")) {
    addCandidates(*lines, current_);
  }
  if (const std::string* line = record.FindItem("DominantServiceLine")) dominance.serviceLine = *line;
}

// Repeats the table lookups to show what was searched for and what was found. It must follow
// `DominantChosen` for the same record, since the line recorded there is the lookup text; the
// record's own items are read only as the final values.
void ExplanationRecorder::DominantMapped(const DataRecord& record, const CodeMap* npocTable,
                                         const CodeMap* outputCodeTable) {
  DominanceRecord& dominance = DominanceOf(record);
  dominance.mapped = true;
  dominance.npoc = Found(npocTable, dominance.serviceLine);
  dominance.outputKey = dominance.serviceLine;
  // In mode "NAC" the line "501" is looked up as "NCB501", and in other modes as "501". An empty
  // line stays empty, so the prefix alone is not used as a key.
  if (mode_ == "NAC" && !dominance.outputKey.empty()) dominance.outputKey.insert(0, "NCB");
  dominance.outputCode = Found(outputCodeTable, dominance.outputKey);
  if (const std::string* line = record.FindItem("DominantServiceLine")) dominance.finalServiceLine = *line;
  if (const std::string* npoc = record.FindItem("DominantNpoc")) dominance.finalNpoc = *npoc;
}

void ExplanationRecorder::ServiceLinesMapped(const Episode& episode, const CodeMap* outputCodeTable) {
  size_t index = 0;
  if (spell_ != nullptr) {
    // The subtraction requires `episode` to be an element of the spell's own `episodes` vector.
    // `current_` cannot be used here, as it stays on the last episode started even if another one
    // is being mapped.
    index = static_cast<size_t>(&episode - spell_->episodes.data());
  } else {
    index = current_;
  }
  if (episodes_.size() <= index) episodes_.resize(index + 1);
  EpisodeRecord& record = episodes_[index];
  record.linesMapped = true;
  // Works on a copy so that `given` still shows only the input lines. The lines won by keys are
  // appended in walk order: given A and keys giving B and C, the pairs are A, B, C. Duplicates
  // each keep their own pair.
  std::vector<std::string> before = record.given;
  for (const KeyRecord& key : record.keys) {
    if (key.entry != nullptr) before.push_back(key.entry->serviceLine);
  }
  for (const std::string& line : before) record.lineCodes.emplace_back(line, Found(outputCodeTable, line));
  if (const std::vector<std::string>* lines = episode.FindItemList("ServiceLine")) record.finalLines = *lines;
}

// ---- Writing -----------------------------------------------------------------

void ExplanationRecorder::Write(const Spell& spell, ExplanationWriter& w) const {
  // Writes one element per episode of the spell, in order, so the array position equals "Index"
  // even for episodes that were not processed.
  Key(w, "Episodes");
  w.StartArray();
  for (size_t i = 0; i < spell.episodes.size(); ++i) {
    if (i < episodes_.size() && episodes_[i].started) {
      WriteEpisode(episodes_[i], i, w);
      continue;
    }
    w.StartObject();
    Key(w, "Index");
    w.Uint64(i);
    Key(w, "Id");
    const std::string* id = spell.episodes[i].FindItem("Id");
    OptStr(w, id != nullptr ? std::optional<std::string>(*id) : std::nullopt);
    Key(w, "Processed");
    w.Bool(false);
    w.EndObject();
  }
  w.EndArray();
  // The spell member is left out entirely unless a dominance step was recorded for the spell.
  if (spellDominance_.chosen) {
    Key(w, "Spell");
    w.StartObject();
    Key(w, "Dominance");
    WriteDominance(spellDominance_, true, w);
    w.EndObject();
  }
}

// A section is left out when its step did not run, whereas null inside a section means the step
// ran and had no value to show.
void ExplanationRecorder::WriteEpisode(const EpisodeRecord& episode, size_t index, ExplanationWriter& w) const {
  w.StartObject();
  Key(w, "Index");
  w.Uint64(index);
  Key(w, "Id");
  OptStr(w, episode.id);
  Key(w, "Processed");
  w.Bool(true);
  WriteValidation(episode, w);
  Key(w, "Grouped");
  w.Bool(episode.passed);
  if (episode.dgvpDerived) WriteDgvp(episode, w);
  if (episode.lookup != nullptr) WriteKeys(episode, w);
  // Written even when the episode failed its checks, so that each listed line still gets an
  // answer, in that case a note.
  if (!whyNot_.empty()) WriteWhyNot(episode, w);
  if (episode.dominance.chosen) {
    Key(w, "Dominance");
    WriteDominance(episode.dominance, false, w);
  }
  if (episode.linesMapped) {
    Key(w, "ServiceLines");
    w.StartObject();
    Key(w, "Given");
    if (episode.hadGiven) {
      Strings(w, episode.given);
    } else {
      w.Null();
    }
    Key(w, "Mapped");
    w.StartArray();
    for (const auto& [line, code] : episode.lineCodes) {
      w.StartObject();
      Key(w, "ServiceLine");
      Str(w, line);
      Key(w, "OutputCode");
      OptStr(w, code);
      w.EndObject();
    }
    w.EndArray();
    Key(w, "Final");
    Strings(w, episode.finalLines);
    w.EndObject();
  }
  w.EndObject();
}

void ExplanationRecorder::WriteValidation(const EpisodeRecord& episode, ExplanationWriter& w) const {
  Key(w, "Validation");
  w.StartObject();
  Key(w, "Passed");
  w.Bool(episode.passed);
  WriteErrors(w, "SpellErrors", episode.spellErrors);
  Key(w, "Checks");
  w.StartArray();
  for (const CheckRecord& check : episode.checks) {
    w.StartObject();
    Key(w, "Field");
    Str(w, check.field);
    Key(w, "List");
    Str(w, check.list);
    Key(w, "Optional");
    w.Bool(check.optional);
    Key(w, "Present");
    w.Bool(check.present);
    Key(w, "Values");
    Strings(w, check.values);
    Key(w, "Invalid");
    w.StartArray();
    for (size_t i : check.invalid) {
      w.StartObject();
      Key(w, "Index");
      w.Uint64(i);
      Key(w, "Value");
      Str(w, check.values[i]);
      w.EndObject();
    }
    w.EndArray();
    // A single text is blank when absent or empty, and a list only when absent. Calling `front()`
    // is valid because a present single text has exactly one value.
    const bool blank = check.type == FieldType::kSingleText ? (!check.present || check.values.front().empty()) : !check.present;
    std::string_view outcome = "valid";
    if (check.type != FieldType::kSingleText && check.type != FieldType::kTextList) {
      outcome = "not checked";
    } else if (!check.invalid.empty()) {
      outcome = "invalid";
    } else if (blank) {
      // An optional field left blank is a normal result, so it is worded differently from a
      // mandatory one.
      outcome = check.optional ? "not given" : "blank";
    }
    Key(w, "Outcome");
    Str(w, outcome);
    w.EndObject();
  }
  w.EndArray();
  WriteErrors(w, "Errors", episode.checkErrors);
  w.EndObject();
}

void ExplanationRecorder::WriteDgvp(const EpisodeRecord& episode, ExplanationWriter& w) const {
  Key(w, "Dgvp");
  w.StartObject();
  Key(w, "List");
  Str(w, "ProcHier");
  Key(w, "Candidates");
  w.StartArray();
  for (const Candidate& candidate : episode.procedures) {
    w.StartObject();
    Key(w, "Position");
    w.Int64(candidate.position);
    Key(w, "Code");
    // `Candidate` is shared with the dominance step. Here its `serviceLine` holds the procedure
    // code and its `rank` the "ProcHier" value, null when the code has none.
    Str(w, candidate.serviceLine);
    Key(w, "Value");
    OptInt(w, candidate.rank ? std::optional<int64_t>(*candidate.rank) : std::nullopt);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "ChosenPosition");
  OptInt(w, episode.dgvpChosen);
  Key(w, "Dgvp");
  Str(w, episode.dgvp);
  Key(w, "Why");
  Str(w, episode.dgvpChosen ? "the first procedure with the highest \"ProcHier\" value above -1"
                            : "no procedure has a \"ProcHier\" value above -1: \"DGVP\" keeps the text it had");
  w.EndObject();
}

// Writes the same members for every kind of condition, with null for the optional readings that
// are not set, so a reader of the output can rely on one shape.
void ExplanationRecorder::WriteCondition(const ConditionRecord& record, ExplanationWriter& w) const {
  const RuleCondition& c = *record.condition;
  const ConditionEvidence& e = record.evidence;
  w.StartObject();
  Key(w, "Index");
  w.Uint64(record.index);
  Key(w, "Line");
  w.Int64(c.line);
  Key(w, "Kind");
  Str(w, ConditionKindText(c.kind));
  Key(w, "DataItem");
  Str(w, c.dataItem);
  Key(w, "List");
  // A condition without a list is written as null, which keeps it distinct from a list whose name
  // is empty.
  if (c.list != nullptr) {
    Str(w, ListName(c.list));
  } else {
    w.Null();
  }
  Key(w, "FirstPosition");
  w.Int(c.firstPosition);
  Key(w, "LastPosition");
  w.Int(c.lastPosition);
  Key(w, "Threshold");
  w.Int(c.threshold);
  Key(w, "Holds");
  w.Bool(record.holds);
  Key(w, "Why");
  Str(w, e.why);
  Key(w, "Item");
  Str(w, e.item);
  Key(w, "Present");
  w.Bool(e.present);
  Key(w, "Value");
  OptStr(w, e.value);
  WriteCodes(w, "Matched", e.matched);
  WriteCodes(w, "Seen", e.seen);
  Key(w, "Sum");
  OptInt(w, e.sum);
  Key(w, "Levels");
  OptInt(w, e.levels);
  Key(w, "Gate");
  OptInt(w, e.gate);
  Key(w, "ErrorAdded");
  w.Bool(e.errorAdded);
  w.EndObject();
}

// An empty "Conditions" array has two possible causes: the rule had no conditions evaluated, or it
// failed and was not asked about.
void ExplanationRecorder::WriteRule(const RuleRecord& rule, ExplanationWriter& w) const {
  w.StartObject();
  Key(w, "Rule");
  Str(w, RuleName(rule.rule));
  Key(w, "Holds");
  w.Bool(rule.holds);
  Key(w, "Conditions");
  w.StartArray();
  for (const ConditionRecord& condition : rule.conditions) WriteCondition(condition, w);
  w.EndArray();
  w.EndObject();
}

namespace {

// Adds members to an object the caller has already opened and must close, so that the caller can
// put its own members after them.
void WriteRow(ExplanationWriter& w, std::string_view key, size_t group, const TriggerGroup& trigger,
              const TriggerEntry& entry) {
  Key(w, "Key");
  Str(w, key);
  Key(w, "Group");
  w.Uint64(group);
  Key(w, "Line");
  w.Int64(entry.line);
  Key(w, "ServiceLine");
  Str(w, entry.serviceLine);
  Key(w, "Label");
  Str(w, entry.label);
  Key(w, "TriggerRule");
  Str(w, RuleName(trigger.triggerRule));
  Key(w, "EntryRule");
  Str(w, RuleName(entry.entryRule));
}

// Valid only for a pointer to an element of this same vector; the difference of the two addresses
// is then the index.
size_t GroupIndex(const std::vector<TriggerGroup>& groups, const TriggerGroup* group) {
  return static_cast<size_t>(group - groups.data());
}

}  // namespace

void ExplanationRecorder::WriteKeys(const EpisodeRecord& episode, ExplanationWriter& w) const {
  Key(w, "KeysWalked");
  w.Uint64(episode.keysWalked);
  Key(w, "GroupKeys");
  w.StartArray();
  for (const KeyRecord& key : episode.keys) {
    // Such records exist when why-not lines were asked about, or as a last record that no later
    // key took over.
    if (key.entry == nullptr) continue;
    // The winner is the last attempt, because the walk of a key ends at its first match and
    // `RuleStarted` keeps the latest attempt at the back. The same holds for `entries.back()`
    // below.
    const GroupAttempt& attempt = key.attempts.back();
    w.StartObject();
    WriteRow(w, key.key, attempt.groupIndex, *key.group, *key.entry);
    Key(w, "GroupsTried");
    w.Uint64(key.groupsTried);
    Key(w, "Trigger");
    WriteRule(attempt.trigger, w);
    Key(w, "Entry");
    WriteRule(attempt.entries.back().rule, w);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "Assigned");
  w.StartArray();
  for (const KeyRecord& key : episode.keys) {
    if (key.entry != nullptr) Str(w, key.entry->serviceLine);
  }
  w.EndArray();
}

// Works in two stages: it first gathers the rows for each line asked about, then writes them line
// by line. It relies on `RuleStarted` having kept every attempt for a wanted line, since a missing
// attempt is read as a row that was not reached.
void ExplanationRecorder::WriteWhyNot(const EpisodeRecord& episode, ExplanationWriter& w) const {
  // A trigger row that gives a service line asked about, with what the walk
  // did with its group and its entry.
  struct Row {
    const KeyRecord* key;
    size_t group;
    const TriggerEntry* entry;
    const GroupAttempt* attempt;  // null: the key was won before the group
    const EntryAttempt* tried;    // null: the entry was not reached
  };
  std::unordered_set<std::string_view> assigned;
  for (const KeyRecord& key : episode.keys) {
    if (key.entry != nullptr) assigned.insert(key.entry->serviceLine);
  }
  // One pass over the rows of the keys walked gathers every row of every
  // line asked about, in walk order, so that answering each line costs its
  // own rows only, however many lines and rows there are.
  std::unordered_map<std::string_view, std::vector<Row>> rowsOf;
  std::vector<std::string_view> unassigned;  // for "all": the lines in the order first met
  // These two tables are refilled for each key and each group. Rows copy the pointers out of them,
  // so the refilling does not affect rows already gathered.
  std::vector<const GroupAttempt*> attemptOf;
  std::vector<const EntryAttempt*> triedOf;
  for (const KeyRecord& key : episode.keys) {
    const std::vector<TriggerGroup>& groups = *key.groups;
    // The last attempt of a group and of an entry is the one that counts.
    attemptOf.assign(groups.size(), nullptr);
    for (const GroupAttempt& attempt : key.attempts) {
      if (attempt.groupIndex < groups.size()) attemptOf[attempt.groupIndex] = &attempt;
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      const TriggerGroup& group = groups[g];
      const GroupAttempt* attempt = attemptOf[g];
      bool triedKnown = false;
      for (const TriggerEntry& entry : group.entries) {
        const std::string_view line = entry.serviceLine;
        // With "all", lines already assigned are skipped. With a list, an assigned line is kept,
        // and its winning row is then shown as "Matched".
        if (whyNot_.all ? assigned.contains(line) : !wanted_.contains(line)) continue;
        // The entry table is built at most once per group, and only for a group that was tried and
        // has a row asked about. Without this step the lookup below would read the table of an
        // earlier group.
        if (attempt != nullptr && !triedKnown) {
          triedOf.assign(group.entries.size(), nullptr);
          // std::less orders any two pointers, so an entry from elsewhere
          // (never expected) is left out rather than indexed.
          const TriggerEntry* begin = group.entries.data();
          const TriggerEntry* end = begin + group.entries.size();
          for (const EntryAttempt& tried : attempt->entries) {
            if (!std::less<>()(tried.entry, begin) && std::less<>()(tried.entry, end)) {
              triedOf[static_cast<size_t>(tried.entry - begin)] = &tried;
            }
          }
          triedKnown = true;
        }
        const EntryAttempt* tried =
            attempt != nullptr ? triedOf[static_cast<size_t>(&entry - group.entries.data())] : nullptr;
        auto [rows, first] = rowsOf.try_emplace(line);
        // `first` is true only when the line was not yet in the map, so each line is listed once
        // even if several rows give it.
        if (first && whyNot_.all) unassigned.push_back(line);
        rows->second.push_back({&key, g, &entry, attempt, tried});
      }
    }
  }

  // The order of the tests follows the order of the walk. If group 1 of three wins, a row in group
  // 0 with a failed trigger is "TriggerFailed" and a row in group 2 is "EarlierGroupWon". A row
  // after the winning entry inside group 1 is "EarlierEntryWon".
  auto writeRow = [&](const Row& row) {
    const KeyRecord& key = *row.key;
    w.StartObject();
    WriteRow(w, key.key, row.group, (*key.groups)[row.group], *row.entry);
    std::string_view outcome;
    const RuleRecord* rule = nullptr;
    if (row.attempt == nullptr) {
      outcome = "EarlierGroupWon";
    } else if (!row.attempt->trigger.holds) {
      outcome = "TriggerFailed";
      rule = &row.attempt->trigger;
    } else if (row.tried == nullptr) {
      outcome = "EarlierEntryWon";
    } else if (row.tried->rule.holds) {
      outcome = "Matched";
      rule = &row.tried->rule;
    } else {
      outcome = "EntryFailed";
      rule = &row.tried->rule;
    }
    Key(w, "Outcome");
    Str(w, outcome);
    if (rule != nullptr) {
      Key(w, outcome == "TriggerFailed" ? "Trigger" : "Entry");
      WriteRule(*rule, w);
    }
    // Both outcomes mean the walk stopped before this row, which happens only when the key was
    // won. That is why `key.group` and `key.entry` can be dereferenced here.
    if (outcome == "EarlierGroupWon" || outcome == "EarlierEntryWon") {
      Key(w, "WonBy");
      w.StartObject();
      WriteRow(w, key.key, GroupIndex(*key.groups, key.group), *key.group, *key.entry);
      w.EndObject();
    }
    w.EndObject();
  };
  auto writeLine = [&](std::string_view target) {
    w.StartObject();
    Key(w, "ServiceLine");
    Str(w, target);
    Key(w, "Assigned");
    w.Bool(assigned.contains(target));
    Key(w, "Rows");
    w.StartArray();
    const auto rows = rowsOf.find(target);
    if (rows != rowsOf.end()) {
      for (const Row& row : rows->second) writeRow(row);
    }
    w.EndArray();
    // A line without rows gets an empty "Rows" array and a note. The failed check is named first,
    // since in that case no key was walked and no row could have been gathered.
    if (rows == rowsOf.end()) {
      Key(w, "Note");
      Str(w, !episode.passed ? std::string_view("the episode failed its checks: no rule was evaluated")
                             : std::string_view(noRowNote_));
    }
    w.EndObject();
  };
  Key(w, "WhyNot");
  w.StartArray();
  if (whyNot_.all) {
    for (std::string_view line : unassigned) writeLine(line);
  } else {
    // Answers come in the caller's order, and a line listed twice is answered twice.
    for (const std::string& line : whyNot_.serviceLines) writeLine(line);
  }
  w.EndArray();
}

// Finds the winner again from the stored candidates while writing them. For ranks 3, 8, 8 the
// second is chosen with rank 8 and the third goes into "TiedLater". Unranked candidates have no
// rank members, and the first one wins.
void ExplanationRecorder::WriteDominance(const DominanceRecord& d, bool spell, ExplanationWriter& w) const {
  w.StartObject();
  Key(w, "By");
  Str(w, !d.ranked ? "first assigned" : spell ? "KR_dom_sp" : "KR_dom");
  Key(w, "Candidates");
  w.StartArray();
  int64_t best = -1;
  const Candidate* chosen = nullptr;
  for (const Candidate& candidate : d.candidates) {
    w.StartObject();
    if (spell) {
      Key(w, "Episode");
      w.Uint64(candidate.episode);
    }
    Key(w, "Position");
    w.Int64(candidate.position);
    Key(w, "ServiceLine");
    Str(w, candidate.serviceLine);
    if (d.ranked) {
      Key(w, "Rank");
      OptInt(w, candidate.rank ? std::optional<int64_t>(*candidate.rank) : std::nullopt);
    }
    w.EndObject();
    // Candidates without a rank are listed but cannot win, nor can ranks of -1 or less. If nothing
    // passes this test, "Chosen" and "Rank" are null.
    if (d.ranked && candidate.rank && *candidate.rank > best) {
      best = *candidate.rank;
      chosen = &candidate;
    }
  }
  w.EndArray();
  if (!d.ranked && !d.candidates.empty()) chosen = &d.candidates.front();
  Key(w, "Chosen");
  OptStr(w, chosen != nullptr ? std::optional<std::string>(chosen->serviceLine) : std::nullopt);
  if (d.ranked) {
    Key(w, "Rank");
    OptInt(w, chosen != nullptr ? std::optional<int64_t>(best) : std::nullopt);
    // Equal ranks after the winner lose to it: the first in order wins.
    Key(w, "TiedLater");
    w.StartArray();
    if (chosen != nullptr) {
      // `chosen` points into the contiguous candidate vector, so the scan can run from the next
      // element to the vector's end.
      for (const Candidate* c = chosen + 1; c != d.candidates.data() + d.candidates.size(); ++c) {
        if (c->rank && *c->rank == best) Str(w, c->serviceLine);
      }
    }
    w.EndArray();
  }
  Key(w, "Kept");
  // True when the step had nothing to choose from; "ServiceLine" below is then the text that the
  // record already held.
  w.Bool(chosen == nullptr);
  Key(w, "ServiceLine");
  Str(w, d.serviceLine);
  // "LookedUp" shows the text used for each search, which can differ between the two lookups
  // because only the output code's key may carry a prefix.
  if (d.mapped) {
    Key(w, "Npoc");
    w.StartObject();
    Key(w, "LookedUp");
    Str(w, d.serviceLine);
    Key(w, "Found");
    OptStr(w, d.npoc);
    w.EndObject();
    Key(w, "OutputCode");
    w.StartObject();
    Key(w, "LookedUp");
    Str(w, d.outputKey);
    Key(w, "Found");
    OptStr(w, d.outputCode);
    w.EndObject();
    Key(w, "DominantServiceLine");
    Str(w, d.finalServiceLine);
    Key(w, "DominantNpoc");
    OptStr(w, d.finalNpoc);
  }
  w.EndObject();
}

}  // namespace krv
