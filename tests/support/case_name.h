// SPDX-License-Identifier: MIT
// Short, stable names for the cases of parameterised tests, so that ctest
// lists e.g. Rows/DecisionTest.PrintsTheRowsMessage/status_1_final instead
// of the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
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

// Whether Member<T> names a type: whether T has the member that Member
// looks up (`template <class T> using Member = decltype(...)`).
template <template <class> class Member, class T, class = void> constexpr bool has_member = false;
template <template <class> class Member, class T>
constexpr bool has_member<Member, T, std::void_t<Member<T>>> = true;

namespace case_name_detail
{
template <class T> using NameField = decltype(std::declval<const T &>().name);
template <class T> using NameFunction = decltype(std::declval<const T &>().name());
template <class T>
using PrintToCall = decltype(PrintTo(std::declval<const T &>(), std::declval<std::ostream *>()));
template <class T>
constexpr bool has_name = has_member<NameField, T> || has_member<NameFunction, T>;

// A case's name: its `name` field, or what its name() makes of its fields.
template <class Case> std::string name_of(const Case &row)
{
    if constexpr (has_member<NameFunction, Case>)
        return row.name();
    else
        return row.name;
}
} // namespace case_name_detail

// Name generator for INSTANTIATE_TEST_SUITE_P: the parameter's `name` (a
// field, or a name() made of its fields), or else what it prints as (a
// number, a string, or the PrintTo beside its type). A parameter with
// neither would print as raw bytes: that does not compile, and needs a
// generator of its own.
struct CaseName {
    template <class Param> std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        using namespace case_name_detail;
        if constexpr (has_name<Param>) {
            return case_name(name_of(info.param));
        } else {
            static_assert(has_member<PrintToCall, Param> || std::is_arithmetic_v<Param> ||
                              std::is_convertible_v<Param, std::string>,
                          "give the parameter a name or a PrintTo");
            return case_name(::testing::PrintToString(info.param));
        }
    }
};

namespace named_case
{
// A row of a table of cases as the test sees it: the row itself, printed in
// gtest's messages by its name (see CaseName). gtest looks for PrintTo
// beside the parameter's type, and the rows' own structs live in anonymous
// namespaces, where no shared PrintTo can reach them.
template <class Case> struct Named : Case {
    Named(const Case &row) : Case(row) {}
    friend void PrintTo(const Named &row, std::ostream *os)
    {
        *os << case_name_detail::name_of(row);
    }
};
} // namespace named_case

// The fixture of a parameterised test over rows of CASE, each with a name:
// `using Suite = CaseTest<SuiteCase>;`. ::testing::Values(SuiteCase{...}...)
// instantiates it as it is; a whole table goes through cases_in.
template <class Case> using CaseTest = ::testing::TestWithParam<named_case::Named<Case>>;
// The same for a fixture with a base of its own:
// `class Suite : public Base, public WithCases<SuiteCase> {};`.
template <class Case> using WithCases = ::testing::WithParamInterface<named_case::Named<Case>>;

// The rows of TABLE (an array or a container) as the parameters of a CaseTest.
template <class Table> auto cases_in(const Table &table)
{
    using Case = std::decay_t<decltype(*std::begin(table))>;
    return ::testing::ValuesIn(
        std::vector<named_case::Named<Case>>(std::begin(table), std::end(table)));
}
