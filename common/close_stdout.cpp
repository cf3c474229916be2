// SPDX-License-Identifier: MIT
#include "common/close_stdout.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common/program_options.h"

int dare_close_stdout(const char *program, int status)
{
    // An earlier write may have failed with nothing left in the buffer, so
    // the stream's error flag counts as much as what fclose reports; close(2)
    // reports what a file system only finds out at the end (NFS, quotas).
    int earlier_error = ferror(stdout);
    errno = 0;
    int close_failed = fclose(stdout) != 0;
    if (!earlier_error && !close_failed)
        return status;
    int err = errno;
    if (err != 0)
        fprintf(stderr, "%s: write error on standard output: %s\n", program, strerror(err));
    else
        fprintf(stderr, "%s: write error on standard output\n", program);
    return EXIT_OUTPUT_FAILED;
}
