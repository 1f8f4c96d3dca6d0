#pragma once
// The versions the library reports, re-exported so that callers above it need no
// lower layer's headers.

#include "vantrel/core/version.h"

namespace vantrel::library {

using core::core_version;

}  // namespace vantrel::library
