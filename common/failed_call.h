// The box of a failed socket call: its caption, and which call it was, where that tells more of what
// the error number means (the lookup has numbers of its own; a wait ran out for itself, not a socket).
#pragma once

constexpr const char error_caption[] = "Error";

enum class failed_call { socket, lookup, wait };

// A failed send, in a player's gone line and in an announcement's cause alike.
constexpr const char send_failed_text[] = "send failed";
