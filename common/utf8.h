// SPDX-License-Identifier: MIT
// Where the text the programs write may carry any byte (device paths), the
// bytes that form UTF-8 pass through and only the others are encoded.
#ifndef COMMON_UTF8_H
#define COMMON_UTF8_H

#include <stddef.h>

// Length of the well-formed UTF-8 sequence at s, of which left bytes are
// available (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when there is none.
size_t dare_utf8_sequence(const unsigned char *s, size_t left);

#endif
