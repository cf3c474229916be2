// SPDX-License-Identifier: MIT
// A small command-line parser for the emmcsim subcommands: positional
// arguments, options with and without a value, and errors a user can act on.
#ifndef SIM_CLI_ARGS_H
#define SIM_CLI_ARGS_H

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace emmcsim
{

class UsageError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class Args
{
  public:
    // `valued` options take the next word as their value; `flags` take none.
    // Options may repeat; every value is kept in order.
    Args(const std::vector<std::string> &words, const std::set<std::string> &valued,
         const std::set<std::string> &flags);

    const std::vector<std::string> &positional() const
    {
        return positional_;
    }
    bool has(const std::string &option) const
    {
        return values_.count(option) != 0;
    }
    // The last value given for the option, or `fallback`.
    std::string get(const std::string &option, const std::string &fallback = "") const;
    std::vector<std::string> all(const std::string &option) const;

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::vector<std::string>> values_;
};

// Parses an unsigned number in decimal or 0x hex within [min, max].
unsigned long parse_unsigned(const std::string &text, const std::string &what, unsigned long min,
                             unsigned long max);

} // namespace emmcsim

#endif
