// SPDX-License-Identifier: MIT
// The mendora/1 document (docs/json.md).
#include <stdio.h>
#include <stdlib.h>

#include "common/repair_state.h"
#include "common/run_report.h"
#include "repair/mendora_json.h"
#include "repair/mendora_outcome.h"
#include "repair/mendora_run.h"
#include "repair/mendora_state_after.h"

static const char *stage_id(enum repair_stage stage)
{
    switch (stage) {
    case STAGE_FIRST:
    case STAGE_POWER_OFF:
    case STAGE_FINAL:
        return dare_repair_stage_id(stage - STAGE_FIRST);
    case STAGE_RECOVERED:
        return "recovered";
    case STAGE_REPAIR_FAILED:
        return "repair-failed";
    default:
        return "none";
    }
}

// What the procedure's state table says the next run does in state.
static const char *next_in_state(enum repair_state state)
{
    enum repair_stage stage = dare_repair_due_stage(state);
    switch (stage) {
    case STAGE_RECOVERED:
        return "nothing";
    case STAGE_REPAIR_FAILED:
        return "contact-maker";
    case STAGE_NONE:
        return "unknown";
    default:
        return stage_id(stage);
    }
}

// What the next run, or the operator, does: decided by the state the device
// showed after the stage when it was read again. A stage that printed OK on
// a device that did not move is the maker's case, except after the final
// stage, whose firmware may take effect only at the power cycle that ends
// the procedure. Without that read the state at the start decides, as long
// as nothing of the stage was sent (a dry run, a report-only row, a run
// interrupted before its first step) or its step failed; a stage that
// printed OK, or was interrupted once it had begun, gives "unknown".
static const char *next_id(const struct mendora_run *repair)
{
    if (!repair->run.have_ext_csd)
        return "unknown";
    if (repair->have_state_after) {
        if (dare_mendora_device_unmoved(repair))
            return repair->stage == STAGE_FINAL ? "power-cycle" : "contact-maker";
        return next_in_state(repair->state_after.state);
    }
    if (repair->stage_began && repair->run.outcome == OUTCOME_INTERRUPTED)
        return "unknown"; // the device may have moved since it was read
    if (repair->stage_result == STAGE_RESULT_OK)
        return "unknown"; // the device was not read again: no guess
    return next_in_state(repair->run.state.state);
}

static const char *stage_result_name(enum stage_result result)
{
    switch (result) {
    case STAGE_RESULT_OK:
        return "ok";
    case STAGE_RESULT_FAIL:
        return "fail";
    case STAGE_RESULT_NO_CWD:
        return "no-working-directory";
    default:
        return NULL;
    }
}

static void write_stage(struct json_writer *w, const struct mendora_run *repair)
{
    if (!repair->run.have_ext_csd) {
        dare_json_null(w, "stage");
        return;
    }
    dare_json_object(w, "stage");
    dare_json_string(w, "id", stage_id(repair->stage));
    dare_json_array(w, "steps");
    for (int i = 0; i < repair->steps; i++) {
        dare_json_object(w, NULL);
        dare_json_int(w, "step", repair->step_number[i]);
        dare_json_string(w, "result", repair->step_ok[i] ? "ok" : "fail");
        dare_json_close(w, '}');
    }
    dare_json_close(w, ']');
    dare_json_string_or_null(w, "image", repair->image_path[0] ? repair->image_path : NULL);
    dare_json_string_or_null(w, "result", stage_result_name(repair->stage_result));
    dare_json_decision_lines(w, "lines", &repair->run);
    dare_json_close(w, '}');
}

static void write_image(struct json_writer *w, const char *key, const struct preflight_image *image)
{
    if (!image->wanted) {
        dare_json_null(w, key);
        return;
    }
    dare_json_object(w, key);
    dare_json_string(w, "path", image->path);
    dare_json_bool(w, "exists", image->exists);
    dare_json_bool(w, "regular_file", image->regular_file);
    dare_json_bool(w, "readable", image->readable);
    dare_json_string_or_null(w, "error", image->error[0] ? image->error : NULL);
    if (image->size >= 0)
        dare_json_int(w, "size", image->size);
    else
        dare_json_null(w, "size");
    dare_json_string_or_null(w, "sha256", image->sha256[0] ? image->sha256 : NULL);
    dare_json_close(w, '}');
}

static void write_preflight(struct json_writer *w, const struct preflight_report *report)
{
    dare_json_object(w, "preflight");
    dare_json_bool(w, "ready", report->ready);
    dare_json_array(w, "reasons");
    for (int i = 0; i < CHECK_COUNT; i++) {
        const struct preflight_check *check = &report->checks[i];
        if (check->result != CHECK_RESULT_FAIL)
            continue;
        char reason[CHECK_DETAIL_SIZE + 32];
        snprintf(reason, sizeof(reason), "%s: %s", dare_preflight_check_id(i), check->detail);
        dare_json_string(w, NULL, reason);
    }
    dare_json_close(w, ']');
    dare_json_array(w, "checks");
    for (int i = 0; i < CHECK_COUNT; i++) {
        dare_json_object(w, NULL);
        dare_json_string(w, "id", dare_preflight_check_id(i));
        dare_json_string(w, "result", dare_preflight_result_name(report->checks[i].result));
        dare_json_string(w, "detail", report->checks[i].detail);
        dare_json_close(w, '}');
    }
    dare_json_close(w, ']');
    write_image(w, "image", &report->images[IMAGE_SLOT_DUE]);
    dare_json_array(w, "images");
    for (int i = 0; i < IMAGE_SLOT_COUNT; i++) {
        if (report->images[i].wanted)
            write_image(w, NULL, &report->images[i]);
    }
    dare_json_close(w, ']');
    dare_json_close(w, '}');
}

// The keys of mendora/1 before "output".
static void write_body(struct json_writer *w, const void *record)
{
    const struct mendora_run *repair = (const struct mendora_run *)record;
    dare_json_bool(w, "dry_run", repair->dry_run);
    dare_json_bool(w, "atomic", repair->atomic);
    dare_json_state(w, &repair->run);
    dare_json_ext_csd_state(w, "state_after",
                            repair->have_state_after ? repair->ext_csd_after : NULL,
                            &repair->state_after);
    write_stage(w, repair);
    if (repair->dry_run)
        write_preflight(w, &repair->preflight);
}

static void write_tail(struct json_writer *w, const void *record)
{
    dare_json_string(w, "next", next_id((const struct mendora_run *)record));
}

static enum run_outcome outcome(const void *record)
{
    return dare_mendora_outcome((const struct mendora_run *)record);
}

const struct run_program mendora_program = {
    "mendora", "mendora/1", 1, outcome, write_body, write_tail, NULL,
};
