#ifndef KRV_TOOLS_KRV_GROUP_COMPARE_COMMAND_H_
#define KRV_TOOLS_KRV_GROUP_COMPARE_COMMAND_H_

namespace krv::group {

// "krv-group compare": the same cases grouped with two table sets, every
// case whose results differ reported, with a summary of the moves of the
// dominant service line. argv[1] is "compare". It takes grouping's limits
// (threads, response memory, line and spell lengths) with the same meaning,
// so that memory stays bounded whatever the inputs ask for: a response over
// a thread's share is compared as the line grouping writes in its place.
// Returns the exit status: 0 nothing changed, 1 something did, 2 usage or
// input/output error or a table set that cannot be prepared (reported on
// standard error).
int RunCompare(int argc, char** argv);

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMPARE_COMMAND_H_
