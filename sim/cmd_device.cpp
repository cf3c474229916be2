// create, set, power-cycle: the subcommands that put a device into a state.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_args.h"
#include "commands.h"
#include "device.h"
#include "emmc_ext_csd.h"
#include "firmware.h"
#include "health.h"
#include "host.h"
#include "state_file.h"

namespace emmcsim
{
namespace
{

namespace fs = std::filesystem;

const std::set<std::string> kConfigOptions = {"--capacity", "--health", "--activation",
                                              "--patched-status", "--busy-polls"};

std::string one_state(const Args &args, const char *command)
{
    if (args.positional().size() != 1)
        throw UsageError(std::string(command) + " needs exactly one STATE file");
    return args.positional()[0];
}

std::string capacity_of(const std::string &text)
{
    if (text != "4G" && text != "8G")
        throw UsageError("--capacity: \"" + text + "\" is neither 4G nor 8G");
    return text;
}

void apply_health(StateFile &file, DeviceState &st, const std::string &choice)
{
    HealthReport report;
    if (choice == "at-risk") {
        report = health_preset(HealthPreset::AtRisk);
        st.health_preset = static_cast<uint8_t>(HealthPreset::AtRisk);
    } else if (choice == "no-risk") {
        report = health_preset(HealthPreset::NoRisk);
        st.health_preset = static_cast<uint8_t>(HealthPreset::NoRisk);
    } else {
        std::ifstream in(choice);
        if (!in)
            throw UsageError("--health: \"" + choice +
                             "\" is neither at-risk, no-risk nor a readable file");
        std::stringstream text;
        text << in.rdbuf();
        try {
            report = parse_health_text(text.str());
        } catch (const std::exception &e) {
            throw UsageError(choice + ": " + e.what());
        }
        st.health_preset = static_cast<uint8_t>(HealthPreset::Custom);
    }
    file.write_health(report, st);
}

// The configuration options shared by create and set.
void apply_config(const Args &args, StateFile &file, DeviceState &st)
{
    if (args.has("--capacity")) {
        // Only SEC_COUNT changes; the rest of the register stays as it is.
        DeviceState shipped;
        ship(shipped, capacity_of(args.get("--capacity")));
        std::copy_n(shipped.ext_csd.begin() + 212, 4, st.ext_csd.begin() + 212);
    }
    if (args.has("--activation")) {
        std::string a = args.get("--activation");
        if (a != "now" && a != "power-cycle")
            throw UsageError("--activation: \"" + a + "\" is neither now nor power-cycle");
        st.activation = a == "now" ? Activation::Now : Activation::PowerCycle;
    }
    if (args.has("--patched-status")) {
        std::string p = args.get("--patched-status");
        if (p != "1" && p != "3")
            throw UsageError("--patched-status: \"" + p + "\" is neither 1 nor 3");
        st.patched_status = static_cast<uint8_t>(p[0] - '0');
    }
    if (args.has("--busy-polls"))
        st.busy_polls = static_cast<uint32_t>(
            parse_unsigned(args.get("--busy-polls"), "--busy-polls", 0, 1000000));
    if (args.has("--health"))
        apply_health(file, st, args.get("--health"));
}

void write_image(const fs::path &path, const std::vector<uint8_t> &bytes, bool force)
{
    if (fs::exists(path) && !force)
        throw UsageError(path.string() + " already exists (use --force to overwrite it)");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw UsageError("cannot write " + path.string());
}

} // namespace

int cmd_create(const Words &words)
{
    std::set<std::string> valued = kConfigOptions;
    valued.insert({"--firmware-dir", "--image-size"});
    Args args(words, valued, {"--force"});
    const std::string path = one_state(args, "create");
    const bool force = args.has("--force");
    const std::string capacity = capacity_of(args.get("--capacity", "4G"));
    const uint32_t image_size = static_cast<uint32_t>(
        args.has("--image-size")
            ? parse_unsigned(args.get("--image-size"), "--image-size", 1, kDownloadCapacity)
            : kDefaultImageSize);

    // Check the image files before anything is written.
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> images;
    if (args.has("--firmware-dir")) {
        fs::path dir = args.get("--firmware-dir");
        for (ImageKind kind : {ImageKind::Interim, ImageKind::Final}) {
            fs::path p = dir / image_name(kind, capacity);
            if (fs::exists(p) && !force)
                throw UsageError(p.string() + " already exists (use --force to overwrite it)");
            images.emplace_back(p, image_contents(kind, capacity, image_size));
        }
    }

    StateFile file = StateFile::create(path, force);
    DeviceState st;
    ship(st, capacity);
    apply_health(file, st, "at-risk");
    apply_config(args, file, st);
    if (!images.empty()) {
        fs::create_directories(images[0].first.parent_path());
        for (auto &image : images)
            write_image(image.first, image.second, force);
        st.interim = slot_for(images[0].second);
        st.final = slot_for(images[1].second);
    }
    file.store(st);
    return 0;
}

int cmd_set(const Words &words)
{
    std::set<std::string> valued = kConfigOptions;
    valued.insert({"--rev", "--status", "--byte"});
    Args args(words, valued, {});
    StateFile file = StateFile::open(one_state(args, "set"));
    StateFile::Lock lock(file);
    DeviceState st;
    file.load(st);
    apply_config(args, file, st);
    if (args.has("--rev")) {
        std::string r = args.get("--rev");
        if (r == "blank")
            set_revision(st, Revision::Blank);
        else if (r == "interim")
            set_revision(st, Revision::Interim);
        else if (r == "final")
            set_revision(st, Revision::Final);
        else
            throw UsageError("--rev: \"" + r + "\" is not blank, interim or final");
    }
    if (args.has("--status"))
        st.ext_csd[EXT_CSD_PATCH_STATUS] =
            static_cast<uint8_t>(parse_unsigned(args.get("--status"), "--status", 0, 255));
    for (const std::string &b : args.all("--byte")) {
        auto eq = b.find('=');
        if (eq == std::string::npos)
            throw UsageError("--byte takes INDEX=VALUE, not \"" + b + "\"");
        auto index = parse_unsigned(b.substr(0, eq), "--byte index", 0, 511);
        auto value = parse_unsigned(b.substr(eq + 1), "--byte value", 0, 255);
        st.ext_csd[index] = static_cast<uint8_t>(value);
    }
    file.store(st);
    return 0;
}

int cmd_power_cycle(const Words &words)
{
    Args args(words, {}, {});
    StateFile file = StateFile::open(one_state(args, "power-cycle"));
    StateFile::Lock lock(file);
    DeviceState st;
    file.load(st);
    Device(st, file).power_cycle();
    file.append_trace(st, "power-cycle\n");
    file.store(st);
    return 0;
}

} // namespace emmcsim
