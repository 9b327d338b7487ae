// A small Windows client for the service tests under Wine, whose sc has no
// "control" command: sends a service a control the way the service control
// manager's callers do (ControlService) and prints the status it answers.
//
//   service_control <service> paramchange|interrogate
//   out: "state <n> win32 <n> service <n>", exit code 0; or the error, 1
#include <cstdio>
#include <cstring>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "paramchange") != 0 && std::strcmp(argv[2], "interrogate") != 0)) {
        std::fprintf(stderr, "usage: service_control <service> paramchange|interrogate\n");
        return 2;
    }
    bool paramchange = std::strcmp(argv[2], "paramchange") == 0;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager ? OpenServiceA(manager, argv[1], SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE) : nullptr;
    SERVICE_STATUS status{};
    if (service == nullptr ||
        !ControlService(service, paramchange ? SERVICE_CONTROL_PARAMCHANGE : SERVICE_CONTROL_INTERROGATE, &status)) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::printf("state %lu win32 %lu service %lu\n", status.dwCurrentState, status.dwWin32ExitCode,
                status.dwServiceSpecificExitCode);
    return 0;
}
