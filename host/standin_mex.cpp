// Stand-in libmex: the host's error function, which does not return.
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
