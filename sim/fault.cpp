// SPDX-License-Identifier: MIT
#include "sim/fault.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace emmcsim
{
namespace
{

// Translates between the text form of injected faults and the Fault records. parse_fault_list()
// splits a text into single faults and hands the words of each to parse_fault(), which collects
// the options first and checks afterwards whether they fit together. Bad input of any kind ends in
// std::invalid_argument with a message that names the option or the conflict. describe() goes the
// other way and words a Fault for a reader, using the same errno table and signal abbreviations as
// the parsers.
struct ErrnoName {
    const char *name;
    int value;
};

// Searched by name in parse_errno() and by value in errno_name(), so an entry added here works for
// both input and output.
constexpr ErrnoName kErrnos[] = {
    {"EIO", EIO},       {"ETIMEDOUT", ETIMEDOUT}, {"EILSEQ", EILSEQ}, {"EINVAL", EINVAL},
    {"EFAULT", EFAULT}, {"EOVERFLOW", EOVERFLOW}, {"EBUSY", EBUSY},   {"ENOMEDIUM", ENOMEDIUM},
    {"ENOTTY", ENOTTY}, {"EPERM", EPERM},         {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN},
};

long long parse_number(const std::string &text, const std::string &option, long long min,
                       long long max)
{
    // errno is cleared because strtoll sets it on overflow but does not reset it on success. Base
    // 0 accepts 0x10 as 16 and 010 as 8.
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // Empty text needs its own test: strtoll returns 0 for it with end at the terminator, which
    // would pass as a valid zero.
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max)
        throw std::invalid_argument(option + ": bad number \"" + text + "\"");
    return v;
}

} // namespace

int parse_errno(const std::string &text)
{
    for (const auto &e : kErrnos)
        if (text == e.name)
            return e.value;
    // Names match exactly, including case; everything else has to be a number, so an unknown name
    // is reported as a bad number.
    return static_cast<int>(parse_number(text, "--errno", 0, 4095));
}

const char *errno_name(int err)
{
    for (const auto &e : kErrnos)
        if (err == e.value)
            return e.name;
    return "?";
}

int parse_signal(const std::string &text)
{
    // The prefix is optional because sigabbrev_np() gives names without it: "SIGKILL" and "KILL"
    // both become "KILL".
    const std::string name = text.rfind("SIG", 0) == 0 ? text.substr(3) : text;
    for (int sig = 1; sig < NSIG; ++sig) {
        // Null for numbers without an abbreviation, such as the real-time signals; those can be
        // given by number only.
        const char *abbrev = sigabbrev_np(sig);
        if (abbrev != nullptr && name == abbrev)
            return sig;
    }
    // Digits only, so signs and hex forms fall through to the error below.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<int>(parse_number(text, "--signal", 1, NSIG - 1));
    throw std::invalid_argument("--signal: \"" + text + "\" is no signal name or number");
}

std::string signal_name(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

// Options may come in any order, since the checks on their combination wait until all are read.
// Values not given keep the defaults of Fault: any opcode, first match, ret -1, errno 5.
Fault parse_fault(const std::vector<std::string> &args)
{
    Fault f;
    bool trigger = false;
    bool fail_values = false;
    auto kind = FaultKind::None;
    // Repeating the same kind is accepted; a second, different one throws.
    auto set_kind = [&](FaultKind k) {
        if (kind != FaultKind::None && kind != k)
            throw std::invalid_argument(
                "choose one of --fail, --power-loss, --signal, --busy, --pin");
        kind = k;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &opt = args[i];
        // Moves i onto the value, so the loop's own step then skips it. Each call consumes one
        // argument, hence one call per option. opt still refers to the option's name afterwards.
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw std::invalid_argument(opt + " needs a value");
            return args[++i];
        };
        if (opt == "--at") {
            f.countdown = static_cast<uint32_t>(parse_number(value(), opt, 1, 0xFFFFFFFF));
            // Undoes an earlier --cmd. In the other order both count: "--at 5 --cmd 6" fires on
            // the fifth CMD6.
            f.opcode = kAnyOpcode;
            trigger = true;
        } else if (opt == "--cmd") {
            f.opcode = static_cast<uint32_t>(parse_number(value(), opt, 0, 63));
            trigger = true;
        } else if (opt == "--nth") {
            // Sets no trigger, so --nth does not replace --at or --cmd.
            f.countdown = static_cast<uint32_t>(parse_number(value(), opt, 1, 0xFFFFFFFF));
        } else if (opt == "--fail") {
            set_kind(FaultKind::Fail);
        } else if (opt == "--ret") {
            f.ret = static_cast<int32_t>(parse_number(value(), opt, -2147483648LL, 2147483647));
            fail_values = true;
        } else if (opt == "--errno") {
            f.err = parse_errno(value());
            fail_values = true;
        } else if (opt == "--rsp") {
            std::istringstream words(value());
            std::string word;
            size_t n = 0;
            while (std::getline(words, word, ',')) {
                // Words not given stay zero: "0x900" yields 0x900, 0, 0, 0.
                if (n == 4)
                    throw std::invalid_argument("--rsp takes at most four words");
                f.rsp[n++] = static_cast<uint32_t>(parse_number(word, opt, 0, 0xFFFFFFFF));
            }
            fail_values = true;
        } else if (opt == "--fill") {
            f.fill = 1;
            fail_values = true;
        } else if (opt == "--power-loss") {
            set_kind(FaultKind::PowerLoss);
        } else if (opt == "--signal") {
            set_kind(FaultKind::Signal);
            f.param = static_cast<uint32_t>(parse_signal(value()));
        } else if (opt == "--busy") {
            set_kind(FaultKind::Busy);
            const std::string &v = value();
            // The upper limit stops one short of 0xFFFFFFFF, so no count can be mistaken for
            // kBusyForever.
            f.param = v == "never" ? kBusyForever
                                   : static_cast<uint32_t>(parse_number(v, opt, 1, 0xFFFFFFFE));
        } else if (opt == "--pin") {
            set_kind(FaultKind::Pin);
            f.param = static_cast<uint32_t>(parse_number(value(), opt, 0, 511));
        } else {
            throw std::invalid_argument("unknown fault option \"" + opt + "\"");
        }
    }
    // --fail may be left out: "--cmd 25" alone fails the next CMD25 with the default result.
    if (kind == FaultKind::None && (fail_values || trigger))
        kind = FaultKind::Fail;
    if (kind == FaultKind::None)
        throw std::invalid_argument("no fault given (see emmcsim fault --help)");
    if ((kind == FaultKind::Fail || kind == FaultKind::PowerLoss || kind == FaultKind::Signal) &&
        !trigger)
        throw std::invalid_argument("say when the fault fires: --at N or --cmd OPCODE [--nth K]");
    if ((kind == FaultKind::Busy || kind == FaultKind::Pin) && (trigger || fail_values))
        throw std::invalid_argument("--busy and --pin take no trigger or result options");
    // Only power loss and signal can still be caught here, as busy and pin with result options
    // were turned down above.
    if (kind != FaultKind::Fail && fail_values)
        throw std::invalid_argument("--ret, --errno, --rsp and --fill belong to --fail");
    f.kind = kind;
    return f;
}

std::vector<Fault> parse_fault_list(const std::string &text)
{
    std::vector<Fault> faults;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ';')) {
        // Words are split at white space without any quoting, so a value cannot contain a space or
        // a semicolon.
        std::istringstream words(part);
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        // Blank parts are skipped: a trailing semicolon adds nothing, and empty text gives an
        // empty list. A bad part throws, and the faults parsed before it are lost with it.
        if (!args.empty())
            faults.push_back(parse_fault(args));
    }
    return faults;
}

std::string describe(const Fault &f)
{
    std::ostringstream out;
    auto when = [&]() {
        if (f.opcode == kAnyOpcode)
            out << " at command " << f.countdown << " from now";
        else
            out << " at CMD" << f.opcode << " number " << f.countdown << " from now";
    };
    switch (f.kind) {
    case FaultKind::None:
        return "none";
    case FaultKind::Fail:
        out << "fail";
        when();
        // The number follows the name because errno_name() returns "?" for values outside its
        // table.
        out << ": ret " << f.ret << ", errno " << errno_name(f.err) << " (" << f.err << ")"
            << ", rsp";
        // std::hex stays in force on the stream, so each word switches back to decimal.
        for (uint32_t r : f.rsp)
            out << " 0x" << std::hex << r << std::dec;
        out << (f.fill ? ", read data filled" : ", data untouched");
        break;
    case FaultKind::PowerLoss:
        out << "power loss";
        when();
        break;
    case FaultKind::Signal:
        out << signal_name(static_cast<int>(f.param));
        when();
        out << ", after the command";
        break;
    case FaultKind::Busy:
        out << "CMD13 busy for ";
        // Completes the phrase to "busy for ever".
        if (f.param == kBusyForever)
            out << "ever";
        else
            out << f.param << " more polls";
        break;
    case FaultKind::Pin:
        out << "EXT_CSD[" << f.param << "] pinned: the next SWITCH to it is ignored";
        break;
    }
    return out.str();
}

} // namespace emmcsim
