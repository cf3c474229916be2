// SPDX-License-Identifier: MIT
#include <csignal>

#include "repair/mendora.h"

int main(int argc, char **argv)
{
    // A reader that goes away (mendora --help | true) must not turn the
    // usage and version texts into a death by SIGPIPE; the run itself sets
    // the same disposition again when it begins, for callers other than
    // this main.
    signal(SIGPIPE, SIG_IGN);
    return mendora_main(argc, argv);
}
