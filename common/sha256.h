// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4) of a file, for the dry run's image report. Small on
// purpose: the static armhf programs take no crypto library for one digest.
#ifndef COMMON_SHA256_H
#define COMMON_SHA256_H

#include <stddef.h>
#include <stdint.h>

struct sha256_state {
    uint32_t h[8];
    uint64_t length; // bytes so far
    unsigned char block[64];
    size_t used; // bytes waiting in block
};

void dare_sha256_init(struct sha256_state *s);
void dare_sha256_update(struct sha256_state *s, const void *data, size_t len);
// The digest as 64 lower-case hex digits and a NUL into hex (65 bytes).
void dare_sha256_final_hex(struct sha256_state *s, char *hex);

// Digest of everything fd reads until its end, into hex (65 bytes).
// Returns 0, or -1 with errno set when a read failed.
int dare_sha256_fd_hex(int fd, char *hex);

#endif
