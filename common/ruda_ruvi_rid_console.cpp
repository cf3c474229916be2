// SPDX-License-Identifier: MIT
#include "common/ruda_ruvi_rid_console.h"

#include <stdio.h>

// Turns one typed line into integers through a shared cursor and, independently, prints bytes as a
// hex table. GetStrParameter points the cursor at its line, fills it and calls Uart_StrToInt once
// per value; each call leaves the cursor behind the number and one separator, where the next
// resumes. The closing NUL passes none of the scanners' tests, so values beyond the end of the
// line come out as 0.
char *uart_strPtr = NULL;

void Uart_GetString(char *buf)
{
    const int last = UART_LINE_SIZE - 1;
    int pos = 0;
    int overflowed = 0;

    for (;;) {
        int c = getchar();
        if (c == EOF || (c & 0xFF) == '\r' || (c & 0xFF) == '\n')
            break;
        c &= 0xFF;
        // Backspaces are dropped here too, so after an overflow the 511 kept characters stay as
        // they are.
        if (overflowed)
            continue;
        if (c == '\b') {
            if (pos > 0)
                pos--;
        } else if (pos < last) {
            buf[pos++] = (char)c;
        } else {
            overflowed = 1; // the rest of this line is read and dropped
        }
    }
    buf[pos] = '\0';
}

static unsigned char cursor_char(int ahead)
{
    return (unsigned char)uart_strPtr[ahead];
}

static int is_decimal_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

static int hex_digit_value(unsigned char c)
{
    if (is_decimal_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static void skip_blanks(void)
{
    while (cursor_char(0) == ' ' || cursor_char(0) == '\n')
        uart_strPtr++;
}

// One comma or LF after a number is its separator.
static void take_separator(void)
{
    if (cursor_char(0) == ',' || cursor_char(0) == '\n')
        uart_strPtr++;
}

int Uart_strGetNum(void)
{
    unsigned int value = 0;

    skip_blanks();
    while (is_decimal_digit(cursor_char(0))) {
        value = value * 10u + (unsigned int)(cursor_char(0) - '0');
        uart_strPtr++;
    }
    take_separator();
    return (int)value;
}

int Uart_StrToInt(void)
{
    unsigned int value = 0;
    int digit;

    skip_blanks();
    // Looking one character ahead stays inside the string: after a '0' there is at least the NUL.
    if (cursor_char(0) == '0' && (cursor_char(1) == 'x' || cursor_char(1) == 'X'))
        uart_strPtr += 2;
    else if (is_decimal_digit(cursor_char(0)))
        return Uart_strGetNum();

    // Only the low 32 bits survive: 0x123456789 gives 0x23456789. Without a prefix, "1f" scans as
    // decimal 1, and the next call reads the f as 15.
    while ((digit = hex_digit_value(cursor_char(0))) >= 0) {
        value = value * 16u + (unsigned int)digit;
        uart_strPtr++;
    }
    take_separator();
    return (int)value;
}

int GetStrParameter(int *values, int count)
{
    char line[UART_LINE_SIZE];

    uart_strPtr = line;
    Uart_GetString(line);
    for (int i = 0; i < count; i++)
        values[i] = Uart_StrToInt();
    return 0;
}

// A length of 0 prints the heading alone; 20 bytes make a row at 00000000 and one of four bytes at
// 00000010.
int dare_emmc_log_print(const void *data, uint32_t len)
{
    const unsigned char *bytes = (const unsigned char *)data;

    printf("\n");
    printf("  OFFSET      0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
    for (uint32_t i = 0; i < len; i++) {
        if (i % 16 == 0)
            printf("\n%08X     ", i);
        printf("%02X ", bytes[i]);
    }
    printf("\n");
    return 0;
}
