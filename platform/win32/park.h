// A service's stop hands its store to a holder: a copy of the service's exe in
// a holder\ subfolder of the state folder, made afresh with an access list
// that keeps users out (a DLL planted beside the copy would run as the
// service's account). The sockets go to it duplicated through its standard
// input, an anonymous pipe nobody can stand in for, and the stop waits for its
// word that it holds them: Windows wants the holder's socket made before this
// process closes its own (Wine duplicates at once and would not show it).
#pragma once

#include "platform/service.h"

// Parks the count sockets of store; without the holder's word within 5 s
// nothing is parked, and the holder, if started, is ended.
void park_store(const stored_socket* store, int count);
