// SPDX-License-Identifier: MIT
// The parts of the JSON document that both programs share: the header, the
// device state, the captured output lines and the failed commands.
#ifndef COMMON_RUN_REPORT_H
#define COMMON_RUN_REPORT_H

#include <stddef.h>

#include "common/json_writer.h"
#include "common/run_result.h"

// FIRMWARE_VERSION as 16 lower-case hex digits into hex (17 bytes).
void dare_emmc_firmware_hex(const unsigned char *ext_csd, char *hex);

// "schema", "program", "version", "device", "identity".
void dare_json_header(struct json_writer *w, const char *schema, const char *program,
                      const struct run_result *result);

// "state": the EXT_CSD summary, or null when it was not read.
void dare_json_state(struct json_writer *w, const struct run_result *result);

// The same summary of ext_csd, classified as state, under key; null when
// ext_csd is NULL.
void dare_json_ext_csd_state(struct json_writer *w, const char *key, const unsigned char *ext_csd,
                             const struct emmc_repair_state *state);

// An array of the lines in text[from..len): split at each line end, a last
// piece without one is a line of its own.
void dare_json_lines(struct json_writer *w, const char *key, const char *text, size_t from,
                     size_t len);

// "output" (every captured line) and "failures".
void dare_json_output_and_failures(struct json_writer *w, const struct run_result *result);

// The lines from the decision on, under key.
void dare_json_decision_lines(struct json_writer *w, const char *key,
                              const struct run_result *result);

#endif
