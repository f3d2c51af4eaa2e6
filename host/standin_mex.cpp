// Stand-in libmex: the host's error function, which does not return.
#include <cstdarg>
#include <cstdio>

#include "standin.h"

extern "C" void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    char message[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    throw standin::HostError{identifier ? identifier : "", message};
}
