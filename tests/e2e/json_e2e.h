// SPDX-License-Identifier: MIT
// Support for the --json tests: the document parsed by a real JSON parser
// and validated against the schemas in docs/json-schema by a JSON Schema
// validator, and text split into lines the way the document splits it.
#ifndef TESTS_E2E_JSON_E2E_H
#define TESTS_E2E_JSON_E2E_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace json_e2e
{

using nlohmann::json;

// r.out parsed as one JSON document; the test fails unless it is valid
// under docs/json-schema/<schema>.json ("lockscan-1" or "mendora-1") and
// its exit_status is the program's exit status.
json document(const e2e::RunResult &r, const std::string &schema);

// Runs a built program without the virtual eMMC, behind the emulator in a
// cross build.
e2e::RunResult run_program(const std::vector<std::string> &argv);

// Text split at each line end; a last piece without one is a line too.
std::vector<std::string> lines_of(const std::string &text);

// A JSON array of strings as a vector.
std::vector<std::string> strings(const json &array);

} // namespace json_e2e

#endif
