// SPDX-License-Identifier: MIT
// A directory of the fuzzer's own under $TMPDIR (or /tmp) for the files its
// inputs work on, removed when the run ends: libFuzzer ends a run through
// exit(), a crash aside.
#ifndef FUZZ_SCRATCH_DIR_H
#define FUZZ_SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string make_scratch_dir(const char *prefix)
{
    static std::string dir;
    std::string templ =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr)
        std::abort();
    dir = templ;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    return dir;
}

#endif
