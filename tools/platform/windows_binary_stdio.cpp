// Windows only, linked into each tool as an object of its own: before main(),
// every file the tools open and the three standard streams are switched to
// binary mode. The C runtime's default text mode would write CR LF for every
// line feed and stop reading at a Ctrl-Z byte, so the tools' output would no
// longer be the same bytes as on other systems, and a table file or a
// response could be cut short.
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

namespace {

bool SwitchToBinaryMode() {
  _fmode = _O_BINARY;
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  return true;
}

[[maybe_unused]] const bool kBinaryMode = SwitchToBinaryMode();

}  // namespace
