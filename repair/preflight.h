// SPDX-License-Identifier: MIT
// mendora --dry-run: everything a run needs, checked without sending the
// device anything but one EXT_CSD read.
#ifndef REPAIR_PREFLIGHT_H
#define REPAIR_PREFLIGHT_H

#include "repair/preflight_report.h"
#include "repair/repair_stage.h"

struct program_options;
struct run_result;

// The dry run: fills report, what the device showed in run (opened, busy,
// EXT_CSD), the due stage (valid with run->have_ext_csd) and image_path
// (IMAGE_PATH_SIZE bytes, set only when the due stage sends an image);
// prints the text report and returns its verdict.
enum preflight_verdict dare_preflight(const struct program_options *options, struct run_result *run,
                                      struct preflight_report *report, enum repair_stage *stage,
                                      char *image_path);

#endif
