// SPDX-License-Identifier: MIT
// The options both programs take before the device argument, and their
// usage and version texts.
#ifndef COMMON_PROGRAM_OPTIONS_H
#define COMMON_PROGRAM_OPTIONS_H

// Options a program accepts beyond --help, --version and --json.
// (--sysroot DIR is taken by both programs.)
#define OPTION_DRY_RUN 0x01 // mendora
#define OPTION_METRICS 0x04 // lockscan

// lockscan, with --json: the metrics of the same check into a file.
#define OPTION_METRICS_FILE 0x10

// mendora: each download chunk's commands in one MMC_IOC_MULTI_CMD call.
#define OPTION_ATOMIC 0x20

// Exit status of a usage error (sysexits' EX_USAGE), of a JSON run that
// could not record its output (EX_SOFTWARE; no document is written then),
// of a file the run was asked to write that could not be written
// (EX_CANTCREAT), and of a JSON, metrics or dry run whose standard output
// could not be written in full (EX_IOERR).
#define EXIT_USAGE 64
#define EXIT_NO_RECORD 70
#define EXIT_CANT_CREATE 73
#define EXIT_OUTPUT_FAILED 74

struct program_usage {
    const char *name;        // the program's name, whatever path started it
    const char *synopsis;    // after "Usage: NAME "
    const char *description; // one paragraph, ends in "\n"
    const char *options;     // one line per option, ends in "\n"
    unsigned accepted;       // OPTION_* bits
};

struct program_options {
    const char *device;
    // The directory the system files are read under, as lsblk --sysroot
    // does: DIR/proc/self/mountinfo, DIR/proc/swaps, DIR/sys. NULL: "/".
    const char *sysroot;
    int json;
    int dry_run;
    int atomic;
    int metrics;
    const char *metrics_file;
    int exit_status; // when dare_parse_options returns non-zero
};

// Parses the options before the device argument. Returns 0 when the program
// is to run on options->device; otherwise it has printed the help, version
// or usage error and the program ends with options->exit_status. Arguments
// after the device are ignored, except that one beginning with "-" (an
// option put after the device) is a usage error: nothing may run then. The
// caller handles a run without any argument (text mode's own usage line)
// first.
int dare_parse_options(int argc, char **argv, const struct program_usage *usage,
                       struct program_options *options);

// The project version, as --version prints it.
const char *dare_project_version(void);

#endif
