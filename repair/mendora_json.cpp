// The mendora/1 document (docs/json.md).
#include <stdio.h>
#include <stdlib.h>

#include "mendora_run.h"
#include "run_report.h"

struct mendora_outcome {
    const char *id;
    int status;
};

static const char *stage_id(int stage)
{
    switch (stage) {
    case STAGE_FIRST:
        return "first-stage";
    case STAGE_POWER_OFF:
        return "power-off-notification";
    case STAGE_FINAL:
        return "final-stage";
    case STAGE_RECOVERED:
        return "recovered";
    case STAGE_REPAIR_FAILED:
        return "repair-failed";
    default:
        return "none";
    }
}

// The stage the procedure's state table expects next: the following one
// after a stage that ended OK, the same one again after any other end.
static const char *next_id(const struct mendora_run *repair)
{
    if (!repair->run.have_ext_csd)
        return "unknown";
    switch (repair->stage) {
    case STAGE_RECOVERED:
        return "nothing";
    case STAGE_REPAIR_FAILED:
        return "contact-maker";
    case STAGE_NONE:
        return "unknown";
    default:
        break;
    }
    if (repair->dry_run || repair->stage_result != STAGE_RESULT_OK)
        return stage_id(repair->stage);
    if (repair->stage == STAGE_FIRST)
        return "power-off-notification";
    if (repair->stage == STAGE_POWER_OFF)
        return "final-stage";
    return "nothing";
}

static struct mendora_outcome outcome_of(const struct mendora_run *repair)
{
    if (repair->dry_run) {
        switch (repair->preflight.verdict) {
        case PREFLIGHT_READY:
            return {"ready", PREFLIGHT_READY};
        case PREFLIGHT_NOTHING_DUE:
            return {"nothing-due", PREFLIGHT_NOTHING_DUE};
        default:
            return {"not-ready", PREFLIGHT_NOT_READY};
        }
    }
    if (repair->run.busy)
        return {"busy", 6};
    if (!repair->run.have_ext_csd)
        return {"device-unreadable", 5};
    switch (repair->stage) {
    case STAGE_RECOVERED:
        return {"nothing-due", 0};
    case STAGE_REPAIR_FAILED:
        return {"repair-failed", 3};
    case STAGE_NONE:
        return {"state-unknown", 4};
    default:
        break;
    }
    if (repair->stage_result == STAGE_RESULT_OK)
        return {"stage-done", 1};
    return {"stage-failed", 2};
}

static const char *stage_result_name(int result)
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
        if (check->result != CHECK_FAIL)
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
    write_image(w, "image", &report->images[PREFLIGHT_IMAGE_DUE]);
    dare_json_array(w, "images");
    for (int i = 0; i < PREFLIGHT_IMAGES; i++) {
        if (report->images[i].wanted)
            write_image(w, NULL, &report->images[i]);
    }
    dare_json_close(w, ']');
    dare_json_close(w, '}');
}

int dare_mendora_write_json(struct mendora_run *repair)
{
    struct run_result *run = &repair->run;
    dare_run_capture_end(run);

    struct json_writer w;
    dare_json_begin(&w, stdout);
    dare_json_header(&w, "mendora/1", "mendora", run);
    dare_json_bool(&w, "dry_run", repair->dry_run);
    dare_json_state(&w, run);
    write_stage(&w, repair);
    if (repair->dry_run)
        write_preflight(&w, &repair->preflight);
    dare_json_output_and_failures(&w, run);
    dare_json_string(&w, "next", next_id(repair));
    struct mendora_outcome outcome = outcome_of(repair);
    int status = dare_json_outcome(&w, outcome.id, outcome.status);
    dare_json_end(&w);
    free(run->output);
    return status;
}
