// SPDX-License-Identifier: MIT
// A case that is a virtual module made with OPTIONS (emmcsim's create or set
// options) and what is expected of it, named by those options.
#pragma once

#include <string>
#include <vector>

#include "tests/support/case_name.h"

template <class Expected> struct ModuleCase {
    std::vector<std::string> options;
    Expected expected;

    std::string name() const
    {
        return case_name(options);
    }
};
