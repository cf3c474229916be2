// SPDX-License-Identifier: MIT
#include "common/close_stdout.h"
#include "repair/mendora.h"

int main(int argc, char **argv)
{
    // A reader of the output that goes away (mendora ... | head -1) must not
    // end the run between two commands of a step.
    dare_ignore_sigpipe();
    return mendora_main(argc, argv);
}
