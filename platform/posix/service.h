// Telling systemd how the relay is doing, through sd_notify on the socket that
// NOTIFY_SOCKET names. Without NOTIFY_SOCKET (or on a host without libsystemd)
// every call here does nothing.
#pragma once

// READY=1: the first run has bound its external socket. Sent once.
void service_ready();
// STATUS=<text>, shown by `systemctl status`.
void service_status(const char* text);
// Takes the sockets handed to this process for the first run's take-back. Called first of
// all, so that no descriptor of its own can pass for a handed one, however LISTEN_FDS lies.
void service_take_handed_sockets();
