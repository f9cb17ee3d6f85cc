#ifndef KRV_TESTS_SUPPORT_FAULTY_SOURCE_H_
#define KRV_TESTS_SUPPORT_FAULTY_SOURCE_H_

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "util/input_file.h"

namespace krv::testing {

// A byte source that passes another one through until its `failingCall`th
// read (1-based; 0 never fails), which gives at most `bytesBeforeFailure`
// bytes and then fails with `reason`, as a disk that returns EIO would. Later
// reads fail again.
class FaultySource final : public ByteSource {
 public:
  FaultySource(std::unique_ptr<ByteSource> inner, int failingCall, size_t bytesBeforeFailure = 0,
               std::string reason = "Input/output error")
      : inner_(std::move(inner)),
        failingCall_(failingCall),
        bytesBeforeFailure_(bytesBeforeFailure),
        reason_(std::move(reason)) {}

  size_t Read(char* buffer, size_t n, std::string* error) override {
    ++calls_;
    if (failingCall_ == 0 || calls_ < failingCall_) return inner_->Read(buffer, n, error);
    size_t got = 0;
    if (calls_ == failingCall_) got = inner_->Read(buffer, std::min(n, bytesBeforeFailure_), error);
    *error = reason_;
    return got;
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  int failingCall_;
  size_t bytesBeforeFailure_;
  std::string reason_;
  int calls_ = 0;
};

}  // namespace krv::testing

#endif  // KRV_TESTS_SUPPORT_FAULTY_SOURCE_H_
