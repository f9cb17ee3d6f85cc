#ifndef KRV_TOOLS_KRV_GROUP_CASE_PIPELINE_H_
#define KRV_TOOLS_KRV_GROUP_CASE_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "compared_case.h"
#include "host/ordered_executor.h"

namespace krv::group {

// One pass of compare over its cases: read in batches, worked on the
// threads, taken in input order, the three overlapping on the ordered
// executor, with memory bounded whatever the cases and their answers. A
// batch ends at whichever comes first: enough cases that handing it on
// costs little, or enough bytes of input (and of an earlier pass's answers)
// to bound what the batches hold; and the answers waiting to be taken are
// held to the budget.
//
// What the reading says on standard error (the CSV inputs' warnings) is
// said in input order with what the taking says: a batch's warnings just
// before its first case is taken, so that the messages never depend on the
// number of threads.
class CasePipeline {
 public:
  // Fills *item with the next case and returns true, or false at the end.
  // Called on the thread of Run.
  using Fill = std::function<bool(ComparedCase* item)>;
  // Works on `item` and returns the bytes its results add. Called on any
  // worker thread; `worker` is in [0, workers()), two calls with one worker
  // never overlap.
  using Work = std::function<size_t(ComparedCase& item, unsigned worker)>;
  // Takes `item`, worked, in input order; its memory is freed afterwards.
  // Called on one thread at a time.
  using Take = std::function<void(ComparedCase& item)>;

  // `workers` is raised to 1; `budget` is the most the answers waiting to
  // be taken may hold.
  CasePipeline(unsigned workers, uint64_t budget);

  unsigned workers() const { return executor_.workers(); }

  // Runs fill, work and take over every case. `readMessages` (null when
  // the reading says nothing) is where fill's reading appends its messages
  // for standard error; they are written as said above, and, when the pass
  // fails, those not yet written are written before Run rethrows. Throws
  // what a stage threw, as host::OrderedExecutor::Run says.
  void Run(const Fill& fill, const Work& work, const Take& take, std::string* readMessages = nullptr);

 private:
  struct Batch {
    std::vector<ComparedCase> items;  // the first `count` belong to the batch
  };

  host::OrderedExecutor executor_;
  std::vector<Batch> batches_;
  // The messages of each batch read and not yet taken, in read order,
  // shared by the reader and the taker.
  std::mutex messagesMutex_;
  std::deque<std::string> messages_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CASE_PIPELINE_H_
