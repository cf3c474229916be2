// SPDX-License-Identifier: MIT
#include "common/program_options.h"

#include <stdio.h>
#include <string.h>

// Turns argv into a program_options record, or prints a text and ends the run. One loop takes the
// options up to the device; rules that involve two options are checked after it, so their order on
// the command line does not matter. Help, version and usage errors all return 1 and differ in
// exit_status: 0 for the first two, EXIT_USAGE for errors. The caller's program_usage supplies the
// texts and the bits that enable program-specific options.
const char *dare_project_version(void)
{
    return PROJECT_VERSION;
}

static void print_help(const struct program_usage *usage)
{
    const char *name = usage->name;
    printf("Usage: %s %s\n       %s --help | --version\n\n%s\nOptions (before the device):\n%s",
           name, usage->synopsis, name, usage->description, usage->options);
}

// What went wrong, the one synopsis line and where the help is: the whole
// help would bury the line that matters.
static int usage_error(const struct program_usage *usage, const char *what, const char *arg,
                       struct program_options *options)
{
    const char *name = usage->name;
    fprintf(stderr, "%s: %s%s\nUsage: %s %s\nTry '%s --help'.\n", name, what, arg, name,
            usage->synopsis, name);
    options->exit_status = EXIT_USAGE;
    return 1;
}

static int is_option(const char *arg, const char *long_name, const char *short_name)
{
    return strcmp(arg, long_name) == 0 || (short_name != NULL && strcmp(arg, short_name) == 0);
}

static int accepts(const struct program_usage *usage, unsigned option)
{
    return (usage->accepted & option) != 0;
}

int dare_parse_options(int argc, char **argv, const struct program_usage *usage,
                       struct program_options *options)
{
    // Zeroing also sets exit_status to 0, which the help and version returns below rely on.
    memset(options, 0, sizeof(*options));
    int i = 1;
    // A lone "-" fails the last test and ends the loop, so it is taken as the device.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        const char *arg = argv[i];
        // The argument after "--" becomes the device even when it begins with "-": "-- -x" gives
        // the device "-x".
        if (strcmp(arg, "--") == 0) {
            i++;
            break;
        }
        if (is_option(arg, "--help", "-h")) {
            print_help(usage);
            return 1;
        }
        if (is_option(arg, "--version", "-V")) {
            printf("%s %s\n", usage->name, dare_project_version());
            return 1;
        }
        if (strcmp(arg, "--json") == 0) {
            // From here on, an option the program does not accept falls through the chain and is
            // reported as unknown.
            options->json = 1;
        } else if (strcmp(arg, "--dry-run") == 0 && accepts(usage, OPTION_DRY_RUN)) {
            options->dry_run = 1;
        } else if (strcmp(arg, "--atomic") == 0 && accepts(usage, OPTION_ATOMIC)) {
            options->atomic = 1;
        } else if (strcmp(arg, "--metrics") == 0 && accepts(usage, OPTION_METRICS)) {
            options->metrics = 1;
        } else if (strcmp(arg, "--sysroot") == 0) {
            // The next argument is taken whatever it looks like, so "--sysroot --json" names a
            // directory "--json" and leaves json at 0. The stored pointer refers into argv.
            if (++i == argc)
                return usage_error(usage, "--sysroot needs a directory", "", options);
            options->sysroot = argv[i];
        } else if (strcmp(arg, "--metrics-file") == 0 && accepts(usage, OPTION_METRICS_FILE)) {
            if (++i == argc)
                return usage_error(usage, "--metrics-file needs a file", "", options);
            options->metrics_file = argv[i];
        } else {
            return usage_error(usage, "unknown option ", arg, options);
        }
    }
    if (options->json && options->metrics)
        return usage_error(usage, "--json and --metrics exclude each other", "", options);
    if (options->metrics_file != NULL && !options->json)
        return usage_error(usage, "--metrics-file belongs to --json", "", options);
    if (i == argc)
        return usage_error(usage, "no device given", "", options);
    options->device = argv[i];
    // "mendora /dev/mmcblk0 --dry-run" must never run a stage.
    for (int j = i + 1; j < argc; j++) {
        if (argv[j][0] == '-')
            return usage_error(usage, "option after the device (options go before it): ", argv[j],
                               options);
    }
    return 0;
}
