// SPDX-License-Identifier: MIT
#include "repair/ffu_signal_hold.h"

#include <signal.h>
#include <stddef.h>

static const int held_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
#define HELD_COUNT (sizeof(held_signals) / sizeof(held_signals[0]))

// What the program had for each held signal before the download, and
// whether the hold's handler replaced it (not for an ignored signal).
static struct sigaction previous[HELD_COUNT];
static int installed[HELD_COUNT];

static volatile sig_atomic_t window_open;
static volatile sig_atomic_t noted[HELD_COUNT];

static size_t held_index(int sig)
{
    size_t i = 0;
    while (i < HELD_COUNT && held_signals[i] != sig)
        i++;
    return i;
}

static void note_or_deliver(int sig);

static void install_hold(size_t i, struct sigaction *found)
{
    struct sigaction hold = {};
    hold.sa_handler = note_or_deliver;
    hold.sa_flags = SA_RESTART; // a command under way is finished, not cut short
    sigemptyset(&hold.sa_mask);
    sigaction(held_signals[i], &hold, found);
}

// Raises sig under the program's own disposition, then takes the signal
// back. raise() returns once a handler of the program has returned or a
// stopped run has been continued; a signal that ends the run never returns.
static void deliver(size_t i)
{
    int sig = held_signals[i];
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigaction(sig, &previous[i], NULL);
    // Inside the hold's own handler sig is blocked until it returns.
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &just_this, &before);
    raise(sig);
    sigprocmask(SIG_SETMASK, &before, NULL);
    install_hold(i, NULL);
}

static void note_or_deliver(int sig)
{
    size_t i = held_index(sig);
    if (i == HELD_COUNT)
        return;
    if (window_open)
        noted[i] = 1;
    else
        deliver(i);
}

void dare_ffu_hold_begin(void)
{
    window_open = 0;
    for (size_t i = 0; i < HELD_COUNT; i++) {
        noted[i] = 0;
        install_hold(i, &previous[i]);
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (!installed[i]) // ignored it was, ignored it stays
            sigaction(held_signals[i], &previous[i], NULL);
    }
}

void dare_ffu_hold_end(void)
{
    for (size_t i = 0; i < HELD_COUNT; i++) {
        if (installed[i])
            sigaction(held_signals[i], &previous[i], NULL);
        installed[i] = 0;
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
    for (size_t i = 0; i < HELD_COUNT; i++) {
        if (noted[i]) {
            noted[i] = 0;
            deliver(i);
        }
    }
}
