// What the process entry does on Windows before anything else.
#pragma once

// Puts standard output and standard error in binary mode: a redirected run's
// bytes are then the ones the Linux program writes. The C runtime's text mode
// would put a CR before every LF, so a line's own CR LF became CR CR LF.
void set_standard_streams_binary();
