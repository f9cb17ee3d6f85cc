#ifndef KRV_TESTS_TOOLS_KRV_GROUP_SYNTH_WORKLOAD_H_
#define KRV_TESTS_TOOLS_KRV_GROUP_SYNTH_WORKLOAD_H_

#include <string>
#include <vector>

namespace krv::testing {

// A small workload of realistic shape made by krv-synth: a table set and
// requests of both modes, generated once per test program into a temporary
// folder (removed at exit). Fails the calling test when krv-synth fails.
struct SynthWorkload {
  std::string tables;  // the table directory, with its trailing '/'
  std::vector<std::string> apc;
  std::vector<std::string> nac;
};
const SynthWorkload& SharedSynthWorkload();

}  // namespace krv::testing

#endif  // KRV_TESTS_TOOLS_KRV_GROUP_SYNTH_WORKLOAD_H_
