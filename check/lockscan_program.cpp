// SPDX-License-Identifier: MIT
#include "check/lockscan.h"

// Passes the command line on and returns lockscan_main's result as exit status.
int main(int argc, char **argv)
{
    return lockscan_main(argc, argv);
}
