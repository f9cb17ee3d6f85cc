/*
 * Reads an option's value from either spelling: the caller splits off an attached one first and
 * passes the result on, even when it is nullopt.
 */
#include "argument_list.h"

#include "tool_error.h"

namespace krv::tools {

std::optional<std::string_view> ArgumentList::DetachValue(std::string_view* argument) {
  if (!argument->starts_with("--")) return std::nullopt;
  const size_t equals = argument->find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view value = argument->substr(equals + 1);
  argument->remove_suffix(argument->size() - equals);
  return value;
}

std::string ArgumentList::Value(std::string_view option, const std::optional<std::string_view>& attached) {
  // An empty attached value, as from "--name=", still counts, so no further argument is taken.
  if (attached) return std::string(*attached);
  if (done()) throw UsageError(std::string(option) + " needs a value");
  return std::string(Take());
}

}  // namespace krv::tools
