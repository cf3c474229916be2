// SPDX-License-Identifier: MIT
// A private, sealed copy of a firmware image: the bytes whose digest was
// checked are the bytes the download sends, whatever happens to the file
// afterwards (renamed over, rewritten in place, cut short, grown).
#ifndef REPAIR_IMAGE_COPY_H
#define REPAIR_IMAGE_COPY_H

// Failures of dare_image_sealed_copy.
#define IMAGE_COPY_UNREADABLE (-1) // not a regular file, or it cannot be read
#define IMAGE_COPY_NO_COPY (-2)    // no memory file could hold it (errno says why)
#define IMAGE_COPY_TOO_LARGE (-3)  // more bytes than the download can send

// Copies the regular file at path (never waiting on a FIFO or a device)
// into a memory file that nobody can change any more (written once, then
// sealed against writes, growth and shrinking), and hashes the sealed copy.
// Returns the copy's descriptor, read position at its start, with its
// SHA-256 in hex (65 bytes); or an IMAGE_COPY_* failure.
int dare_image_sealed_copy(const char *path, char *hex);

#endif
