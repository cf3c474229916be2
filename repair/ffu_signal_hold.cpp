// SPDX-License-Identifier: MIT
#include "repair/ffu_signal_hold.h"

#include <signal.h>
#include <stddef.h>

// The signals below SIGRTMIN that end or stop a run by default.
static const int classic_held[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
    SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGTSTP, SIGTTIN,   SIGTTOU};

// What the program had for each held signal before the download, and
// whether the hold's handler replaced it (not for an ignored signal).
static struct sigaction previous[NSIG];
static int installed[NSIG];

static volatile sig_atomic_t window_open;
static volatile sig_atomic_t noted[NSIG];

static int is_held(int sig)
{
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return 1;
    for (size_t i = 0; i < sizeof(classic_held) / sizeof(classic_held[0]); i++) {
        if (classic_held[i] == sig)
            return 1;
    }
    return 0;
}

// A fault of the program's own instruction, as the kernel reports it
// (si_code > 0); the same signal from kill() or sigqueue() has si_code <= 0.
static int is_own_fault(int sig, const siginfo_t *info)
{
    int synchronous = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE ||
                      sig == SIGTRAP || sig == SIGSYS;
    return synchronous && info != NULL && info->si_code > 0;
}

static void note_or_deliver(int sig, siginfo_t *info, void *context);

static void install_hold(int sig, struct sigaction *found)
{
    struct sigaction hold = {};
    hold.sa_sigaction = note_or_deliver;
    hold.sa_flags = SA_SIGINFO | SA_RESTART; // a command under way is finished, not cut short
    sigemptyset(&hold.sa_mask);
    sigaction(sig, &hold, found);
}

// Raises sig under the program's own disposition, then takes the signal
// back. raise() returns once a handler of the program has returned or a
// stopped run has been continued; a signal that ends the run never returns.
static void deliver(int sig)
{
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigaction(sig, &previous[sig], NULL);
    // Inside the hold's own handler sig is blocked until it returns.
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &just_this, &before);
    raise(sig);
    sigprocmask(SIG_SETMASK, &before, NULL);
    install_hold(sig, NULL);
}

static void note_or_deliver(int sig, siginfo_t *info, void *context)
{
    (void)context;
    if (sig <= 0 || sig >= NSIG || !installed[sig])
        return;
    if (is_own_fault(sig, info)) {
        // Returning re-runs the faulting instruction under the program's
        // own disposition.
        sigaction(sig, &previous[sig], NULL);
        installed[sig] = 0;
        return;
    }
    if (window_open)
        noted[sig] = 1;
    else
        deliver(sig);
}

void dare_ffu_hold_begin(void)
{
    window_open = 0;
    for (int sig = 1; sig < NSIG; sig++) {
        noted[sig] = 0;
        installed[sig] = 0;
        if (!is_held(sig))
            continue;
        install_hold(sig, &previous[sig]);
        installed[sig] = previous[sig].sa_handler != SIG_IGN;
        if (!installed[sig]) // ignored it was, ignored it stays
            sigaction(sig, &previous[sig], NULL);
    }
}

void dare_ffu_hold_end(void)
{
    for (int sig = 1; sig < NSIG; sig++) {
        if (installed[sig])
            sigaction(sig, &previous[sig], NULL);
        installed[sig] = 0;
    }
}

void dare_ffu_window_open(void)
{
    window_open = 1;
}

void dare_ffu_window_close(void)
{
    window_open = 0;
    // A signal that comes from here on is delivered by the handler itself.
    for (int sig = 1; sig < NSIG; sig++) {
        if (noted[sig]) {
            noted[sig] = 0;
            deliver(sig);
        }
    }
}
