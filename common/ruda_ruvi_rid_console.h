// SPDX-License-Identifier: MIT
// The console utilities of the command layer: a number reader for lines
// typed on standard input and a hex dump. Nothing in the two programs calls
// them, so they are a library of their own that the tests and fuzzers link.
#ifndef COMMON_RUDA_RUVI_RID_CONSOLE_H
#define COMMON_RUDA_RUVI_RID_CONSOLE_H

#include <stdint.h>

// Capacity of the buffer that Uart_GetString fills: at most
// UART_LINE_SIZE - 1 characters and the terminating NUL.
#define UART_LINE_SIZE 512

// Cursor shared by the two scanners; GetStrParameter points it at its line.
extern char *uart_strPtr;

// Reads one line from standard input into buf (UART_LINE_SIZE bytes). CR, LF
// or end of input ends the line; backspace steps back; characters past the
// buffer's capacity are dropped up to the line end. Echoes nothing.
void Uart_GetString(char *buf);

// Next decimal number at uart_strPtr (unsigned 32-bit arithmetic, wrapping).
int Uart_strGetNum(void);

// Next number at uart_strPtr: decimal, or hexadecimal with a 0x prefix or a
// leading letter a-f.
int Uart_StrToInt(void);

// Reads one console line and scans count numbers from it into values.
// Always returns 0.
int GetStrParameter(int *values, int count);

// Prints len bytes as a table of offsets and bytes, 16 to a row.
// Always returns 0.
int dare_emmc_log_print(const void *data, uint32_t len);

#endif
