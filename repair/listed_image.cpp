// SPDX-License-Identifier: MIT
#include "repair/listed_image.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "repair/ffu_image_size.h"
#include "repair/image_copy.h"
#include "repair/image_manifest.h"

// Looks the name up before copying, so a missing manifest or an unlisted name costs no copy, then
// compares the sealed copy's digest with the listed one.
int dare_listed_image_copy(const char *name, int *image_copy, char *why, size_t size)
{
    char listed[MANIFEST_DIGEST_HEX + 1];
    int result = dare_manifest_lookup("", name, listed, why, size);
    if (result != MANIFEST_LISTED)
        return result;
    // Starts empty because IMAGE_COPY_UNREADABLE has no branch below: dare_manifest_compare
    // reports an empty digest as an image that cannot be read.
    char actual[MANIFEST_DIGEST_HEX + 1] = "";
    int copy = dare_image_sealed_copy(name, actual);
    if (copy == IMAGE_COPY_NO_COPY) {
        snprintf(why, size, "%s cannot be copied into memory to compare it with %s: %s", name,
                 MANIFEST_NAME, strerror(errno));
        return MANIFEST_DIFFERS;
    }
    if (copy == IMAGE_COPY_TOO_LARGE) {
        snprintf(why, size, "%s is larger than the download can send (at most %lu bytes)", name,
                 (unsigned long)FFU_IMAGE_SIZE_MAX);
        return MANIFEST_DIFFERS;
    }
    result = dare_manifest_compare(name, actual, listed, why, size);
    // Only a match hands the descriptor over; otherwise *image_copy stays untouched and an open
    // copy is closed here.
    if (result == MANIFEST_MATCHES)
        *image_copy = copy;
    else if (copy >= 0)
        close(copy);
    return result;
}
