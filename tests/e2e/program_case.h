// SPDX-License-Identifier: MIT
// A case that runs one of the two programs as `PROGRAM BEFORE... DEVICE
// AFTER`, named by that command line.
#ifndef TESTS_E2E_PROGRAM_CASE_H
#define TESTS_E2E_PROGRAM_CASE_H

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

struct ProgramCase {
    bool mendora; // else lockscan
    std::vector<std::string> before;
    std::string after; // "" for nothing after the device

    std::string program() const
    {
        return mendora ? e2e::mendora() : e2e::lockscan();
    }
    std::string name() const
    {
        return mendora ? "mendora" : "lockscan";
    }
    // The arguments with device in its place.
    std::vector<std::string> args(const std::string &device) const
    {
        std::vector<std::string> all = before;
        all.push_back(device);
        if (!after.empty())
            all.push_back(after);
        return all;
    }
};

inline void PrintTo(const ProgramCase &c, std::ostream *os)
{
    *os << c.name();
    for (const std::string &arg : c.before)
        *os << ' ' << arg;
    *os << " DEVICE " << c.after;
}

#endif
