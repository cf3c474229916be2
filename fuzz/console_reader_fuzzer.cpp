// SPDX-License-Identifier: MIT
// The console number reader over arbitrary keystrokes. Input: one byte for
// the number of values asked for (-8..39), then what arrives on standard
// input. Standard input is a memfd that each input rewrites.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "common/ruda_ruvi_rid_console.h"

namespace
{

int stdin_fd = -1;

void feed_stdin(const uint8_t *data, size_t size)
{
    if (ftruncate(stdin_fd, 0) != 0 || pwrite(stdin_fd, data, size, 0) != (ssize_t)size)
        std::abort();
    rewind(stdin); // drops stdio's buffer and end-of-file mark, seeks fd 0
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    stdin_fd = memfd_create("fuzz-stdin", 0);
    if (stdin_fd < 0 || dup2(stdin_fd, STDIN_FILENO) < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int count = static_cast<int8_t>(data[0]) % 40;
    if (count < -8)
        count = -8;

    // Exactly `count` ints on the heap, so a value stored past them is seen.
    feed_stdin(data + 1, size - 1);
    std::vector<int> values(count > 0 ? count : 0);
    GetStrParameter(values.data(), count);

    // The same line read into an exactly sized heap buffer, then scanned:
    // the scanners must stop at the terminator however many values are
    // asked for.
    feed_stdin(data + 1, size - 1);
    auto line = std::make_unique<char[]>(UART_LINE_SIZE);
    Uart_GetString(line.get());
    size_t len = std::strlen(line.get());
    if (len >= UART_LINE_SIZE)
        std::abort();
    uart_strPtr = line.get();
    for (int i = 0; i < count; i++) {
        int value = Uart_StrToInt();
        if (uart_strPtr > line.get() + len)
            std::abort();
        if (i < static_cast<int>(values.size()) && value != values[i])
            std::abort(); // the same line must scan the same values
    }
    uart_strPtr = nullptr;
    return 0;
}
