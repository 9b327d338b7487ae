// Windows has no service manager watching this program, and no journal.
#include "platform/platform.h"

void service_alive() {}

bool standard_output_is_journal() { return false; }
