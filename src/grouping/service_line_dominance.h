#ifndef KRV_GROUPING_SERVICE_LINE_DOMINANCE_H_
#define KRV_GROUPING_SERVICE_LINE_DOMINANCE_H_

#include <string_view>

#include "record/data_record.h"
#include "tables/code_tables.h"

namespace krv {

class ReferenceData;

// The dominance operations. Each takes the table it reads as a pointer into
// the reference data (null when the mode's preparation did not set it, and
// then the operation changes nothing and returns false).

// Sets `*ranking` to the named list `name`; false (and null) when it is missing.
bool PrepareRanking(const ReferenceData& referenceData, std::string_view name,
                    const CodeValueMap** ranking);

// "DominantServiceLine" of the episode: the first of its "ServiceLine" entries
// with the highest rank of 0 or more. Unchanged when none ranks.
bool ChooseEpisodeDominant(const CodeValueMap* ranking, Episode& episode);

// "DominantServiceLine" of the spell, ranked over all episodes' service lines
// (earliest episode, then earliest entry, wins a tie).
bool ChooseSpellDominant(const CodeValueMap* ranking, Spell& spell);

// "DominantNpoc" from the record's "DominantServiceLine" (added empty when absent).
bool SetDominantNpoc(const CodeMap* npocTable, DataRecord& record);

// Replaces "DominantServiceLine" by its output code when the table holds it.
bool MapDominantServiceLine(const CodeMap* outputCodeTable, DataRecord& record);

// Replaces each "ServiceLine" entry by its output code, then sorts the list by
// bytes (no de-duplication); an absent list is added empty.
bool MapServiceLines(const CodeMap* outputCodeTable, Episode& episode);

}  // namespace krv

#endif  // KRV_GROUPING_SERVICE_LINE_DOMINANCE_H_
