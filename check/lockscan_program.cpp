// SPDX-License-Identifier: MIT
#include "lockscan_main.h"

int main(int argc, char **argv)
{
    return lockscan_main(argc, argv);
}
