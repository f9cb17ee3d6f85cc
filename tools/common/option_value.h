#ifndef KRV_TOOLS_COMMON_OPTION_VALUE_H_
#define KRV_TOOLS_COMMON_OPTION_VALUE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace krv::tools {

// The values of numeric command-line options, read alike by every command
// that takes them. Each throws UsageError naming `option` as the user typed
// it, the range, and the text given.

// A whole number in [minimum, maximum]:
//   --threads needs a whole number from 1 to 256, not "x"
uint64_t ParseCount(std::string_view option, std::string_view text, uint64_t minimum, uint64_t maximum);

// A byte count in [minimum, maximum] with an optional binary suffix K, M or
// G (1024, 1024^2, 1024^3; either letter case): "4096", "64K", "256M", "1G".
uint64_t ParseSize(std::string_view option, std::string_view text, uint64_t minimum, uint64_t maximum);

// `text` when it is one of `choices` (letter case counts):
//   --mode must be APC or NAC, not "apc"
std::string ParseChoice(std::string_view option, std::string_view text,
                        std::initializer_list<std::string_view> choices);

// `bytes` as ParseSize reads it, with the largest suffix that divides it
// whole: 1048576 -> "1M", 1536 -> "1536".
std::string ShowSize(uint64_t bytes);

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_OPTION_VALUE_H_
