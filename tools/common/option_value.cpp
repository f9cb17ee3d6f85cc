/*
 * Turns the text of command-line options into checked values, and renders byte counts back to
 * text. The numeric parsers accept a text only when std::from_chars consumes all its digits with
 * nothing left over, so signs, spaces and stray characters are refused. A refused text ends in a
 * UsageError; no state is kept between calls.
 */
#include "option_value.h"

#include <charconv>
#include <utility>

#include "tool_error.h"

namespace krv::tools {

uint64_t ParseCount(std::string_view option, std::string_view text, uint64_t minimum, uint64_t maximum) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text and a number beyond 64 bits both set error, so value is compared with the range
  // only after a clean parse.
  if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum) {
    throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not \"" + std::string(text) + "\"");
  }
  return value;
}

uint64_t ParseSize(std::string_view option, std::string_view text, uint64_t minimum, uint64_t maximum) {
  std::string_view digits = text;
  unsigned shift = 0;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: break;
    }
    // A lone "K" leaves no digits, which from_chars reports as an error.
    if (shift != 0) digits.remove_suffix(1);
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Checked before the shift, so that a large count cannot wrap into range.
  const bool fits = error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                    value <= (maximum >> shift);
  // "64K" gives 64 << 10 = 65536. If this wraps, fits is already false and the result goes unused.
  value <<= shift;
  if (!fits || value < minimum || value > maximum) {
    throw UsageError(std::string(option) + " needs a size from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + " bytes (a suffix K, M or G may follow), not \"" +
                     std::string(text) + "\"");
  }
  return value;
}

std::string ParseChoice(std::string_view option, std::string_view text,
                        std::initializer_list<std::string_view> choices) {
  std::string listed;
  size_t index = 0;
  for (std::string_view choice : choices) {
    if (choice == text) return std::string(text);
    // Three choices read "A, B or C".
    listed.append(index == 0 ? "" : index + 1 == choices.size() ? " or " : ", ").append(choice);
    ++index;
  }
  throw UsageError(std::string(option) + " must be " + listed + ", not \"" + std::string(text) + "\"");
}

std::string ShowSize(uint64_t bytes) {
  // Largest unit first, so 1572864 becomes "1536K". Zero divides by every unit and is kept out,
  // giving "0".
  for (auto [shift, suffix] : {std::pair{30, "G"}, std::pair{20, "M"}, std::pair{10, "K"}}) {
    if (bytes != 0 && bytes % (uint64_t{1} << shift) == 0) return std::to_string(bytes >> shift) + suffix;
  }
  return std::to_string(bytes);
}

}  // namespace krv::tools
