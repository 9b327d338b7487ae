// The standard streams of the Windows program.
#include "platform/win32/start_up.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void set_standard_streams_binary()
{
    // A windowed process has a stream only when it was started with one: the
    // runtime then holds its descriptor. Without one there is nothing to set,
    // and the runtime may treat the call on a closed descriptor as a fault.
    const struct {
        std::FILE* stream;
        DWORD which;
    } streams[] = {{stdout, STD_OUTPUT_HANDLE}, {stderr, STD_ERROR_HANDLE}};
    for (const auto& s : streams) {
        HANDLE h = GetStdHandle(s.which);
        int fd = _fileno(s.stream);
        if (h != nullptr && h != INVALID_HANDLE_VALUE && fd >= 0)
            _setmode(fd, _O_BINARY);
    }
}
