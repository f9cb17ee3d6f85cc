// Never built with the rest: a ctest builds it on its own and expects the
// compiler to refuse it, because the rules layer cannot see the grouping
// layer's headers.
#include "grouping/mode_processor.h"
