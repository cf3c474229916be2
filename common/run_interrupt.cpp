// SPDX-License-Identifier: MIT
#include "common/run_interrupt.h"

#include <signal.h>
#include <stddef.h>

#include "common/close_stdout.h"
#include "common/mmc_command.h"

static const int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static volatile sig_atomic_t caught_signal = 0;
static int reported_signal = 0;
static int stopping = 0;
static const char *armed_program = NULL;
static run_document_writer armed_writer = NULL;
static void *armed_context = NULL;

static void note_signal(int sig)
{
    if (caught_signal == 0)
        caught_signal = sig;
}

void dare_run_interrupt_arm(const char *program, run_document_writer write_document, void *context)
{
    armed_program = program;
    armed_writer = write_document;
    armed_context = context;
    struct sigaction action = {};
    action.sa_handler = note_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : interrupt_signals)
        sigaction(sig, &action, NULL);
    dare_mmc_before_command(dare_run_interrupt_stop_point);
}

void dare_run_interrupt_stop_point(void)
{
    if (caught_signal == 0 || armed_writer == NULL || stopping)
        return;
    stopping = 1; // the document's own writing sends no command, but be sure
    dare_run_finish(armed_program, armed_writer(armed_context));
}

int dare_run_interrupt_outcome(void)
{
    if (reported_signal == 0)
        reported_signal = caught_signal;
    stopping = 1;
    return reported_signal;
}

int dare_run_finish(const char *program, int status)
{
    status = dare_close_stdout(program, status);
    if (reported_signal == 0)
        return status;
    // Ended by the signal under its default action. A stop point runs
    // outside any handler, where the signal is not blocked; it is unblocked
    // all the same so that whatever mask the caller left, the raise ends
    // the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, reported_signal);
    signal(reported_signal, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(reported_signal);
    return status; // not reached
}
