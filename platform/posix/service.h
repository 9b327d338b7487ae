// Telling systemd how the relay is doing (sd_notify); without NOTIFY_SOCKET, nothing.
#pragma once

// READY=1: the first run has bound its external socket. Sent once.
void service_ready();
// STATUS=<text>, shown by `systemctl status`.
void service_status(const char* text);
// Takes the sockets handed to this process for the first run's take-back. Called first of
// all, so that no descriptor of its own can pass for a handed one, however LISTEN_FDS lies.
void service_take_handed_sockets();
