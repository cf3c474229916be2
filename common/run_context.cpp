// SPDX-License-Identifier: MIT
#include "common/run_context.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/close_stdout.h"
#include "common/mmc_command.h"
#include "common/mmc_failure_log.h"
#include "common/run_document.h"

static const int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The one set of process-wide state: the signal the handler recorded, the
// one the outcome settled on, and the --json run a stop point finishes.
static volatile sig_atomic_t caught_signal = 0;
static int reported_signal = 0;
static int stopping = 0;
static struct run_context *armed_run = NULL;

static enum run_mode mode_of(const struct program_options *options)
{
    if (options->json)
        return RUN_MODE_JSON;
    if (options->metrics)
        return RUN_MODE_METRICS;
    return options->dry_run ? RUN_MODE_REPORT : RUN_MODE_TEXT;
}

static int captured(enum run_mode mode)
{
    return mode == RUN_MODE_JSON || mode == RUN_MODE_METRICS;
}

// A descriptor 0, 1 or 2 that the caller left closed is opened on
// /dev/null, so that no file the run opens (the device node above all)
// takes its place and receives what is printed.
static void keep_std_streams_open(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        // open takes the lowest free descriptor: this one.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }
}

// Standard output goes into a memory file and failed commands into
// result->failures. A memory file, not a temporary file: the root file
// system of a module under repair is best mounted read-only.
static int capture_begin(struct run_context *run)
{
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
    run->saved_stdout = saved;
    run->capture_fd = fd;
    run->result->capturing = 1;
    run->result->failures.count = 0;
    dare_mmc_record_failures(&run->result->failures);
    return 0;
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

// Standard output is the real one again and result->output holds what was
// captured (NULL, 0 when nothing was or no memory was left).
static void capture_end(struct run_context *run)
{
    struct run_result *result = run->result;
    if (!result->capturing)
        return;
    dare_mmc_record_failures(NULL);
    fflush(stdout);
    result->output = read_capture(run->capture_fd, &result->output_len);
    dup2(run->saved_stdout, STDOUT_FILENO);
    close(run->saved_stdout);
    close(run->capture_fd);
    result->capturing = 0;
}

static void note_signal(int sig)
{
    if (caught_signal == 0)
        caught_signal = sig;
}

static void arm_interrupt(struct run_context *run)
{
    armed_run = run;
    struct sigaction action = {};
    action.sa_handler = note_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : interrupt_signals)
        sigaction(sig, &action, NULL);
    dare_mmc_before_command(dare_run_stop_point);
}

int dare_run_begin(struct run_context *run, const struct run_program *program,
                   const struct program_options *options, struct run_result *result,
                   const void *record)
{
    run->program = program;
    run->record = record;
    run->result = result;
    run->mode = mode_of(options);
    run->saved_stdout = -1;
    run->capture_fd = -1;
    result->device = options->device;
    result->sysroot = options->sysroot;

    keep_std_streams_open();
    if (captured(run->mode) && capture_begin(run) != 0)
        return -1;
    // A reader of the output that goes away (PROGRAM ... | head -1) must not
    // end the run between two device commands; a captured run then ends
    // with 74, as dare_close_stdout reports.
    if (captured(run->mode) || program->text_ignores_sigpipe)
        signal(SIGPIPE, SIG_IGN);
    if (run->mode == RUN_MODE_JSON)
        arm_interrupt(run);
    return 0;
}

void dare_run_settle_outcome(struct run_result *result, enum run_outcome outcome)
{
    if (reported_signal == 0)
        reported_signal = caught_signal;
    stopping = 1;
    result->outcome = reported_signal != 0 ? OUTCOME_INTERRUPTED : outcome;
    result->outcome_signal = reported_signal;
}

// The record the mode asks for on the real standard output; returns the
// exit status of its outcome.
static int write_record(struct run_context *run)
{
    const struct run_program *program = run->program;
    struct run_result *result = run->result;
    capture_end(run);
    dare_run_settle_outcome(result, program->outcome(run->record));
    if (run->mode == RUN_MODE_JSON)
        return dare_run_write_document(result, program, run->record);
    free(result->output);
    result->output = NULL;
    program->write_exposition(stdout, run->record);
    return dare_run_status(result);
}

// Closes standard output and, when the outcome settled on a signal, ends
// the process by it under its default action. A stop point runs outside
// any handler, where the signal is not blocked; it is unblocked all the
// same so that whatever mask the caller left, the raise ends the process.
static int close_output(const struct run_context *run, int status)
{
    status = dare_close_stdout(run->program->name, status);
    if (reported_signal == 0)
        return status;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, reported_signal);
    signal(reported_signal, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(reported_signal);
    return status; // not reached
}

int dare_run_end(struct run_context *run, int status)
{
    switch (run->mode) {
    case RUN_MODE_TEXT:
        return status;
    case RUN_MODE_REPORT:
        return close_output(run, status);
    default:
        return close_output(run, write_record(run));
    }
}

void dare_run_stop_point(void)
{
    if (caught_signal == 0 || armed_run == NULL || stopping)
        return;
    stopping = 1; // the document's own writing sends no command, but be sure
    close_output(armed_run, write_record(armed_run));
}
