// SPDX-License-Identifier: MIT
#include "tests/e2e/json_e2e.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace json_e2e
{

// Checks a finished run by parsing its output here and handing the same text to an external
// validator, with small helpers to build a command line and split text. Failed checks are recorded
// without aborting, so the caller goes on with whatever document comes back.
json document(const e2e::RunResult &r, const std::string &schema)
{
    // The false argument turns parse exceptions off: bad text gives a discarded value, which is
    // reported with the raw output.
    json doc = json::parse(r.out, nullptr, false);
    if (doc.is_discarded()) {
        ADD_FAILURE() << "not one JSON document:\n" << r.out;
        return json::object();
    }
    e2e::TempDir dir;
    const std::string file = dir.file("doc.json");
    std::ofstream(file) << r.out;
    e2e::RunResult check = e2e::run(
        {JSON_PYTHON, JSON_VALIDATOR, std::string(JSON_SCHEMA_DIR) + "/" + schema + ".json", file});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err << "in\n" << r.out;
    EXPECT_EQ(doc.value("exit_status", -1), r.exit_code);
    return doc;
}

e2e::RunResult run_program(const std::vector<std::string> &argv)
{
    std::vector<std::string> words;
    // Extraction splits on whitespace, so an empty emulator string adds no words and argv runs as
    // given.
    std::istringstream emulator(e2e::emulator());
    for (std::string word; emulator >> word;)
        words.push_back(word);
    words.insert(words.end(), argv.begin(), argv.end());
    return e2e::run(words);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last piece runs to the end of the text, and start then passes the size, ending the
        // loop.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> strings(const json &array)
{
    return array.get<std::vector<std::string>>();
}

} // namespace json_e2e
