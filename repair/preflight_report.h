// SPDX-License-Identifier: MIT
// What mendora --dry-run found out: the result of every check and what it
// learnt about the images the remaining stages send, and its verdict.
#ifndef REPAIR_PREFLIGHT_REPORT_H
#define REPAIR_PREFLIGHT_REPORT_H

#include "repair/preflight_check.h"
#include "repair/repair_stage.h"

// What the dry run finds out about one image file the remaining stages send.
struct preflight_image {
    int wanted; // a remaining stage sends this image
    char path[IMAGE_PATH_SIZE];
    int exists;
    int regular_file;
    int readable;
    char error[160]; // "" when the image can be sent
    long long size;  // -1 when unknown
    char sha256[65]; // "" when unknown
};

// The images the remaining stages need: the due stage's own first (the
// interim image at the first stage, the final one at the last), then the
// final image where a later stage sends it.
enum image_slot { IMAGE_SLOT_DUE, IMAGE_SLOT_LATER, IMAGE_SLOT_COUNT };

// The dry run's verdict, also its exit status.
enum preflight_verdict {
    PREFLIGHT_READY = 0,       // a run would perform the due stage
    PREFLIGHT_NOT_READY = 1,   // something a run needs is missing
    PREFLIGHT_NOTHING_DUE = 2, // the eMMC is recovered: no run is needed
};

struct preflight_report {
    struct preflight_check checks[CHECK_COUNT];
    struct preflight_image images[IMAGE_SLOT_COUNT];
    int ready;
    enum preflight_verdict verdict;
};

#endif
