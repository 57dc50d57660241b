#include "base/Error.h"
// Error is header-only; this unit keeps the base library non-empty.
namespace kar { }
