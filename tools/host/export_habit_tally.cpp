/*
 * Keeps one slot per kind, indexed by the kind's value: the first finding fills the slot, later
 * ones only raise its count, and Entries copies out the used slots.
 */
#include "export_habit_tally.h"

namespace krv::host {

namespace {

// What the count of each kind counts, in the order of ExportHabit::Kind.
constexpr std::string_view kCounted[] = {"spells", "cells", "cells", "spells"};

}  // namespace

std::string ExportHabitTally::Entry::Message() const {
  if (count <= 1) return text;
  return text + " (" + std::to_string(count) + " " + std::string(kCounted[static_cast<size_t>(kind)]) + " in all)";
}

void ExportHabitTally::Add(const std::vector<ExportHabit>& found, std::string_view source) {
  for (const ExportHabit& habit : found) {
    Entry& entry = entries_[static_cast<size_t>(habit.kind)];
    // Tests the count before raising it: three findings of a kind leave the first one's place and
    // text with a count of 3.
    if (entry.count++ > 0) continue;
    entry.kind = habit.kind;
    entry.source.assign(source);
    entry.line = habit.line;
    entry.text = habit.text;
  }
}

std::vector<ExportHabitTally::Entry> ExportHabitTally::Entries() const {
  std::vector<Entry> entries;
  for (const Entry& entry : entries_) {
    if (entry.count > 0) entries.push_back(entry);
  }
  return entries;
}

}  // namespace krv::host
