#include "failure.h"

#include <cstdarg>
#include <cstdio>

namespace call {

bool fail(Failure& failure, const char* identifier, const char* format, ...) {
    failure.identifier = identifier;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(failure.message, sizeof failure.message, format, arguments);
    va_end(arguments);
    return false;
}

}  // namespace call
