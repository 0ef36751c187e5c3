// The platform layer on Windows, the text part that goes into module files:
// wvsprintfA (see platform_windows_loader.cpp for why it stands apart).
#include "platform.h"

#include <cstdarg>
#include <windows.h>

namespace platform {

int formatText(char *buffer, int capacity, const char *format, ...)
{
    if (!buffer || capacity <= 0)
        return 0;
    // wvsprintfA knows no bound of ours and fills at most 1024 bytes, its
    // NUL included; for a text it had to cut, what it returns is not the
    // length it wrote. So format into a buffer of that size and copy what
    // fits, up to the NUL.
    char formatted[1025];
    formatted[0] = '\0';
    formatted[1024] = '\0';
    va_list arguments;
    va_start(arguments, format);
    wvsprintfA(formatted, format, arguments);
    va_end(arguments);
    int length = 0;
    while (length < capacity - 1 && formatted[length])
        ++length;
    for (int i = 0; i < length; ++i)
        buffer[i] = formatted[i];
    buffer[length] = '\0';
    return length;
}

} // namespace platform
