// SPDX-License-Identifier: MIT
#include "repair/mendora.h"

int main(int argc, char **argv)
{
    return mendora_main(argc, argv);
}
