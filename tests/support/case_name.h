// SPDX-License-Identifier: MIT
// Short, stable names for the cases of parameterised tests, so that ctest
// lists e.g. Rows/DecisionTest.PrintsTheRowsMessage/status_1_final instead
// of the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// TEXT as a test name: letters and digits kept, every other run of
// characters one underscore, a minus sign before a number "Minus".
inline std::string case_name(const std::string &text)
{
    auto alnum = [&](size_t i) { return std::isalnum((unsigned char)text[i]) != 0; };
    std::string name;
    bool gap = false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool minus =
            text[i] == '-' && std::isdigit((unsigned char)text[i + 1]) && (i == 0 || !alnum(i - 1));
        if (!alnum(i) && !minus) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        gap = false;
        name += minus ? std::string("Minus") : std::string(1, text[i]);
    }
    return name;
}

// WORDS (a command line, say) as one test name.
inline std::string case_name(const std::vector<std::string> &words)
{
    std::string text;
    for (const auto &w : words)
        text += w + " ";
    return case_name(text);
}

namespace case_name_detail
{
template <class T, class = void> struct HasName : std::false_type {
};
template <class T>
struct HasName<T, std::void_t<decltype(std::declval<const T &>().name)>> : std::true_type {
};
template <class T, class = void> struct HasPrintTo : std::false_type {
};
template <class T>
struct HasPrintTo<
    T, std::void_t<decltype(PrintTo(std::declval<const T &>(), std::declval<std::ostream *>()))>>
    : std::true_type {
};
} // namespace case_name_detail

// Name generator for INSTANTIATE_TEST_SUITE_P: the parameter's `name`, or
// else what it prints as (a number, a string, or the PrintTo beside its
// type). A parameter with neither would print as raw bytes: that does not
// compile, and needs a generator of its own.
struct CaseName {
    template <class Param> std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        using namespace case_name_detail;
        if constexpr (HasName<Param>::value) {
            return case_name(info.param.name);
        } else {
            static_assert(HasPrintTo<Param>::value || std::is_arithmetic_v<Param> ||
                              std::is_convertible_v<Param, std::string>,
                          "give the parameter a name or a PrintTo");
            return case_name(::testing::PrintToString(info.param));
        }
    }
};
