// SPDX-License-Identifier: MIT
#include "sim/cli_args.h"

#include <cerrno>
#include <cstdlib>

namespace emmcsim
{

// Sorts a command's words into positional arguments and options, and turns option text into
// range-checked numbers; errors leave as UsageError. A lone "-" is positional. The word after a
// valued option is taken unseen, even if it starts with a dash. A flag stores one empty string, so
// has() finds it and no stored list is empty, which get() relies on when it calls back().
Args::Args(const std::vector<std::string> &words, const std::set<std::string> &valued,
           const std::set<std::string> &flags)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.size() > 1 && w[0] == '-') {
            if (valued.count(w)) {
                if (i + 1 >= words.size())
                    throw UsageError("option " + w + " needs a value");
                values_[w].push_back(words[++i]);
            } else if (flags.count(w)) {
                values_[w].push_back("");
            } else {
                throw UsageError("unknown option " + w);
            }
        } else {
            positional_.push_back(w);
        }
    }
}

std::string Args::get(const std::string &option, const std::string &fallback) const
{
    auto it = values_.find(option);
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> Args::all(const std::string &option) const
{
    auto it = values_.find(option);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

unsigned long parse_unsigned(const std::string &text, const std::string &what, unsigned long min,
                             unsigned long max)
{
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so an old error would reject a good
    // number.
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v < min || v > max)
        throw UsageError(what + ": \"" + text + "\" is not a number from " + std::to_string(min) +
                         " to " + std::to_string(max));
    return v;
}

} // namespace emmcsim
