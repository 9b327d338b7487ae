// What the process entry does on Windows before anything else.
#pragma once

// Binary standard output and error, so that a line's CR LF does not become CR CR LF.
void set_standard_streams_binary();
