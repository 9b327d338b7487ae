// Telling systemd how the relay is doing, through sd_notify on the socket that
// NOTIFY_SOCKET names. Without NOTIFY_SOCKET (or on a host without libsystemd)
// every call here does nothing.
#pragma once

// READY=1: the first run has bound its external socket. Sent once.
void service_ready();
// STATUS=<text>, shown by `systemctl status`.
void service_status(const char* text);
// Takes the sockets that the service manager handed this process (LISTEN_FDS,
// LISTEN_PID and LISTEN_FDNAMES) and keeps them for the first run's take-back
// (platform/service.h, service_take_stored_sockets). Called first of all, right
// after the standard descriptors are made sure of: a descriptor the process
// opens itself (its signal pipe, the display's connection) can then never pass
// for a handed one, however the variables lie.
void service_take_handed_sockets();
