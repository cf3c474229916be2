#include "program_options.h"

#include <stdio.h>
#include <string.h>

const char *dare_project_version(void)
{
    return PROJECT_VERSION;
}

static void print_usage(FILE *out, const char *name, const struct program_usage *usage)
{
    fprintf(out,
            "Usage: %s %s\n       %s --help | --version\n\n%s\nOptions (before the device):\n%s",
            name, usage->synopsis, name, usage->description, usage->options);
}

static int usage_error(const char *name, const struct program_usage *usage, const char *what,
                       const char *arg, struct program_options *options)
{
    fprintf(stderr, "%s: %s%s\n", name, what, arg);
    print_usage(stderr, name, usage);
    options->exit_status = EXIT_USAGE;
    return 1;
}

static int accepts(const struct program_usage *usage, unsigned option)
{
    return (usage->accepted & option) != 0;
}

int dare_parse_options(int argc, char **argv, const struct program_usage *usage,
                       struct program_options *options)
{
    memset(options, 0, sizeof(*options));
    const char *name = argv[0];
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(arg, "--help") == 0) {
            print_usage(stdout, name, usage);
            return 1;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("%s %s\n", name, dare_project_version());
            return 1;
        }
        if (strcmp(arg, "--json") == 0) {
            options->json = 1;
        } else if (strcmp(arg, "--dry-run") == 0 && accepts(usage, OPTION_DRY_RUN)) {
            options->dry_run = 1;
        } else if (strcmp(arg, "--metrics") == 0 && accepts(usage, OPTION_METRICS)) {
            options->metrics = 1;
        } else if (strcmp(arg, "--sysroot") == 0) {
            if (++i == argc)
                return usage_error(name, usage, "--sysroot needs a directory", "", options);
            options->sysroot = argv[i];
        } else {
            return usage_error(name, usage, "unknown option ", arg, options);
        }
    }
    if (options->json && options->metrics)
        return usage_error(name, usage, "--json and --metrics exclude each other", "", options);
    if (i == argc)
        return usage_error(name, usage, "no device given", "", options);
    options->device = argv[i];
    return 0;
}
