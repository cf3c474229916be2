// SPDX-License-Identifier: MIT
#include "common/run_report.h"

#include <stdio.h>
#include <string.h>

#include "common/card_identity.h"
#include "common/program_options.h"
#include "common/repair_state.h"

// Writes the shared parts of the JSON document through the caller's writer, so the order of calls
// is the order of keys. The header looks up the card's identity, the state comes from the EXT_CSD
// copy, and both line arrays are cut from the same captured text. Missing data is written as null
// instead of being left out, so a reader finds the same keys either way. Each object or array
// opened here is closed in the same function.
void dare_emmc_firmware_hex(const unsigned char *ext_csd, char *hex)
{
    // Each snprintf writes two digits and a NUL that the next pair overwrites; the last NUL ends
    // the string. Bytes 0x01 0xAB become "01ab".
    for (int i = 0; i < EXT_CSD_FIRMWARE_VERSION_LEN; i++)
        snprintf(hex + 2 * i, 3, "%02x", ext_csd[EXT_CSD_FIRMWARE_VERSION + i]);
}

// "identity": the card's sysfs attributes, or null where there are none.
static void write_identity(struct json_writer *w, const struct run_result *result)
{
    struct card_identity id;
    if (dare_card_identity_read(result->sysroot, result->device, &id) != 0) {
        dare_json_null(w, "identity");
        return;
    }
    dare_json_object(w, "identity");
    for (int i = 0; i < CARD_IDENTITY_FIELDS; i++)
        dare_json_string_or_null(w, dare_card_identity_field(i), id.have[i] ? id.value[i] : NULL);
    dare_json_close(w, '}');
}

void dare_json_header(struct json_writer *w, const char *schema, const char *program,
                      const struct run_result *result)
{
    dare_json_string(w, "schema", schema);
    dare_json_string(w, "program", program);
    dare_json_string(w, "version", dare_project_version());
    dare_json_string(w, "device", result->device);
    write_identity(w, result);
}

void dare_json_state(struct json_writer *w, const struct run_result *result)
{
    // Without a register the callee gets NULL and writes null before it looks at the state.
    dare_json_ext_csd_state(w, "state", result->have_ext_csd ? result->ext_csd : NULL,
                            &result->state);
}

void dare_json_ext_csd_state(struct json_writer *w, const char *key, const unsigned char *ext_csd,
                             const struct emmc_repair_state *state)
{
    if (ext_csd == NULL) {
        dare_json_null(w, key);
        return;
    }
    char hex[2 * EXT_CSD_FIRMWARE_VERSION_LEN + 1];
    dare_emmc_firmware_hex(ext_csd, hex);
    dare_json_object(w, key);
    dare_json_int(w, "status_byte", state->status_byte);
    dare_json_string(w, "revision", dare_emmc_revision_id(state->revision));
    dare_json_string(w, "firmware_version", hex);
    dare_json_string(w, "capacity_class", state->capacity_class);
    dare_json_close(w, '}');
}

void dare_json_lines(struct json_writer *w, const char *key, const char *text, size_t from,
                     size_t len)
{
    dare_json_array(w, key);
    size_t start = from;
    // The text has no terminating NUL, so len bounds the search. "a\n\nb" gives "a", "" and "b",
    // while "a\n" gives only "a", because start then equals len. A NULL text with length 0 skips
    // the loop and leaves an empty array.
    while (start < len) {
        const char *end = (const char *)memchr(text + start, '\n', len - start);
        size_t stop = end != NULL ? (size_t)(end - text) : len;
        dare_json_string_n(w, NULL, text + start, stop - start);
        start = stop + 1;
    }
    dare_json_close(w, ']');
}

// "errno", "errno_name" and "error": the cause the driver gave, or three
// nulls when it gave none.
static void write_error_number(struct json_writer *w, int error_number)
{
    if (error_number == 0) {
        dare_json_null(w, "errno");
        dare_json_null(w, "errno_name");
        dare_json_null(w, "error");
        return;
    }
    dare_json_int(w, "errno", error_number);
    // strerrorname_np returns NULL for a number it does not know, hence the variant that accepts
    // null; strerror has a text for such numbers too.
    dare_json_string_or_null(w, "errno_name", strerrorname_np(error_number));
    dare_json_string(w, "error", strerror(error_number));
}

void dare_json_output_and_failures(struct json_writer *w, const struct run_result *result)
{
    dare_json_lines(w, "output", result->output, 0, result->output_len);
    dare_json_array(w, "failures");
    for (int i = 0; i < result->failures.count; i++) {
        const struct mmc_failure *failure = &result->failures.entries[i];
        dare_json_object(w, NULL);
        dare_json_int(w, "opcode", failure->opcode);
        dare_json_int(w, "arg", failure->arg);
        dare_json_int(w, "ioctl_result", failure->ioctl_result);
        write_error_number(w, failure->error_number);
        dare_json_string_or_null(w, "log_line",
                                 failure->log_line[0] != '\0' ? failure->log_line : NULL);
        dare_json_close(w, '}');
    }
    dare_json_close(w, ']');
}

void dare_json_decision_lines(struct json_writer *w, const char *key,
                              const struct run_result *result)
{
    // The offset was taken during the capture, while the text may be shorter or absent if reading
    // it back fell short. An offset of 500 with length 0 is cut to 0 and gives an empty array; a
    // -1 from a failed lseek turns into a huge size_t and is cut the same way.
    size_t from = (size_t)result->decision_offset;
    if (from > result->output_len)
        from = result->output_len;
    dare_json_lines(w, key, result->output, from, result->output_len);
}
