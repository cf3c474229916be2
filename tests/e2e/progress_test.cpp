// SPDX-License-Identifier: MIT
// The download's progress line: on a terminal it updates in place behind
// the step prompt and is gone before "OK"; piped, standard error stays
// empty. The terminal is a pseudo-terminal that script(1) opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/mendora_e2e.h"

namespace
{

using namespace mendora_e2e;

// What a terminal shows after text: backspace and carriage return move the
// cursor, other characters overwrite the cell under it.
std::vector<std::string> screen(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    size_t cursor = 0;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            cursor = 0;
        } else if (c == '\r') {
            cursor = 0;
        } else if (c == '\b') {
            if (cursor > 0)
                cursor--;
        } else {
            if (cursor < line.size())
                line[cursor] = c;
            else
                line.push_back(c);
            cursor++;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    for (std::string &l : lines)
        l.erase(l.find_last_not_of(' ') + 1);
    return lines;
}

TEST(DownloadProgress, UpdatesInPlaceOnATerminalOnly)
{
    if (!e2e::emulator().empty())
        GTEST_SKIP() << "script(1) runs build-machine programs";
    e2e::VirtualModule terminal_module, piped_module;
    const std::string command = e2e::emmcsim() + " run --fast-sleep " + terminal_module.state() +
                                " -- " + e2e::mendora() + " " + terminal_module.state();
    const size_t size = terminal_module.image(kInterim4G).size();

    e2e::RunResult terminal =
        e2e::run({"script", "-qec", command, "/dev/null"}, terminal_module.dir());
    e2e::RunResult piped = piped_module.mendora();

    ASSERT_EQ(terminal.exit_code, 0) << terminal.out << terminal.err;
    const std::string last = std::to_string(size) + " of " + std::to_string(size) + " bytes (100%)";
    EXPECT_NE(terminal.out.find(last), std::string::npos) << terminal.out;
    EXPECT_EQ(screen(terminal.out), (std::vector<std::string>{prompt(1) + "OK", prompt(2) + "OK"}));
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, prompt(1) + "OK\n" + prompt(2) + "OK\n");
}

} // namespace
