// Diagnostic lines on standard output (diag.cpp).
#pragma once

// Writes text to standard output as given and flushes it; to the journal's stream without its CR
// bytes and ended with a line feed. Any thread; a text never mixes with another thread's.
void diag_write(const char* text);
// Whether standard output is the journal's stream (POSIX: the one JOURNAL_STREAM names; Windows: never).
bool standard_output_is_journal();
