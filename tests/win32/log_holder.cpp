// A small Windows program for the service tests under Wine: holds a file open
// the way log viewers do, with read and write sharing but no delete sharing,
// so that others may still read and append to it but not rename or remove it.
//
//   log_holder <file> <release file>
//   out: "held" once the file is open; it lets go once <release file> exists,
//   or after two minutes, and ends with 0; or "error <n>", 1
#include <cstdio>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_holder <file> <release file>\n");
        return 2;
    }
    HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (int waited = 0; waited < 120000 && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; waited += 100)
        Sleep(100);
    CloseHandle(h);
    return 0;
}
