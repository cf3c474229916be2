// SPDX-License-Identifier: MIT
#include "sim/commands.h"

namespace emmcsim
{

// Supplies the help texts of the command line as constant strings, without any state.
// overview_help gives the general page; command_help picks the page for one command by name and
// answers an unknown name with an empty string. The pointers are to string literals, valid for the
// whole run and not to be freed. The pages restate defaults, option spellings and trace formats
// that other code implements, so a change to that behaviour has to be carried over here by hand.
const char *overview_help()
{
    // A raw literal prints exactly as typed: line breaks, indentation and quotes need no escapes.
    // The text ends at the first closing parenthesis followed directly by a double quote, so that
    // pair must not occur inside. It starts right after the opening parenthesis to avoid a blank
    // first line.
    return R"(emmcsim - a virtual eMMC for running mendora, lockscan and other MMC tools
without hardware.

A state file plays the device node. Create one, then run any program on it
with `emmcsim run`: the preloaded shim (libemmcsim.so) answers the program's
ioctl(fd, MMC_IOC_CMD, ...) calls from the file, exactly where the kernel's
MMC block driver and a card would. Every command is recorded in a trace.

Usage: emmcsim COMMAND [ARGS...]      emmcsim COMMAND --help for details

Commands:
  create STATE [options]          make a device as shipped (blank firmware)
  run [options] STATE -- PROGRAM [ARGS...]
                                  run PROGRAM with the device behind STATE
  show STATE [--extcsd|--download]
                                  revision, status, FFU mode, download, health
  trace STATE [--clear]           the commands received since the last clear
  set STATE [options]             put the device straight into a state
  fault STATE FAULT-OPTIONS       make a later command fail, stall, lose power
                                  or signal the program
  power-cycle STATE [--reboot|--warm-reboot|--power-loss]
                                  switch the device off and on again, or
                                  reset it with the supply kept
  serve STATE --socket PATH       answer a patched QEMU's eMMC commands
  capture DEVICE STATE [--force]  snapshot a real eMMC (read-only) into STATE

A first session:
  emmcsim create module.emmc --firmware-dir .    # writes the two test images
  emmcsim run module.emmc -- mendora module.emmc # steps 1 and 2
  emmcsim show module.emmc                       # revision: interim
  emmcsim trace module.emmc                      # one line per command
  emmcsim run module.emmc -- mmc extcsd read module.emmc

Environment (set by `run`, read by the shim):
  EMMCSIM_STATE       the state file (sleep lines of the trace go there)
  EMMCSIM_FAULT       faults for this run only, as for `fault`, ';' between
  EMMCSIM_FAST_SLEEP  1: sleep/usleep/nanosleep return at once and are traced
  EMMCSIM_EMULATOR    run programs under this emulator (e.g. "qemu-arm -L
                      /usr/arm-linux-gnueabihf"), passing variables with -E
  EMMCSIM_SHIM        the shim to preload (default: libemmcsim.so next to
                      emmcsim)
  EMMCSIM_NO_MULTI_CMD  1: MMC_IOC_MULTI_CMD fails with EINVAL, as on a
                      kernel without it (nothing reaches the device)

The rules the device follows are in docs/emmcsim.md.
)";
}

// Compares the whole name, case included, with one branch after another; "power" finds nothing,
// only "power-cycle" does. A new command needs a branch here and a line in the list of
// overview_help.
const char *command_help(const std::string &command)
{
    // The spellings are shared with code: the --host values are the strings host_name returns, 4G
    // and 8G are the classes image_name puts into file names, and 5000 is kDefaultImageSize, which
    // makes nine chunks of 512 bytes and a last one of 392. The set page points here for the
    // options it has in common, so renaming one affects both.
    if (command == "create")
        return R"(Usage: emmcsim create STATE [options]

Makes STATE a device as shipped: firmware revision blank (eight zero bytes),
status byte 0, FFU supported, update enabled. Every option is checked before
anything is written; a refused create leaves no file behind.

  --capacity 4G|8G          capacity class: SEC_COUNT bytes 213/214 0x80/0x74
                            for 4G, a real 8 GB count for 8G (default 4G)
  --health at-risk|no-risk|FILE
                            health report (default at-risk); FILE is the text
                            format of docs/emmcsim.md
  --firmware-dir DIR        write the test interim and final images for the
                            capacity class into DIR (an existing directory)
                            under their exact names and register them with
                            the device
  --image-size BYTES        size of those images (default 5000, at most 32 MiB)
  --activation now|power-cycle
                            install a downloaded image when FFU mode is left
                            (default) or at the next power cycle
  --patched-status 1|3      status byte after the power-off patch (default 1)
  --busy-polls K            CMD13 polls answered busy after each FFU write
                            (default 1)
  --host direct|linux-6.12-sdhci
                            what stands between the program and the card:
                            direct (default) hands each command to the card
                            as it is; linux-6.12-sdhci adds what the Linux
                            6.12 MMC stack with an SDHCI controller was seen
                            sending: a CMD13 after every R1B command and
                            every data write, whose status the program gets
                            as response[0], and an automatic CMD12 after a
                            CMD25 sent without CMD23 in the same request,
                            which fails the request (-1, ETIMEDOUT) when the
                            card leaves it unanswered. The trace shows them
                            as "host CMD..." lines
  --stop-after-closed-write illegal|answer
                            a CMD12 after a write has ended (as the host's
                            automatic one): illegal (default) takes it as
                            JEDEC's state table says, a command in the wrong
                            state, not answered; answer replies as some
                            cards do
  --force                   overwrite an existing STATE or image files
)";
    // That emmcsim becomes the program matters for faults: Session::answer sends SIGKILL to its
    // own process, which is then the program itself. Faults given here are tried before those
    // armed in STATE and win when both fire on one command, though the armed ones are still
    // counted down by it.
    if (command == "run")
        return R"(Usage: emmcsim run [options] STATE -- PROGRAM [ARGS...]

Runs PROGRAM with libemmcsim.so preloaded; the program opens STATE (or any
other state file) as its device node. emmcsim becomes PROGRAM, so the exit
status is the program's own; a power-loss fault kills it with SIGKILL.

  --fast-sleep        sleep() and friends return at once; the trace records
                      them as "sleep 3" and so on (EMMCSIM_FAST_SLEEP=1)
  --fault SPEC        faults for this run only (EMMCSIM_FAULT), e.g.
                      "--cmd 25 --nth 2 --ret -1 --errno EIO"
  --emulator CMD      run under an emulator: CMD -E LD_PRELOAD=SHIM
                      -E EMMCSIM_...=... PROGRAM ARGS (EMMCSIM_EMULATOR)
  --shim PATH         the shim to preload (EMMCSIM_SHIM)

ASAN_OPTIONS gets verify_asan_link_order=0 so that AddressSanitizer programs
accept the preloaded shim.
)";
    // The health line has the form built by health_summary; the at-risk preset gives "page count
    // 1, entry count 16, page17 count 10, flagged 73: 8, flagged 75: 11".
    if (command == "show")
        return R"(Usage: emmcsim show STATE [--extcsd | --download]

Prints revision, status byte, capacity class, FFU mode, download progress,
POWER_OFF_NOTIFICATION, vendor halves, pending install, health summary and
armed faults.
  --extcsd     dump the 512-byte EXT_CSD register, 16 bytes a row
  --download   write the bytes of the unfinished download to stdout
)";
    // Mirrors the format string in trace_line: fields, order and widths have to change in both
    // places. The CMD line is broken in two here for width but is printed as one. The MULTI_CMD
    // line stands above the commands it covers, while lines for the host's own commands and for a
    // signal follow the command that caused them.
    if (command == "trace")
        return R"(Usage: emmcsim trace STATE [--clear]

Prints every command received since the last clear, one line each:
  CMD<op> arg=0x<8 hex> flags=0x<2 hex> write=<n> acmd=<n> blksz=<n> blocks=<n>
  sleep=<min>/<max> timeout=<data_ns>/<cmd_ms> pad=<n> data=<D> ret=<n> rsp0=0x<8 hex>
D is "-" without a buffer, else <bytes>:<first 8 hex digits of its SHA-256>.
Other lines: "MULTI_CMD n=<n> ret=<n>", "sleep 3", "power-cycle",
"power-cycle --warm-reboot", "power-loss before CMD<op> arg=0x<8 hex>",
"signal <SIGNAME> after CMD<op> arg=0x<8 hex>", and with --host
linux-6.12-sdhci the host's own commands after the command they follow:
"host CMD<op> arg=0x<8 hex> rsp0=0x<8 hex>" (or "... no response").
See docs/emmcsim.md.
  --clear   empty the trace instead of printing it
)";
    // Index 493 of the example is SUPPORTED_MODES in the eMMC standard, where bit 0 announces FFU,
    // so writing 0 gives a device that claims no field firmware update. The last group has no text
    // of its own and relies on the create page staying complete.
    if (command == "set")
        return R"(Usage: emmcsim set STATE [options]

Every option is checked before the device changes; a refused set changes
nothing.

  --rev blank|interim|final   firmware revision signature
  --status N                  status byte (EXT_CSD[506])
  --byte INDEX=VALUE          any EXT_CSD byte (repeatable), e.g. --byte 493=0
  --capacity, --health, --activation, --patched-status, --busy-polls,
  --host, --stop-after-closed-write
                              as for create
)";
    // The rules are those of take_fault. With --cmd 25 --nth 2 the first CMD25 only lowers the
    // countdown from 2 to 1 and the second fires. Commands the driver rejects do not count because
    // Session::command refuses them before answer() runs; the host's own commands come after
    // answer() has done its counting. The busy answer 0xe00 is an R1 status with state 7
    // (programming) in bits 9 to 12 and the ready bit, 8, clear, so a polling program keeps
    // waiting.
    if (command == "fault")
        return R"(Usage: emmcsim fault STATE FAULT-OPTIONS | --list | --clear

Arms one fault; it fires once and is then gone (busy faults after K polls).
When it fires:
  --at N                      on the N-th command from now
  --cmd OPCODE [--nth K]      on the K-th command with that opcode (default 1)
What happens:
  --ret R --errno E           ioctl returns R (default -1), errno E (name or
                              number, default EIO); the device does not see
                              the command
  --rsp W0[,W1,W2,W3]         response words handed back (default 0)
  --fill                      a read still receives the device's data
  --power-loss                the program is killed with SIGKILL before the
                              command takes effect; the device power-cycles
  --signal NAME|NUMBER        the command takes effect as usual, then the
                              signal (SIGINT, INT or 2) is raised in the
                              program's own process before its ioctl returns;
                              the trace shows, after the command's line,
                              "signal SIGINT after CMD<op> arg=0x<8 hex>"
  --busy K|never              the next K CMD13 polls answer busy (0xe00)
  --pin INDEX                 the next SWITCH of EXT_CSD[INDEX] is accepted
                              and ignored
Commands rejected by the driver's own checks, and the commands a host adds
itself (create --host), do not count.
)";
    // The kinds differ in two questions: whether a kernel host gets to send its shutdown write,
    // and whether the supply is cut. --reboot is yes and yes, --warm-reboot yes and no,
    // --power-loss no and yes. Only a cut supply installs an image that waits for a power cycle.
    // In the eMMC standard the value 3 is POWER_OFF_LONG and 1 is POWERED_ON.
    if (command == "power-cycle")
        return R"(Usage: emmcsim power-cycle STATE [--reboot | --warm-reboot | --power-loss]

Switches the device off and on: MODE_CONFIG, POWER_OFF_NOTIFICATION and FFU
mode reset, a pending install applied, a partial download and the vendor
halves forgotten.

  --reboot        an orderly reboot of the module whose supply is cut, or an
                  orderly power-off and power-on: under --host
                  linux-6.12-sdhci the kernel's shutdown writes
                  POWER_OFF_NOTIFICATION := 3 before the power goes
  --warm-reboot   an orderly reboot on a board that keeps the card's supply
                  on: the same shutdown write, then the card is reset (CMD0)
                  instead of power cycled; the same state is reset, but an
                  install that waits for a power cycle (create --activation
                  power-cycle) stays pending
  --power-loss    the power goes without warning: nothing is sent before it

Under --host linux-6.12-sdhci the kernel initialises the card when the power
comes back (or after the reset) and writes POWER_OFF_NOTIFICATION := 1,
after every kind; the trace shows those writes as "host CMD6 ..." lines
around "power-cycle --reboot", "power-cycle --warm-reboot" or "power-cycle
--power-loss". A bare power-cycle is a power loss; under the direct host no
kind sends anything.
)";
    // Two names have to agree across the command lines: QEMU's path= is the --socket argument, and
    // emmc.model= repeats the chardev id, m in the example. Dropping and reopening the connection
    // counts as a new power-on of the card, unlike the reset message.
    if (command == "serve")
        return R"(Usage: emmcsim serve STATE --socket PATH [--once]

Puts the device behind a real host: QEMU's eMMC card, patched to offer every
command to an external model (tests/kernel/qemu/), connects to the unix
socket PATH, and the device answers the commands it owns from STATE, with
the same rules as under `run`: CMD8, CMD6, CMD55, CMD56, CMD13 in the
transfer state, CMD25 to the FFU address or in FFU mode, and CMD12 right
after one of those. QEMU's card answers the rest (identification, bus
setup, sleep, CMD23, the user area's blocks). Each connection is one
power-on of the card; a reset message (type 3) within it, sent when the
machine resets while QEMU runs on, resets the card with its supply kept,
which leaves an install that waits for a power cycle pending. The trace
marks these commands "qemu CMD..." and the reset "qemu reset, supply kept".

Faults: only --power-loss, counted on the commands the device answers;
when it fires, serve answers nothing more and exits, and whoever runs QEMU
stops it. Ends on SIGINT or SIGTERM, or after one connection with --once.

  QEMU: -chardev socket,id=m,path=PATH -global emmc.model=m
)";
    // Two programs share this page, hence the two usage lines. As the standalone one is built
    // without OpenSSL, capture code cannot call sha256 or short_digest, which need EVP, nor
    // serve_request, whose trace lines use short_digest.
    if (command == "capture")
        return R"(Usage: emmcsim capture DEVICE STATE [--force]
       emmcsim-capture DEVICE STATE [--force]     (the same, for a module)

Makes STATE a virtual eMMC that answers like DEVICE (for example
/dev/mmcblk0 on a module): its EXT_CSD and every vendor health page that
lockscan reads, read with the same commands in the same order. Only reads
are sent, one command at a time, on a read-only descriptor that holds a
shared lock (like lockscan's) while it reads; a device locked by a repair
is waited for about 5 seconds, then given up. Nothing is written to STATE
unless every read succeeded.

  --force                   overwrite an existing STATE

The new device has no firmware images registered and today's defaults for
everything EXT_CSD does not hold. emmcsim-capture is built without OpenSSL
and the shim; the armhf-static preset links it statically for a module.
)";
    // An empty string rather than null, so a caller can print or compare the result without a null
    // check and recognise an unknown command by the empty text.
    return "";
}

} // namespace emmcsim
