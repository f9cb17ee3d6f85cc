#ifndef KRV_TOOLS_KRV_GROUP_LIMIT_OPTIONS_H_
#define KRV_TOOLS_KRV_GROUP_LIMIT_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/option_table.h"

namespace krv::group {

// The options that bound what krv-group holds in memory whatever its input
// asks for: the threads, the response memory they share, the longest line
// or CSV record read, and the most CSV rows of one spell. Grouping and
// compare read them with the same names, defaults, ranges and messages.
struct LimitOptions {
  // What all threads' response buffers together may hold; each thread's
  // buffer grows to at most its share, and a response larger than that is
  // refused for its case alone.
  static constexpr uint64_t kDefaultResponseMemory = uint64_t{1} << 30;
  // The longest input line (JSON Lines) or CSV record that is read; a longer
  // one is skipped and reported.
  static constexpr uint64_t kDefaultMaxLine = uint64_t{256} << 20;
  // The most CSV rows one spell may have; a longer spell is not grouped.
  static constexpr uint64_t kDefaultMaxSpellRows = 10000;
  // More threads than this only cost memory and switching.
  static constexpr unsigned kMaximumThreads = 256;

  unsigned threads = 0;  // -j, --threads; 0 until Finish fills the default
  uint64_t responseMemory = kDefaultResponseMemory;  // --response-memory
  size_t maxLine = kDefaultMaxLine;                  // --max-line
  uint64_t maxSpellRows = kDefaultMaxSpellRows;      // --max-spell-rows

  enum class Limit { kThreads, kResponseMemory, kMaxLine, kMaxSpellRows };

  // The declaration of one of the options above: its names, value, default
  // and the reading of its value into this object (which must outlive the
  // table it goes into), with the command's own `help` and `manual` texts,
  // since what the limit bounds differs a little between the commands. A
  // value out of range throws tools::UsageError.
  tools::OptionTable::Option Declare(Limit limit, std::string_view help, std::string_view manual = {});

  // Gives --threads its default when it was not given: the cores less the
  // room that the reading and writing threads need (DefaultThreads).
  void Finish();

  // The workers for `cores` cores: all of them up to 2, one less up to 7,
  // two less from 8 (measured: on 13 cores, 11 or 12 workers group fastest;
  // with every core a worker, the reader and the writer wait for a core and
  // the workers for them). Within the range of --threads.
  static unsigned DefaultThreads(unsigned cores);

  // The share of one thread's response buffer; after Finish.
  size_t ResponseLimit() const { return static_cast<size_t>(responseMemory / threads); }

  // After Finish: throws tools::UsageError, in the terms of --threads and
  // --response-memory, when a thread's share is smaller than the least
  // response buffer.
  void CheckThreadShare() const;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_LIMIT_OPTIONS_H_
