#ifndef KRV_TOOLS_KRV_GROUP_COVERAGE_COMMAND_H_
#define KRV_TOOLS_KRV_GROUP_COVERAGE_COMMAND_H_

namespace krv::group {

// "krv-group coverage": every case of the inputs explained by the plug-in
// (CS_Explain) on the threads, the explanations counted as they come and
// dropped, and one report of which trigger rows, rules and lists the cases
// reached. argv[1] is "coverage". Returns the exit status: 0 reported, 1 the
// tables could not be prepared, 2 usage or input/output error (reported on
// standard error; nothing is written to the output then).
int RunCoverage(int argc, char** argv);

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COVERAGE_COMMAND_H_
