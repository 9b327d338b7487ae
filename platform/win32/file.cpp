// Files on Windows.
#include "platform/platform.h"

#include <windows.h>

int file_replace(const char* from, const char* to)
{
    // The content first reaches the disk, so a crash after the move cannot
    // leave an empty file in place of both the old content and the new.
    HANDLE f = CreateFileA(from, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    BOOL flushed = FlushFileBuffers(f);
    CloseHandle(f);
    if (!flushed)
        return -1;
    // rename does not replace an existing file on Windows; MoveFileEx does.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}
