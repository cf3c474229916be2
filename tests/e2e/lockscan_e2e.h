// SPDX-License-Identifier: MIT
// Shared pieces of lockscan's end-to-end tests: its verdict texts, the
// command trace it should leave, and health report files for odd reports.
#ifndef TESTS_E2E_LOCKSCAN_E2E_H
#define TESTS_E2E_LOCKSCAN_E2E_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace lockscan_e2e
{

// Verdict rows as they appear on stdout.
extern const char *const kFailed;  // status 2
extern const char *const kAtRisk;  // risk at status 0
extern const char *const kInterim; // repair not executed correctly
extern const char *const kNoRisk;  // no risk at status 0
extern const char *const kUnknown; // risk could not be established at status 0
std::string repaired(unsigned status);

// The log line and error line of a failed CMD56 read.
std::string failed_read(uint32_t arg, int ret = -1, uint32_t rsp0 = 0);

// The module's trace, with the data digests of reads replaced by '*': what
// lockscan sent, not what the device held.
std::vector<std::string> commands(const e2e::VirtualModule &module);

// The trace lockscan should leave: one CMD56 read per argument (the ones
// in `failing` answered by a fault with -1), then the CMD8.
std::vector<std::string> expected_commands(const std::vector<uint32_t> &reads,
                                           const std::set<uint32_t> &failing = {});

// The CMD56 arguments of a collection with `pages` pages per table.
std::vector<uint32_t> health_reads(unsigned pages);

// A health report file: the geometry page, the page-17 count, and the
// entries of tables 73 and 75 that are flagged (indexes within the table).
std::string health_file(unsigned pages, unsigned entries, unsigned page17_count,
                        const std::vector<unsigned> &flagged73 = {},
                        const std::vector<unsigned> &flagged75 = {});

// A health report whose risk cannot be established: one page collected,
// 181 entries, so the last one lies past it. (Inline: test cases built at
// start-up in other files find it initialised.)
inline const std::string kUnreadable = health_file(1, 181, 0);

// A module whose health report is `health`: a preset name, or the text of a
// health file (starting with "page").
e2e::VirtualModule module_with_health(const std::string &health);

} // namespace lockscan_e2e

#endif
