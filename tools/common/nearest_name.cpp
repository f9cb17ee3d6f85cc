/*
 * Finds the closest candidate by comparing lower-cased spellings with an edit distance and keeping
 * the best one within a limit set by the length of the name.
 */
#include "nearest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace krv::tools {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Keeps one row of the Levenshtein table: before step i, row[j] is the distance from the first i -
// 1 letters of `a` to the first j of `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestName(std::string_view name, std::span<const std::string> candidates) {
  const std::string lower = Lower(name);
  std::string best;
  // Closer than this: 2 edits for names of 8 letters or more, else 1.
  size_t bestDistance = std::max<size_t>(1, std::min<size_t>(2, name.size() / 4)) + 1;
  for (const std::string& candidate : candidates) {
    const size_t distance = EditDistance(lower, Lower(candidate));
    // The bound starts one above the limit to suit this strict test: for 8 letters it is 3, so 2
    // edits pass.
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace krv::tools
