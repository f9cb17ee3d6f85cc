#include "explain_export.h"

#include <dlfcn.h>

namespace krv::serve {

ExplainExport::ExplainExport() {
  // The plug-in is linked into this program, so its exports are in the
  // global scope.
  function_ = reinterpret_cast<host::ExportCall::Export>(dlsym(RTLD_DEFAULT, "CS_Explain"));
}

}  // namespace krv::serve
