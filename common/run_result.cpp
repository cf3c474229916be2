// SPDX-License-Identifier: MIT
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/run_result.h"

int dare_run_capture_begin(struct run_result *result)
{
    // A memory file, not a temporary file: the root file system of a module
    // under repair is best mounted read-only.
    int fd = memfd_create("stdout", MFD_CLOEXEC);
    if (fd < 0) {
        perror("memfd_create");
        return -1;
    }
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        perror("dup");
        if (saved >= 0)
            close(saved);
        close(fd);
        return -1;
    }
    result->capturing = 1;
    result->saved_stdout = saved;
    result->capture_fd = fd;
    result->failures.count = 0;
    dare_mmc_record_failures(&result->failures);
    return 0;
}

int dare_run_capturing(const struct run_result *result)
{
    return result->capturing;
}

void dare_run_mark_decision(struct run_result *result)
{
    if (!dare_run_capturing(result))
        return;
    fflush(stdout);
    result->decision_offset = lseek(result->capture_fd, 0, SEEK_CUR);
}

// The whole memory file into a fresh buffer; NULL when empty or no memory.
static char *read_capture(int fd, size_t *len)
{
    off_t size = lseek(fd, 0, SEEK_END);
    *len = 0;
    if (size <= 0)
        return NULL;
    char *text = (char *)malloc((size_t)size);
    if (text == NULL)
        return NULL;
    ssize_t got = pread(fd, text, (size_t)size, 0);
    if (got <= 0) {
        free(text);
        return NULL;
    }
    *len = (size_t)got;
    return text;
}

void dare_run_capture_end(struct run_result *result)
{
    if (!dare_run_capturing(result))
        return;
    dare_mmc_record_failures(NULL);
    fflush(stdout);
    result->output = read_capture(result->capture_fd, &result->output_len);
    dup2(result->saved_stdout, STDOUT_FILENO);
    close(result->saved_stdout);
    close(result->capture_fd);
    result->capturing = 0;
}
