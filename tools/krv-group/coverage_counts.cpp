/*
 * Turns explanation documents into counts per trigger row, rule and condition. Add takes one
 * document and hands its processed episodes to AddEpisode, which first gathers what each rule gave
 * in the episode, then counts the rows against that, then counts each rule once. Learn fills in a
 * rule's conditions piece by piece, as a failing record may show just some of them. Rules, Lists
 * and ConditionsNotShown derive their figures on request from two stored facts: how often a rule
 * held and at which condition it failed. Merge joins the counts of several workers, and needs them
 * to come from the same table set.
 */
#include "coverage_counts.h"

#include <algorithm>

namespace krv::group {

namespace {

using tools::FindMember;
using tools::StringOf;

// A member of the wrong type is treated like a missing one, here and in the three helpers below,
// so callers test one result.
const rapidjson::Value* ArrayMember(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* value = FindMember(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}

bool BoolMember(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* value = FindMember(object, name);
  return value != nullptr && value->IsBool() && value->GetBool();
}

// Gives `otherwise` also for a fraction or a number beyond 64 bits. Callers that read an "Index"
// pass -1, because 0 is a valid index and must not stand for a missing one.
int64_t IntegerMember(const rapidjson::Value& object, std::string_view name, int64_t otherwise = 0) {
  const rapidjson::Value* value = FindMember(object, name);
  return value != nullptr && value->IsInt64() ? value->GetInt64() : otherwise;
}

const rapidjson::Value* ObjectMember(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* value = FindMember(object, name);
  return value != nullptr && value->IsObject() ? value : nullptr;
}

enum class Outcome { kTriggerFailed, kEntryFailed, kMatched, kEarlierEntryWon, kEarlierGroupWon, kUnknown };

// A text not listed here becomes kUnknown: the row still counts as reached, but its outcome is no
// evidence about its rules.
Outcome OutcomeOf(const rapidjson::Value& row) {
  const std::string_view text = StringOf(FindMember(row, "Outcome"));
  if (text == "TriggerFailed") return Outcome::kTriggerFailed;
  if (text == "EntryFailed") return Outcome::kEntryFailed;
  if (text == "Matched") return Outcome::kMatched;
  if (text == "EarlierEntryWon") return Outcome::kEarlierEntryWon;
  if (text == "EarlierGroupWon") return Outcome::kEarlierGroupWon;
  return Outcome::kUnknown;
}

// Every row of an episode's WhyNot answers, each once: with every service
// line asked about, each row is listed under its own.
template <typename Visit>
void ForEachRow(const rapidjson::Value& episode, Visit&& visit) {
  const rapidjson::Value* whyNot = ArrayMember(episode, "WhyNot");
  if (whyNot == nullptr) return;
  for (const rapidjson::Value& target : whyNot->GetArray()) {
    const rapidjson::Value* rows = ArrayMember(target, "Rows");
    if (rows == nullptr) continue;
    for (const rapidjson::Value& row : rows->GetArray()) {
      if (row.IsObject()) visit(row);
    }
  }
}

}  // namespace

// The order of the tests decides: a row assigned once and shadowed 40 times is "used". The last
// answer also covers a row whose key was walked, say 50 times, without the walk coming to its
// entry rule.
std::string_view CoverageCounts::Row::Status() const {
  if (assigned != 0) return "used";
  if (shadowed != 0) return "shadowed";
  if (tried != 0) return "never held";
  return "never reached";
}

void CoverageCounts::Add(const rapidjson::Value& document) {
  // Counted before any test, so cases() includes the cases not explained and those without
  // episodes.
  ++cases_;
  if (!BoolMember(document, "Explained")) {
    ++notExplained_;
    return;
  }
  const std::string_view mode = StringOf(FindMember(document, "Mode"));
  const rapidjson::Value* episodes = ArrayMember(document, "Episodes");
  if (episodes == nullptr) return;
  for (const rapidjson::Value& episode : episodes->GetArray()) {
    if (episode.IsObject() && BoolMember(episode, "Processed")) AddEpisode(episode, mode);
  }
}

void CoverageCounts::Note(std::map<std::string, EpisodeRule, std::less<>>& seen, std::string_view rule, bool held,
                          const rapidjson::Value* record) {
  // The first note of a rule settles whether it held; later ones can only supply a record that was
  // still missing. Records are pointers into the document, so `seen` must not outlive it.
  auto found = seen.find(rule);
  if (found == seen.end()) found = seen.emplace(std::string(rule), EpisodeRule{held, record}).first;
  if (found->second.record == nullptr) found->second.record = record;
}

void CoverageCounts::AddEpisode(const rapidjson::Value& episode, std::string_view mode) {
  ++episodes_;
  if (!BoolMember(episode, "Grouped")) return;
  ++groupedEpisodes_;
  modes_.emplace(mode);

  // What each rule gave for the episode, from every place the walk
  // evaluated it: a rule's result depends on the episode alone.
  std::map<std::string, EpisodeRule, std::less<>> seen;
  if (const rapidjson::Value* keys = ArrayMember(episode, "GroupKeys")) {
    for (const rapidjson::Value& key : keys->GetArray()) {
      if (!key.IsObject()) continue;
      // A group key names the rules that chose it, so both are noted as held. Their records are
      // the ones that can show all conditions of a rule.
      Note(seen, StringOf(FindMember(key, "TriggerRule")), true, ObjectMember(key, "Trigger"));
      Note(seen, StringOf(FindMember(key, "EntryRule")), true, ObjectMember(key, "Entry"));
    }
  }
  // This pass must finish before rows are counted: a row passed over because an earlier one won
  // does not tell how its own rules fared, but another row that names the same rule may.
  ForEachRow(episode, [&](const rapidjson::Value& row) {
    const std::string_view trigger = StringOf(FindMember(row, "TriggerRule"));
    const std::string_view entry = StringOf(FindMember(row, "EntryRule"));
    switch (OutcomeOf(row)) {
      case Outcome::kTriggerFailed:
        Note(seen, trigger, false, ObjectMember(row, "Trigger"));
        break;
      case Outcome::kMatched:
      case Outcome::kEntryFailed:
        // Coming to the entry rule implies that the trigger rule held. No record is passed for it,
        // which leaves room for one from another place.
        Note(seen, trigger, true, nullptr);
        Note(seen, entry, OutcomeOf(row) == Outcome::kMatched, ObjectMember(row, "Entry"));
        break;
      case Outcome::kEarlierEntryWon:
        // Only the trigger rule is known to have held; the entry rule was not evaluated for this
        // row.
        Note(seen, trigger, true, nullptr);
        break;
      // The group was passed over as a whole, so the row tells nothing about either rule.
      case Outcome::kEarlierGroupWon:
      case Outcome::kUnknown:
        break;
    }
  });

  auto heldIn = [&seen](std::string_view rule) {
    const auto found = seen.find(rule);
    return found != seen.end() && found->second.held;
  };
  ForEachRow(episode, [&](const rapidjson::Value& row) {
    const int64_t line = IntegerMember(row, "Line");
    // Rows are identified by their line in the table. The texts are copied at first sight only;
    // later episodes just add to the counts.
    auto [it, added] = rows_.try_emplace(line);
    Row& counted = it->second;
    if (added) {
      counted.mode = mode;
      counted.key = StringOf(FindMember(row, "Key"));
      // A negative group becomes 0 before the cast, which would otherwise turn -1 into the largest
      // 64-bit value.
      counted.group = static_cast<uint64_t>(std::max<int64_t>(0, IntegerMember(row, "Group")));
      counted.serviceLine = StringOf(FindMember(row, "ServiceLine"));
      counted.label = StringOf(FindMember(row, "Label"));
      counted.triggerRule = StringOf(FindMember(row, "TriggerRule"));
      counted.entryRule = StringOf(FindMember(row, "EntryRule"));
      // Enters both rules even if no episode evaluates them, so that Rules() lists them with
      // zeros.
      rules_.try_emplace(counted.triggerRule);
      rules_.try_emplace(counted.entryRule);
    }
    const Outcome outcome = OutcomeOf(row);
    const bool trigger = heldIn(counted.triggerRule), entry = heldIn(counted.entryRule);
    ++counted.reached;
    counted.triggerHeld += trigger;
    counted.entryHeld += entry;
    counted.tried += outcome == Outcome::kMatched || outcome == Outcome::kEntryFailed;
    counted.assigned += outcome == Outcome::kMatched;
    // Losing to an earlier row is not enough. If the trigger rule held but the entry rule failed
    // elsewhere in the episode, or was evaluated nowhere, the row is not shadowed.
    counted.shadowed +=
        (outcome == Outcome::kEarlierEntryWon || outcome == Outcome::kEarlierGroupWon) && trigger && entry;
  });

  for (const auto& [name, result] : seen) {
    // Learn may insert into rules_ while this reference is in use; that is allowed because a
    // std::map does not move its elements. Each rule is counted once per episode, however many
    // rows name it.
    RuleState& state = rules_[name];
    if (result.record != nullptr) Learn(*result.record);
    if (result.held) {
      ++state.held;
      continue;
    }
    // A failed rule shows the condition that failed; those before it held.
    const rapidjson::Value* conditions = result.record != nullptr ? ArrayMember(*result.record, "Conditions") : nullptr;
    if (conditions == nullptr || conditions->Empty()) continue;
    const int64_t index = IntegerMember((*conditions)[0], "Index", -1);
    if (index < 0) continue;
    // failedAt grows to the last failure seen: a first failure at index 2 makes it {0, 0, 1}.
    if (state.failedAt.size() <= static_cast<size_t>(index)) state.failedAt.resize(static_cast<size_t>(index) + 1);
    ++state.failedAt[static_cast<size_t>(index)];
  }
}

void CoverageCounts::Learn(const rapidjson::Value& record) {
  RuleState& state = rules_[std::string(StringOf(FindMember(record, "Rule")))];
  const rapidjson::Value* conditions = ArrayMember(record, "Conditions");
  if (conditions == nullptr) return;
  const bool held = BoolMember(record, "Holds");
  // Once a holding record has shown every condition, another one has nothing to add.
  if (held && state.allShown) return;
  for (const rapidjson::Value& condition : conditions->GetArray()) {
    const int64_t index = IntegerMember(condition, "Index", -1);
    if (index < 0) continue;
    const size_t at = static_cast<size_t>(index);
    // A record that shows just the condition at index 3 makes four slots, of which 0 to 2 stay not
    // shown until another record fills them.
    if (state.conditions.size() <= at) state.conditions.resize(at + 1);
    Condition& known = state.conditions[at];
    if (known.shown) continue;
    const rapidjson::Value* list = FindMember(condition, "List");
    known.shown = true;
    known.named = list != nullptr && list->IsString();
    known.list = StringOf(list);
    known.line = IntegerMember(condition, "Line");
  }
  // A record of the rule holding lists all its conditions, so their number is now final.
  if (held) {
    state.conditions.resize(conditions->Size());
    state.allShown = true;
  }
}

void CoverageCounts::Merge(const CoverageCounts& other) {
  cases_ += other.cases_;
  notGrouped_ += other.notGrouped_;
  notExplained_ += other.notExplained_;
  episodes_ += other.episodes_;
  groupedEpisodes_ += other.groupedEpisodes_;
  modes_.insert(other.modes_.begin(), other.modes_.end());
  for (const auto& [line, theirs] : other.rows_) {
    auto [it, added] = rows_.try_emplace(line, theirs);
    // A row new to this side was copied with its counts; adding them again would double them.
    if (added) continue;
    Row& mine = it->second;
    mine.reached += theirs.reached;
    mine.triggerHeld += theirs.triggerHeld;
    mine.entryHeld += theirs.entryHeld;
    mine.tried += theirs.tried;
    mine.assigned += theirs.assigned;
    mine.shadowed += theirs.shadowed;
  }
  for (const auto& [name, theirs] : other.rules_) {
    RuleState& mine = rules_[name];
    mine.held += theirs.held;
    if (mine.failedAt.size() < theirs.failedAt.size()) mine.failedAt.resize(theirs.failedAt.size());
    for (size_t i = 0; i < theirs.failedAt.size(); ++i) mine.failedAt[i] += theirs.failedAt[i];
    // With allShown set, the number of conditions on this side is final and is not stretched.
    if (mine.conditions.size() < theirs.conditions.size() && !mine.allShown) {
      mine.conditions.resize(theirs.conditions.size());
    }
    for (size_t i = 0; i < theirs.conditions.size() && i < mine.conditions.size(); ++i) {
      if (!mine.conditions[i].shown) mine.conditions[i] = theirs.conditions[i];
    }
    mine.allShown = mine.allShown || theirs.allShown;
  }
}

std::map<std::string, CoverageCounts::Rule> CoverageCounts::Rules() const {
  std::map<std::string, Rule> rules;
  for (const auto& [name, state] : rules_) {
    Rule& rule = rules[name];
    rule.held = state.held;
    // An evaluation ends in holding or in one failure, so the sum is complete: held 7 and failedAt
    // {2, 0, 1} give 10.
    rule.evaluated = state.held;
    for (uint64_t failed : state.failedAt) rule.evaluated += failed;
    for (const Condition& condition : state.conditions) {
      if (condition.shown) {
        rule.line = condition.line;
        break;
      }
    }
  }
  return rules;
}

// The condition at `index` of a rule was evaluated for every episode in which
// the rule held or failed at it or a later one, and held unless it was the
// one that failed.
std::map<std::string, CoverageCounts::List> CoverageCounts::Lists() const {
  std::map<std::string, List> lists;
  for (const auto& [name, state] : rules_) {
    for (size_t i = 0; i < state.conditions.size(); ++i) {
      const Condition& condition = state.conditions[i];
      if (!condition.shown || !condition.named) continue;
      List& list = lists[condition.list];
      // With held 5 and failedAt {2, 1, 3}, the condition at index 1 has later 3 and here 1:
      // evaluated 9 times, held 8 times. Conditions that name the same list add up in one entry.
      uint64_t later = 0;
      for (size_t k = i + 1; k < state.failedAt.size(); ++k) later += state.failedAt[k];
      const uint64_t here = i < state.failedAt.size() ? state.failedAt[i] : 0;
      list.evaluated += state.held + later + here;
      list.held += state.held + later;
    }
  }
  return lists;
}

uint64_t CoverageCounts::ConditionsNotShown() const {
  uint64_t count = 0;
  for (const auto& [name, state] : rules_) {
    for (size_t i = 0; i < state.conditions.size(); ++i) {
      if (state.conditions[i].shown) continue;
      // Same sum as `evaluated` in Lists, for a slot whose list is unknown: held 5 and failedAt
      // {2, 1, 3} give 9 for index 1.
      count += state.held;
      for (size_t k = i; k < state.failedAt.size(); ++k) count += state.failedAt[k];
    }
  }
  return count;
}

}  // namespace krv::group
