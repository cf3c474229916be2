// SPDX-License-Identifier: MIT
// Keeps the signals that end or stop a run by default (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU) from acting while the device
// is in FFU mode: there the host's own block I/O would reach the firmware
// buffer, and a stopped run would leave the device there for as long as it
// stays stopped.
//
// The hold costs no system call per chunk: the download installs one
// handler for the seven signals when it starts and restores what was there
// when it ends. While a chunk's window is open the handler only notes the
// signal; when the window closes, a noted signal is raised again under the
// disposition the program had before the download (its own handler, or the
// default action). Outside a window the handler does that at once.
#ifndef REPAIR_FFU_SIGNAL_HOLD_H
#define REPAIR_FFU_SIGNAL_HOLD_H

// Installs the handler for the seven signals, keeping the dispositions in
// place; a signal the program ignores stays ignored.
void dare_ffu_hold_begin(void);

// Puts back the dispositions dare_ffu_hold_begin found.
void dare_ffu_hold_end(void);

// Opens a chunk's window: from here on the seven signals are only noted.
void dare_ffu_window_open(void);

// Closes the window and delivers the signals noted in it, lowest number
// first, as an unblocked mask would: a signal that ends the run ends it
// here, one that stops it stops it here, with the device in normal mode.
void dare_ffu_window_close(void);

#endif
