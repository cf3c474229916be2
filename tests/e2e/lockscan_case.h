// SPDX-License-Identifier: MIT
// The fixture of lockscan's tables of devices: each case's module, made with
// the case's health report and set as the case says, and lockscan's
// text-mode run on it.
#ifndef TESTS_E2E_LOCKSCAN_CASE_H
#define TESTS_E2E_LOCKSCAN_CASE_H

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace lockscan_e2e
{
namespace case_detail
{
template <class T> using SetArgs = decltype(std::declval<const T &>().set_args);
template <class T>
using RevStatus = decltype(std::declval<const T &>().rev, std::declval<const T &>().status);
} // namespace case_detail

// The `emmcsim set` options of a case: its `set_args`, or its `rev` and
// `status`; none where it has neither.
template <class Case> std::vector<std::string> set_options(const Case &c)
{
    if constexpr (has_member<case_detail::SetArgs, Case>)
        return c.set_args;
    else if constexpr (has_member<case_detail::RevStatus, Case>)
        return {"--rev", c.rev, "--status", std::to_string(c.status)};
    else
        return {};
}

// CASE has a `name` and a `health` (a preset name or the text of a health
// file, as module_with_health takes it).
template <class Case> class LockscanCaseTest : public CaseTest<Case>
{
  protected:
    void SetUp() override
    {
        const Case &c = this->GetParam();
        // A module is made in place: it can be neither copied nor moved.
        module_.reset(new e2e::VirtualModule(module_with_health(c.health)));
        const std::vector<std::string> options = set_options(c);
        if (!options.empty())
            module_->set(options);
        text_ = module_->lockscan();
    }

    e2e::VirtualModule &case_module()
    {
        return *module_;
    }
    // lockscan's text-mode run on the case's device, made before the test.
    const e2e::RunResult &text_run() const
    {
        return text_;
    }

  private:
    std::unique_ptr<e2e::VirtualModule> module_;
    e2e::RunResult text_;
};

} // namespace lockscan_e2e

#endif
