// SPDX-License-Identifier: MIT
#include "sim/health.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace emmcsim
{
namespace
{

// Builds, parses and evaluates vendor health reports, held as a list of pairs of CMD56 argument
// and 512-byte page. health_preset and parse_health_text produce such a list; count() then looks
// pages up by argument, reading the geometry page first because its page and entry counts bound
// the walk through tables 73 and 75. health_summary and health_at_risk both start from count(), so
// the text shown and the verdict rest on the same numbers.
constexpr uint32_t kGeometry = 67, kPage17 = 17, kPage33 = 33;
constexpr uint32_t kTable69 = 69, kTable73 = 73, kTable75 = 75;
constexpr uint16_t kFlag = 0x2000;
constexpr unsigned kTable73First = 152; // table 73 entries start here

void put16(std::vector<uint8_t> &page, size_t at, uint16_t v)
{
    page[at] = static_cast<uint8_t>(v);
    page[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const std::vector<uint8_t> &bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Returns the first page with this argument, so a later duplicate has no effect, and null when the
// report has none. The pointer is good only while the report is left unchanged.
const std::vector<uint8_t> *find(const HealthReport &r, uint32_t arg)
{
    for (auto &p : r)
        if (p.first == arg)
            return &p.second;
    return nullptr;
}

struct Counts {
    unsigned pages = 0, entries = 0, page17 = 0, flagged73 = 0, flagged75 = 0;
};

// Flagged entries of one table over its first `pages` pages, as the check
// counts them.
unsigned count_flagged(const HealthReport &r, uint32_t selector, unsigned pages, unsigned entries,
                       unsigned first)
{
    std::vector<uint8_t> table;
    for (unsigned i = 0; i < pages && i < 16; ++i) {
        // Later pages of a table add 256 to the argument: page 1 of table 73 is 73 + 256 = 329. An
        // absent page counts as 512 zero bytes, which keeps the entries after it at their right
        // offsets.
        const auto *p = find(r, selector + 256 * i);
        std::vector<uint8_t> page = p ? *p : std::vector<uint8_t>(512, 0);
        table.insert(table.end(), page.begin(), page.end());
    }
    unsigned flagged = 0;
    // The bound is on the entry's second byte, so an entry count larger than the pages hold stops
    // at their end: one page of table 73 has room for (512 - 152) / 2 = 180 entries.
    for (unsigned i = 0; i < entries && first + 2 * i + 1 < table.size(); ++i)
        flagged += (get16(table, first + 2 * i) & kFlag) != 0;
    return flagged;
}

Counts count(const HealthReport &r)
{
    Counts c;
    // Without a geometry page both counts stay 0, no entry is visited and the flagged counts are 0
    // too.
    if (const auto *g = find(r, kGeometry)) {
        c.pages = (*g)[0];
        c.entries = get16(*g, 2);
    }
    if (const auto *p = find(r, kPage17))
        c.page17 = get16(*p, 4);
    c.flagged73 = count_flagged(r, kTable73, c.pages, c.entries, kTable73First);
    c.flagged75 = count_flagged(r, kTable75, c.pages, c.entries, 0);
    return c;
}

unsigned diff(unsigned a, unsigned b)
{
    return a > b ? a - b : b - a;
}

} // namespace

HealthReport health_preset(HealthPreset preset)
{
    const unsigned entries = 16;
    const unsigned page17 = 10;
    const unsigned flagged73 = preset == HealthPreset::AtRisk ? 8 : 10;
    const unsigned flagged75 = preset == HealthPreset::AtRisk ? 11 : 10;

    std::vector<uint8_t> geometry(512, 0), p17(512, 0), p33(512, 0);
    geometry[0] = 1;    // one page per table
    geometry[1] = 0xA5; // not part of the geometry; must be ignored
    put16(geometry, 2, entries);
    for (unsigned i = 0; i < 12; ++i)
        put16(p17, 2 * i, static_cast<uint16_t>(0x1100 + i));
    // Replaces filler entry 2 (0x1102) at byte 4, where count() looks for the page 17 count.
    put16(p17, 4, page17);
    for (unsigned i = 0; i < 7; ++i)
        put16(p33, 2 * i, static_cast<uint16_t>(0x3300 + i));

    // Unflagged entries carry the other flag bit (14) so that only bit 13
    // can count; the bytes outside the entries carry flagged noise.
    std::vector<uint8_t> t69(512, 0), t73(512, 0), t75(512, 0);
    for (unsigned i = 0; i < 256; ++i)
        put16(t69, 2 * i, kFlag);
    for (unsigned i = 0; i < kTable73First / 2; ++i)
        put16(t73, 2 * i, kFlag);
    for (unsigned i = 0; i < entries; ++i) {
        put16(t73, kTable73First + 2 * i, i < flagged73 ? kFlag | i : 0x4000 | i);
        put16(t75, 2 * i, i < flagged75 ? kFlag | 0x1000 | i : 0x4000 | i);
    }
    for (unsigned i = entries; i < 256; ++i)
        put16(t75, 2 * i, kFlag); // past the entry count

    return {{kPage17, p17},  {kPage33, p33},  {kGeometry, geometry},
            {kTable69, t69}, {kTable73, t73}, {kTable75, t75}};
}

HealthReport parse_health_text(const std::string &text)
{
    HealthReport report;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &why) {
        throw std::runtime_error("health file line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++number;
        // Cut before splitting, so a line holding only a comment is skipped as blank yet still
        // counted in the line number.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        if (first == "page") {
            std::string arg;
            if (!(words >> arg))
                fail("\"page\" needs a CMD56 argument");
            char *end = nullptr;
            unsigned long value = std::strtoul(arg.c_str(), &end, 0);
            if (*end != '\0' || value > 0xFFFFFFFFul)
                fail("bad CMD56 argument \"" + arg + "\"");
            report.emplace_back(static_cast<uint32_t>(value), std::vector<uint8_t>(512, 0));
            continue;
        }
        if (first.back() != ':')
            fail("expected \"page ARG\" or \"OFFSET: BYTES\"");
        if (report.empty())
            fail("bytes before the first \"page\" line");
        char *end = nullptr;
        unsigned long offset = std::strtoul(first.c_str(), &end, 16);
        // Parsing must stop exactly at the closing colon: "1f0:" has size 4 and end at index 3,
        // while "1g0:" stops at index 1 and is refused.
        if (end != first.c_str() + first.size() - 1)
            fail("bad offset \"" + first + "\"");
        std::string byte;
        while (words >> byte) {
            unsigned long v = std::strtoul(byte.c_str(), &end, 16);
            if (*end != '\0' || v > 0xFF || byte.size() > 2)
                fail("bad byte \"" + byte + "\"");
            // Checked per byte, since offset moves on with each one: a line starting at 1ff may
            // set one byte, not two.
            if (offset >= 512)
                fail("offset past the 512-byte page");
            report.back().second[offset++] = static_cast<uint8_t>(v);
        }
    }
    return report;
}

std::string health_summary(const HealthReport &r)
{
    Counts c = count(r);
    std::ostringstream out;
    out << "page count " << c.pages << ", entry count " << c.entries << ", page17 count "
        << c.page17 << ", flagged 73: " << c.flagged73 << ", flagged 75: " << c.flagged75;
    return out.str();
}

bool health_at_risk(const HealthReport &r)
{
    Counts c = count(r);
    // The limit is exclusive: counts 10, 8 and 10 for page 17, table 73 and table 75 give 2 + 2 =
    // 4, which is no risk.
    return diff(c.flagged73, c.page17) + diff(c.flagged73, c.flagged75) > 4;
}

} // namespace emmcsim
