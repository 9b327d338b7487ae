// A Windows service's holder: a copy of the service's exe that keeps the
// store's sockets open between a stop and the next start (park.cpp parks
// them, holder.cpp holds them, service.cpp takes them back).
#pragma once

// The service this process is, and its state folder, whose holder\ subfolder
// keeps the copies: told by the service's front-end before the first run.
void holder_set_service(const char* name, const char* state_folder);

// Whether the process's argument text begins with the holder's word, which
// only a service that parks gives (internal: no box, no line, no window).
bool is_holder_start(const char* argument_text);
// The holder's whole life, from that argument text: its exit code.
int holder_main(const char* argument_text);
