#ifndef KRV_TOOLS_COMMON_WRITE_ALL_H_
#define KRV_TOOLS_COMMON_WRITE_ALL_H_

#include <string_view>

namespace krv::tools {

// Writes every byte of `bytes` to `fd`, going on after short writes and
// EINTR. Returns false on the first other failure, with errno saying why;
// some of the bytes may already be written then.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_WRITE_ALL_H_
