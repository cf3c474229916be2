// SPDX-License-Identifier: MIT
// The image directory's SHA256SUMS, read line by line as `sha256sum -c`
// reads it: when it is there, an image is sent only when it is listed and
// its content matches.
#ifndef REPAIR_IMAGE_MANIFEST_H
#define REPAIR_IMAGE_MANIFEST_H

#include <stddef.h>

#define MANIFEST_NAME "SHA256SUMS"
#define MANIFEST_DIGEST_HEX 64

// Results of dare_manifest_lookup and dare_manifest_check.
#define MANIFEST_ABSENT 0     // no SHA256SUMS in the directory: nothing to check
#define MANIFEST_MATCHES 1    // listed, and the content matches
#define MANIFEST_UNREADABLE 2 // SHA256SUMS is there but cannot be read
#define MANIFEST_UNLISTED 3   // the image is not listed
#define MANIFEST_DIFFERS 4    // listed with another digest, or unreadable itself
#define MANIFEST_MALFORMED 5  // no well-formed line lists it, and some line is not well-formed
#define MANIFEST_CONFLICT 6   // listed twice with different digests
#define MANIFEST_LISTED 7     // dare_manifest_lookup only: listed, content not compared yet

// What one line of a checksum file holds.
enum manifest_line_kind {
    MANIFEST_LINE_SKIP,      // empty, or a comment ('#' first)
    MANIFEST_LINE_ENTRY,     // a digest and a file name
    MANIFEST_LINE_MALFORMED, // what sha256sum -c calls improperly formatted
};

// One line of a checksum file, as `sha256sum -c` reads it: "DIGEST  NAME",
// "DIGEST *NAME", "DIGEST NAME" (a single blank or TAB, as long as no
// earlier line used the two-character form), "SHA256 (NAME) = DIGEST", each
// after optional blanks, a leading backslash meaning the name holds \\, \n
// or \r escapes; the line end may be CRLF. *single_blank carries the form
// the earlier lines used from one call to the next (-1 before the first
// line). An entry leaves the digest in lower case in hex (65 bytes) and
// points *name into line (which it changes); a malformed line points
// *problem at a short description.
enum manifest_line_kind dare_manifest_parse_line(char *line, int *single_blank, char *hex,
                                                 const char **name, const char **problem);

// Looks the image file name up in dir/SHA256SUMS (dir "" for the working
// directory): MANIFEST_LISTED with the listed digest in hex (65 bytes), or
// MANIFEST_ABSENT, or another result with why (size bytes) saying what is
// wrong in one line without a line end.
int dare_manifest_lookup(const char *dir, const char *name, char *hex, char *why, size_t size);

// Compares the image's actual digest (64 hex digits, or "" when the image
// could not be read) with the listed one: MANIFEST_MATCHES, or
// MANIFEST_DIFFERS with why set.
int dare_manifest_compare(const char *name, const char *actual, const char *listed, char *why,
                          size_t size);

// Checks the image file name in directory dir against dir/SHA256SUMS. The
// image's digest is actual when known (64 hex digits), else the file is
// read for it. On any result but MANIFEST_ABSENT and MANIFEST_MATCHES, why
// (size bytes) says what is wrong in one line without a line end.
int dare_manifest_check(const char *dir, const char *name, const char *actual, char *why,
                        size_t size);

#endif
