#include "json_e2e.h"

#include <gtest/gtest.h>

#include <fstream>

namespace json_e2e
{

json document(const e2e::RunResult &r, const std::string &schema)
{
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

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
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
