// The platform layer of the system being built for.
#pragma once

#ifdef _WIN32
#include "platform/win32_platform.h"
namespace diagpipe {
using native_platform = win32_platform;
}
#else
#include "platform/posix_platform.h"
namespace diagpipe {
using native_platform = posix_platform;
}
#endif
