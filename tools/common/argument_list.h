#ifndef KRV_TOOLS_COMMON_ARGUMENT_LIST_H_
#define KRV_TOOLS_COMMON_ARGUMENT_LIST_H_

#include <optional>
#include <string>
#include <string_view>

namespace krv::tools {

// The arguments of a command line, taken in order from `first` on, with the
// two ways an option gets its value: attached as "--name=value", or as the
// next argument. The views it hands out point into `argv`, which must stay
// alive and unchanged for as long as they are used. Not for concurrent use.
class ArgumentList {
 public:
  ArgumentList(int argc, const char* const* argv, int first = 1) : argc_(argc), argv_(argv), next_(first) {}

  bool done() const { return next_ >= argc_; }
  // The next argument; only when !done().
  std::string_view Take() { return argv_[next_++]; }
  std::string_view Peek() const { return argv_[next_]; }

  // Splits "--name=value" at its first '=': leaves `*argument` the name and
  // returns the value (which may be empty). Any other argument is left
  // whole, with no value.
  static std::optional<std::string_view> DetachValue(std::string_view* argument);

  // The value of `option`: `attached` when there is one, else the next
  // argument, taken. Throws UsageError "OPTION needs a value" when the
  // arguments have run out.
  std::string Value(std::string_view option, const std::optional<std::string_view>& attached);

 private:
  int argc_;
  const char* const* argv_;
  int next_;
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_ARGUMENT_LIST_H_
