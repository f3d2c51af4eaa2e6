// Stand-in libmex: the host's error function, which does not return, its
// output (the process's standard output), and the registration of a
// module's exit function.
#include <cstdarg>
#include <cstdio>

#include "standin.h"

extern "C" void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    standin::HostError error;
    std::snprintf(error.identifier, sizeof error.identifier, "%s", identifier ? identifier : "");
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.message, sizeof error.message, format, arguments);
    va_end(arguments);
    throw error;
}

extern "C" int mexPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vprintf(format, arguments);
    va_end(arguments);
    return written;
}

namespace {
standin::ExitFunction registered = nullptr;
}

extern "C" int mexAtExit(void (*exitFunction)(void)) {
    registered = exitFunction;
    return 0;
}

standin::ExitFunction standin::takeExitFunction() {
    const ExitFunction taken = registered;
    registered = nullptr;
    return taken;
}
