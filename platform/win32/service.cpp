// Windows has no service manager watching this program.
#include "platform/platform.h"

void service_alive() {}
