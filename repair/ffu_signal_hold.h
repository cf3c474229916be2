// SPDX-License-Identifier: MIT
// Keeps every catchable signal whose default action ends or stops the run
// from acting while the device is in FFU mode: there the host's own block
// I/O would reach the firmware buffer, and a stopped run would leave the
// device there for as long as it stays stopped. Held are SIGHUP, SIGINT,
// SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
// SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
// SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, the stop signals SIGTSTP,
// SIGTTIN and SIGTTOU, and the real-time signals SIGRTMIN to SIGRTMAX.
// SIGKILL and SIGSTOP cannot be caught; SIGCHLD, SIGCONT, SIGURG and
// SIGWINCH do not end a run.
//
// One exception: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGSYS that
// the kernel raises at a faulting instruction of the program itself act at
// once as the program had them; the instruction would only fault again.
// Sent by a process (kill, sigqueue), they are held like the rest.
//
// The hold costs no system call per chunk: the download installs one
// handler for these signals when it starts and restores what was there
// when it ends. While a chunk's window is open the handler only notes the
// signal; when the window closes, a noted signal is raised again under the
// disposition the program had before the download (its own handler, or the
// default action). Outside a window the handler does that at once.
#ifndef REPAIR_FFU_SIGNAL_HOLD_H
#define REPAIR_FFU_SIGNAL_HOLD_H

// Installs the handler for the held signals, keeping the dispositions in
// place; a signal the program ignores stays ignored.
void dare_ffu_hold_begin(void);

// Puts back the dispositions dare_ffu_hold_begin found.
void dare_ffu_hold_end(void);

// Opens a chunk's window: from here on the held signals are only noted.
void dare_ffu_window_open(void);

// Closes the window and delivers the signals noted in it, lowest number
// first, as an unblocked mask would: a signal that ends the run ends it
// here, one that stops it stops it here, with the device in normal mode.
void dare_ffu_window_close(void);

#endif
