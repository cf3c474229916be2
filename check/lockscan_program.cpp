// SPDX-License-Identifier: MIT
#include "check/lockscan_main.h"

int main(int argc, char **argv)
{
    return lockscan_main(argc, argv);
}
