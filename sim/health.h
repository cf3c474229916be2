// SPDX-License-Identifier: MIT
// The vendor health report a virtual device hands out through CMD56 reads:
// the two presets, a text format for odd reports, and a summary for `show`.
#ifndef SIM_HEALTH_H
#define SIM_HEALTH_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emmcsim
{

using HealthPage = std::pair<uint32_t, std::vector<uint8_t>>; // CMD56 argument, 512 bytes
using HealthReport = std::vector<HealthPage>;

enum class HealthPreset : uint8_t { Custom = 0, AtRisk = 1, NoRisk = 2 };

// at-risk: page 17 count 10, 8 flagged entries in table 73 and 11 in
// table 75 (differences 2 + 3 = 5). no-risk: 10, 10 and 10.
HealthReport health_preset(HealthPreset preset);

// Parses the text format (see docs/emmcsim.md): "page ARG" starts a zeroed
// page; "OFFSET: BB BB ..." sets bytes, both in hex. Throws
// std::runtime_error naming the line on bad input.
HealthReport parse_health_text(const std::string &text);

// "page count N, entry count M, page17 count C, flagged 73: F, flagged 75: G"
std::string health_summary(const HealthReport &report);

// The same counts as the risk check derives them: true when at risk.
bool health_at_risk(const HealthReport &report);

} // namespace emmcsim

#endif
