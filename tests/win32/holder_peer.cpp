// A Windows program that the holder tests under Wine run beside the service,
// as another program on the host would: a client of the holder's pipe that is
// not the service, and a program that takes the pipe's name first.
//
//   holder_peer take <service>            out: "received <n> bytes", exit code 0
//   holder_peer squat <service> <file>    holds \\.\pipe\mervyx-<service> (out:
//                                         "squatting") and lets its clients wait
//                                         until file exists
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

int take(const char* name)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 50 && pipe == INVALID_HANDLE_VALUE; tries++) {
        pipe =
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            Sleep(100);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    // What comes within 3 s, until the holder lets go.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned long total = 0;
    for (;;) {
        char data[4096];
        OVERLAPPED o{};
        o.hEvent = event;
        DWORD got = 0;
        if (!ReadFile(pipe, data, sizeof data, nullptr, &o) && GetLastError() != ERROR_IO_PENDING)
            break;
        if (WaitForSingleObject(event, 3000) != WAIT_OBJECT_0)
            CancelIo(pipe);
        if (!GetOverlappedResult(pipe, &o, &got, TRUE) || got == 0)
            break;
        total += got;
    }
    std::printf("received %lu bytes\n", total);
    return 0;
}

int squat(const char* name, const char* release)
{
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::printf("squatting\n");
    std::fflush(stdout);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED o{};
    o.hEvent = event;
    (void)ConnectNamedPipe(pipe, &o);
    while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES)
        Sleep(100);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "take") != 0 && std::strcmp(argv[1], "squat") != 0) ||
        (std::strcmp(argv[1], "squat") == 0 && argc != 4)) {
        std::fprintf(stderr, "usage: holder_peer take <service> | squat <service> <file>\n");
        return 2;
    }
    char name[300];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\mervyx-%s", argv[2]);
    return std::strcmp(argv[1], "take") == 0 ? take(name) : squat(name, argv[3]);
}
