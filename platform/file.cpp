// The whole-file write that both hosts share: a temporary file beside the
// target, made durable, then renamed over it.
#include "platform/file.h"

int file_write_whole(const char* name, const char* temp, const char* like, int mode,
                     bool (*write)(std::FILE* f, const void* what), const void* what, int* error)
{
    int failed = 0;
    std::FILE* f = file_create_temp(temp, like, mode);
    if (!f) {
        failed = file_last_error();
    } else {
        bool written = write(f, what);
        // Read at once: the remove below may set the number anew.
        if (!written)
            failed = file_last_error();
        if (file_close_durable(f) < 0 && written) {
            written = false;
            failed = file_last_error();
        }
        if (written && file_replace(temp, name) == 0)
            return 0;
        if (written)
            failed = file_last_error();
        (void)std::remove(temp);
    }
    if (error != nullptr)
        *error = failed;
    return -1;
}
