// SPDX-License-Identifier: MIT
// create, set, power-cycle: the subcommands that put a device into a state.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "sim/card_registers.h"
#include "sim/cli_args.h"
#include "sim/commands.h"
#include "sim/device.h"
#include "sim/firmware.h"
#include "sim/health.h"
#include "sim/host.h"
#include "sim/linux_host.h"
#include "sim/state_file.h"

namespace emmcsim
{
namespace
{

namespace fs = std::filesystem;

// Turns command words into a new or changed state file. Each command checks its options before it
// touches the device: the option texts become a Config, and for set also a Changes, and a bad one
// throws UsageError. set and power-cycle then open the file, lock it, load the state, change that
// copy and store it; create starts from a freshly shipped card instead. Health pages are the
// exception to the in-memory copy, as they go through the StateFile directly. The set here is
// shared by create and set, which add their own options to a copy.
const std::set<std::string> kConfigOptions = {"--capacity",
                                              "--health",
                                              "--activation",
                                              "--patched-status",
                                              "--busy-polls",
                                              "--host",
                                              "--stop-after-closed-write"};

std::string one_state(const Args &args, const char *command)
{
    if (args.positional().size() != 1)
        throw UsageError(std::string(command) + " needs exactly one STATE file");
    return args.positional()[0];
}

// Checked here because ship() takes any text other than "4G" as the 8G part and would not
// complain.
std::string capacity_of(const std::string &text)
{
    if (text != "4G" && text != "8G")
        throw UsageError("--capacity: \"" + text + "\" is neither 4G nor 8G");
    return text;
}

// The preset travels with the report because show prints where the report came from, which the
// pages alone do not tell.
struct Health {
    HealthReport report;
    HealthPreset preset;
};

Health health_of(const std::string &choice)
{
    if (choice == "at-risk")
        return {health_preset(HealthPreset::AtRisk), HealthPreset::AtRisk};
    if (choice == "no-risk")
        return {health_preset(HealthPreset::NoRisk), HealthPreset::NoRisk};
    // Anything but the two preset names is a path, so a file named at-risk must be given as
    // ./at-risk.
    std::ifstream in(choice);
    if (!in)
        throw UsageError("--health: \"" + choice +
                         "\" is neither at-risk, no-risk nor a readable file");
    std::stringstream text;
    text << in.rdbuf();
    Health health{{}, HealthPreset::Custom};
    try {
        health.report = parse_health_text(text.str());
    } catch (const std::exception &e) {
        // Rethrown as a usage error with the file's name in front, since the parser sees only the
        // text and cannot name it.
        throw UsageError(choice + ": " + e.what());
    }
    if (health.report.size() > kMaxHealthPages)
        throw UsageError(choice + ": a health report holds at most " +
                         std::to_string(kMaxHealthPages) + " pages");
    return health;
}

// The configuration options shared by create and set, all checked before
// anything is written.
struct Config {
    // An empty field means that the option was not given, and apply_config() then leaves that
    // setting as it is.
    std::optional<std::string> capacity;
    std::optional<Activation> activation;
    std::optional<uint8_t> patched_status;
    std::optional<uint32_t> busy_polls;
    std::optional<Health> health;
    std::optional<HostMode> host;
    std::optional<StopAfterWrite> stop_after_write;
};

// Reads each option through Args::get, so when one is repeated the last value counts and the
// earlier ones are not even checked.
Config config_of(const Args &args)
{
    Config c;
    if (args.has("--capacity"))
        c.capacity = capacity_of(args.get("--capacity"));
    if (args.has("--activation")) {
        std::string a = args.get("--activation");
        if (a != "now" && a != "power-cycle")
            throw UsageError("--activation: \"" + a + "\" is neither now nor power-cycle");
        c.activation = a == "now" ? Activation::Now : Activation::PowerCycle;
    }
    if (args.has("--patched-status")) {
        std::string p = args.get("--patched-status");
        if (p != "1" && p != "3")
            throw UsageError("--patched-status: \"" + p + "\" is neither 1 nor 3");
        // The text is exactly "1" or "3" here, so one digit is enough: '3' - '0' gives 3. These
        // are the two values status_is_patched() accepts; with another one the card would never
        // take the final image after its patch.
        c.patched_status = static_cast<uint8_t>(p[0] - '0');
    }
    if (args.has("--busy-polls"))
        c.busy_polls = static_cast<uint32_t>(
            parse_unsigned(args.get("--busy-polls"), "--busy-polls", 0, 1000000));
    if (args.has("--health"))
        c.health = health_of(args.get("--health"));
    if (args.has("--host")) {
        std::string h = args.get("--host");
        // The accepted words come from host_name(), which show also prints, so the output of show
        // can be given back to --host.
        if (h != host_name(HostMode::Direct) && h != host_name(HostMode::Linux612Sdhci))
            throw UsageError("--host: \"" + h + "\" is neither " + host_name(HostMode::Direct) +
                             " nor " + host_name(HostMode::Linux612Sdhci));
        c.host = h == host_name(HostMode::Direct) ? HostMode::Direct : HostMode::Linux612Sdhci;
    }
    if (args.has("--stop-after-closed-write")) {
        std::string a = args.get("--stop-after-closed-write");
        if (a != "illegal" && a != "answer")
            throw UsageError("--stop-after-closed-write: \"" + a +
                             "\" is neither illegal nor answer");
        c.stop_after_write = a == "answer" ? StopAfterWrite::Answer : StopAfterWrite::Illegal;
    }
    return c;
}

// Changes only the settings that were given. The caller must still call store() for st, even
// though the health pages are handed to the file here.
void apply_config(const Config &c, StateFile &file, DeviceState &st)
{
    if (c.capacity) {
        // Only SEC_COUNT changes; the rest of the register stays as it is.
        DeviceState shipped;
        // ship() clears the whole register, so it runs on a scratch state and only the four
        // SEC_COUNT bytes are copied over. They are least significant first: 4G gives 00 80 74 00
        // and 8G gives 00 00 E9 00.
        ship(shipped, *c.capacity);
        std::copy_n(shipped.ext_csd.begin() + 212, 4, st.ext_csd.begin() + 212);
    }
    if (c.activation)
        st.activation = *c.activation;
    if (c.patched_status)
        st.patched_status = *c.patched_status;
    if (c.busy_polls)
        st.busy_polls = *c.busy_polls;
    if (c.host)
        st.host = *c.host;
    if (c.stop_after_write)
        st.stop_after_write = *c.stop_after_write;
    if (c.health) {
        file.write_health(c.health->report, st);
        st.health_preset = static_cast<uint8_t>(c.health->preset);
    }
}

void write_image(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw UsageError("cannot write " + path.string());
}

// The files a command has created so far, removed again unless it succeeds.
class CreatedFiles
{
  public:
    CreatedFiles() = default;
    // Not copyable: the destructor of a copy would remove the files even after keep() on the
    // original.
    CreatedFiles(const CreatedFiles &) = delete;
    CreatedFiles &operator=(const CreatedFiles &) = delete;
    ~CreatedFiles()
    {
        // The destructor may run while an exception is on its way, so it uses the form of remove()
        // that reports errors without throwing. One file that cannot be removed does not stop the
        // others.
        std::error_code ec;
        for (const fs::path &p : paths_)
            fs::remove(p, ec);
    }
    void add(const fs::path &path)
    {
        paths_.push_back(path);
    }
    void keep()
    {
        // Forgetting the paths is all that success takes, as the destructor then finds nothing to
        // remove.
        paths_.clear();
    }

  private:
    std::vector<fs::path> paths_;
};

// set's own options, checked before anything is written.
struct Changes {
    std::optional<Revision> rev;
    std::optional<uint8_t> status;
    std::vector<std::pair<size_t, uint8_t>> bytes; // EXT_CSD index, value
};

Changes changes_of(const Args &args)
{
    Changes c;
    if (args.has("--rev")) {
        std::string r = args.get("--rev");
        if (r == "blank")
            c.rev = Revision::Blank;
        else if (r == "interim")
            c.rev = Revision::Interim;
        else if (r == "final")
            c.rev = Revision::Final;
        else
            throw UsageError("--rev: \"" + r + "\" is not blank, interim or final");
    }
    if (args.has("--status"))
        c.status = static_cast<uint8_t>(parse_unsigned(args.get("--status"), "--status", 0, 255));
    // Unlike the other options, every --byte counts, in the order given; if an index is repeated,
    // its last value stands.
    for (const std::string &b : args.all("--byte")) {
        // Splits at the first '=', so "506=3" gives index 506 and value 3. An empty half or a
        // second '=' is refused by parse_unsigned().
        auto eq = b.find('=');
        if (eq == std::string::npos)
            throw UsageError("--byte takes INDEX=VALUE, not \"" + b + "\"");
        // 511 is the last index of the 512-byte register. cmd_set indexes the array with this
        // number without another check.
        auto index = parse_unsigned(b.substr(0, eq), "--byte index", 0, 511);
        auto value = parse_unsigned(b.substr(eq + 1), "--byte value", 0, 255);
        c.bytes.emplace_back(index, static_cast<uint8_t>(value));
    }
    return c;
}

} // namespace

// Prepares the options and both images in memory, then writes the files under the guard of
// CreatedFiles, so that a failure does not leave half a device behind.
int cmd_create(const Words &words)
{
    std::set<std::string> valued = kConfigOptions;
    valued.insert({"--firmware-dir", "--image-size"});
    Args args(words, valued, {"--force"});
    const std::string path = one_state(args, "create");
    const bool force = args.has("--force");
    Config config = config_of(args);
    const std::string capacity = config.capacity.value_or("4G");
    // Filling in the missing option makes apply_config() write a report for every new state.
    if (!config.health)
        config.health = health_of("at-risk");
    const uint32_t image_size = static_cast<uint32_t>(
        args.has("--image-size")
            ? parse_unsigned(args.get("--image-size"), "--image-size", 1, kDownloadCapacity)
            : kDefaultImageSize);

    // Check the image files before anything is written.
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> images;
    if (args.has("--firmware-dir")) {
        fs::path dir = args.get("--firmware-dir");
        if (!fs::is_directory(dir))
            throw UsageError("--firmware-dir: " + dir.string() + " is no directory");
        // The order is fixed: images[0] must be the interim and images[1] the final one when the
        // slots are filled below. Both paths are checked before either is written.
        for (ImageKind kind : {ImageKind::Interim, ImageKind::Final}) {
            fs::path p = dir / image_name(kind, capacity);
            if (fs::exists(p) && !force)
                throw UsageError(p.string() + " already exists (use --force to overwrite it)");
            images.emplace_back(p, image_contents(kind, capacity, image_size));
        }
    }

    // Declared before the StateFile, so on an exception it is destroyed after it and removes the
    // paths last.
    CreatedFiles created;
    StateFile file = StateFile::create(path, force);
    // Added only once create() has returned: if it throws, a file already at that path is not this
    // command's to remove.
    created.add(path);
    DeviceState st;
    // Must come before apply_config(), because it clears the whole register and would wipe out
    // what the options had set.
    ship(st, capacity);
    apply_config(config, file, st);
    for (auto &image : images) {
        // Added before the write, so that a partly written image is removed too.
        created.add(image.first);
        write_image(image.first, image.second);
    }
    if (!images.empty()) {
        // The slots are made from the same bytes that were written to the image files, so the
        // card's idea of each image matches its file.
        st.interim = slot_for(images[0].second);
        st.final = slot_for(images[1].second);
    }
    file.store(st);
    // Comes last, so that an exception from any step above, store() included, still removes the
    // files.
    created.keep();
    return 0;
}

int cmd_set(const Words &words)
{
    std::set<std::string> valued = kConfigOptions;
    valued.insert({"--rev", "--status", "--byte"});
    Args args(words, valued, {});
    const std::string path = one_state(args, "set");
    const Config config = config_of(args);
    const Changes changes = changes_of(args);

    StateFile file = StateFile::open(path);
    // Taken before load() and held past store(), so the copy that is changed is one read under the
    // lock.
    StateFile::Lock lock(file);
    DeviceState st;
    file.load(st);
    apply_config(config, file, st);
    // The order decides what wins: the raw --byte values come last and override the named options.
    // For example, "--status 2 --byte 506=3" leaves the status byte at 3. No card logic runs here,
    // so a status can be combined with any revision.
    if (changes.rev)
        set_revision(st, *changes.rev);
    if (changes.status)
        st.ext_csd[card::kPatchStatus] = *changes.status;
    for (auto [index, value] : changes.bytes)
        st.ext_csd[index] = value;
    file.store(st);
    return 0;
}

int cmd_power_cycle(const Words &words)
{
    Args args(words, {}, {"--reboot", "--warm-reboot", "--power-loss"});
    // This pair is checked here; the next test covers each combination with --warm-reboot.
    if (args.has("--reboot") && args.has("--power-loss"))
        throw UsageError("--reboot and --power-loss exclude each other");
    if (args.has("--warm-reboot") && (args.has("--reboot") || args.has("--power-loss")))
        throw UsageError("--warm-reboot excludes --reboot and --power-loss");
    StateFile file = StateFile::open(one_state(args, "power-cycle"));
    StateFile::Lock lock(file);
    DeviceState st;
    file.load(st);
    Device device(st, file);
    // A bare power-cycle, like --power-loss, sends nothing before the power
    // goes.
    PowerCycleKind kind = PowerCycleKind::PowerLoss;
    // --power-loss changes only the line in the trace; the kind is the same as without options.
    const char *note = args.has("--power-loss") ? "power-cycle --power-loss\n" : "power-cycle\n";
    if (args.has("--reboot")) {
        kind = PowerCycleKind::Reboot;
        note = "power-cycle --reboot\n";
    } else if (args.has("--warm-reboot")) {
        kind = PowerCycleKind::WarmReboot;
        note = "power-cycle --warm-reboot\n";
    }
    // The cycle runs first and its returned text goes into the trace. store() must follow both,
    // since the cycle changes the state, for instance when it applies a pending install.
    file.append_trace(st, power_cycle_behind_host(device, st, kind, note));
    file.store(st);
    return 0;
}

} // namespace emmcsim
