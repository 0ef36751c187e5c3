// gaugehost: the substitute host as a command-line bench for gauge modules.
#include "host.h"
#include "host_model.h"
#include "paths.h"
#include "script.h"
#include "suggest.h"
#ifndef GAUGEHOST_SCRIPTS_ONLY
#include "demo.h"
#include "explain_command.h"
#include "info_commands.h"
#include "panel_commands.h"
#include "protocol_command.h"
#include "resource_commands.h"
#include "serve_command.h"
#include "validate_command.h"
#endif

#include <cstring>
#include <fstream>
#include <iostream>
#include <ostream>
#include <vector>

#ifdef GAUGEHOST_X86_EMULATOR
#include "emulated_backend.h"
#include "module_backend.h"
#endif

namespace {

// --emulate-x86 runs every module of the command under the x86 emulator:
// the 32-bit Windows builds (i686 .gau files), on any machine.
constexpr const char *EmulateFlag = "--emulate-x86";

// In an emulator build, sets the backend that every host created later uses by default; otherwise
// it explains why it cannot and returns false, so main exits with status 2.
bool selectEmulator()
{
#ifdef GAUGEHOST_X86_EMULATOR
    host::setDefaultBackend(host::emu::makeEmulatedBackend);
    return true;
#else
    std::cerr << "gaugehost: " << EmulateFlag << ": this gaugehost was built without the x86 emulator "
              << "(install libunicorn-dev and build again)\n";
    return false;
#endif
}

// gaugehost run SCRIPT: runs a script of host actions ("-" reads standard input).
int runCommand(int argc, char **argv)
{
    // Exactly one argument, the script path, is accepted.
    if (argc != 1) {
        std::cerr << "usage: gaugehost run SCRIPT\n";
        return 2;
    }
    const std::string path = argv[0];
    std::ifstream file;
    // Standard input is the default; a file is opened only when the path is not "-".
    std::istream *in = &std::cin;
    if (path != "-") {
        file.open(path);
        if (!file) {
            std::cerr << path << ": cannot open the script\n";
            return 1;
        }
        in = &file;
    }
    host::Host host{host::hostModel()};
    host::ScriptRunner script(host, std::cout);
#ifndef GAUGEHOST_SCRIPTS_ONLY
    host::registerPanelCommands(script);
#endif
    // A folder is given only for a script file; standard input has none.
    if (path != "-")
        script.setSourceFolder(host::folderOf(path));
    const std::string name = path == "-" ? "<stdin>" : path;
    // A nonzero status from the script is returned as it is, and take-down is not attempted.
    if (const int status = script.run(*in, name, std::cerr))
        return status;
    // The gauges the script brought into use are taken down here, where a
    // module that fails in its take-down is still the script's error.
    try {
        host.takeDownAll();
    } catch (const std::exception &error) {
        std::cerr << name << ": at the end: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

// One entry per command; main receives only the arguments after the command's name. A null help
// lets the command answer --help itself, as serve does.
struct Command {
    const char *name;
    int (*main)(int argc, char **argv);
    const char *summary;
    const char *help; // what `gaugehost COMMAND --help` prints
};

// printUsage lists the commands in this order; a GAUGEHOST_SCRIPTS_ONLY build has only run.
const Command Commands[] = {
    {"run", runCommand, "run SCRIPT        run a script of host actions (- for standard input)",
     "usage: gaugehost run SCRIPT\n"
     "Runs a script of host actions, one command a line (- reads standard input); each\n"
     "result is printed as one JSON line. The script commands:\n"},
#ifndef GAUGEHOST_SCRIPTS_ONLY // the Windows build
    {"demo", host::demoCommand, "demo [OUTDIR]     fly the demonstration over the default panel; pictures to OUTDIR",
     "usage: gaugehost demo [OUTDIR]\n"
     "Flies demo.gh (beside gaugehost) over the default panel and writes its pictures, an\n"
     "animation and index.html to OUTDIR (default: demo-output in the working folder).\n"},
    {"serve", host::serveCommand, "serve [--panel FILE] [--port N]  fly the panel live in a browser (--help for more)",
     nullptr},
    {"variables", host::variablesCommand, "variables [--panel FILE]  the host variables: names, units, ranges, readers",
     "usage: gaugehost variables [--panel FILE] [--json | --markdown | --panel-lines]\n"
     "Every host variable a script may set: name, number, unit, the range a control\n"
     "offers, its initial value, a second name in a pilot's unit where there is one,\n"
     "and which gauges read it: those of the bundled panel, or with --panel those of\n"
     "FILE, whose variable lines are listed too, and the numbers its gauges read that\n"
     "nothing declares. --panel-lines prints them all as variable and flightgear lines.\n"},
    {"info", host::infoCommand, "info MODULE [GAUGE]  a module's gauges: sizes, variables, click areas",
     "usage: gaugehost info [--panel FILE] MODULE [GAUGE]\n"
     "What a panel author needs to place and script a module's gauges: each gauge's\n"
     "size, the variables it reads, whether it has lit artwork, and its click areas\n"
     "with their key events (names and numbers) and cursors. A variable the host does\n"
     "not know is named with the line that would declare it; --panel FILE makes the\n"
     "variables that panel declares known.\n"},
    {"explain", host::explainCommand, "explain MODULE GAUGE  why a gauge draws what it draws; --at X,Y: where a click goes",
     "usage: gaugehost explain MODULE GAUGE [--panel FILE] [--set NAME=VALUE ...] [--night LEVEL]\n"
     "                         [--at X,Y] [--json]\n"
     "One frame of the gauge with the variables set (names, pilot's names or numbers, as a\n"
     "script's set takes them; --panel FILE declares that panel's variables), then its\n"
     "chain, root first: each element's evaluation (hidden, frozen or zeroed by a failure),\n"
     "the source variable, what its callback was given and returned and the variables it\n"
     "read, a needle's table and angle (and whether its rate held it back), a slider's\n"
     "displacement, an icon's picture, a readout's text, whether it is drawn and why not,\n"
     "and its artwork by day or, with --night, at that light. --at: which click area takes\n"
     "a press at that gauge pixel, its cursor and key event, or why none does; then what a\n"
     "click there did. --json: the same as one JSON object (eval's keys for the values).\n"},
    {"screens", host::screensCommand, "screens PANEL [--json]  a panel file's screens: sizes and gauges' rectangles",
     "usage: gaugehost screens PANEL [--json]\n"
     "The screens a panel file lays out (screen lines, docs/serve.md), the panel's own\n"
     "first: each one's size and background, and every gauge on it with its rectangle\n"
     "and the line that places it. A screen's picture: the script's renderpanel\n"
     "--screen NAME.\n"},
    {"validate", host::validateCommand, "validate MODULE.. check modules' records and behaviour (--seed N, --json)",
     "usage: gaugehost validate [--seed N] [--json] [--actions N] [--instances N] [--cycles N] [--panel FILE]\n"
     "                          [--timeout S] [--no-fork] MODULE...\n"
     "Checks each module file's records and drives its gauges under stress in child\n"
     "processes (docs/validate.md). Exit status 1 when a check failed.\n"},
    {"protocol", host::protocolCommand, "protocol FILE | --panel PANEL  read a FlightGear protocol file, or write a panel's",
     "usage: gaugehost protocol FILE [--json]\n"
     "       gaugehost protocol --panel PANEL [--name NAME] [--out DIR] [--hz N] [--port N]\n"
     "FILE: what a FlightGear generic protocol file says (direction, separators, binary or\n"
     "text, each chunk's name, node, type, format, factor and offset), read as FlightGear\n"
     "2020.3 reads it; a file FlightGear would misread is refused with FILE:LINE and why.\n"
     "--panel: writes DIR/Protocol/NAME.xml (DIR default ., NAME default gaugehost), an\n"
     "<output> of every FlightGear property the panel's gauges and flightgear lines read,\n"
     "and prints the fgfs options that send it, one a line: --data=DIR and\n"
     "--generic=socket,out,HZ,127.0.0.1,PORT,udp,NAME (HZ default 120, PORT 5510).\n"},
    {"resources", resourcesCommand, "resources MODULE  list the bitmaps a module file carries",
     "usage: gaugehost resources MODULE\n"
     "One JSON line per bitmap the module file carries: id, size, bits per pixel, palette size.\n"},
    {"bitmap", bitmapCommand, "bitmap MODULE ID OUT.png  write one of a module's bitmaps as PNG",
     "usage: gaugehost bitmap MODULE ID OUT.png\n"
     "Writes one bitmap (ID decimal or 0x hex) as a palette PNG, its colours as stored.\n"},
    {"sheet", sheetCommand, "sheet MODULE OUT.png  write a contact sheet of a module's bitmaps",
     "usage: gaugehost sheet MODULE OUT.png\n"
     "Writes every bitmap of the module file on one labelled contact sheet.\n"},
#endif
};

// `run --help` lists the script commands with their usage.
void printScriptCommands(std::ostream &out)
{
    // Builds a throwaway host and runner with the same panel commands registered as runCommand
    // uses, so the usages listed match what run accepts.
    host::Host host{host::hostModel()};
    host::ScriptRunner script(host, out);
#ifndef GAUGEHOST_SCRIPTS_ONLY
    host::registerPanelCommands(script);
#endif
    for (const std::string &usage : script.usages())
        out << "  " << usage << "\n";
    out << "Numbers are decimal or 0x hexadecimal; # starts a comment (README.md, docs/host.md).\n";
}

// Finds --help or -h at any position, so "run x.gh -h" asks for help too.
bool asksForHelp(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// Exit statuses: 0 done, 1 the run failed (a script error, a failed check,
// a file that cannot be read), 2 the command line is wrong.
constexpr int UsageError = 2;

// The list of commands comes from the summaries in the Commands table.
void printUsage(std::ostream &out)
{
    out << "usage: gaugehost [--emulate-x86] COMMAND ...\n"
        << "       gaugehost --help | --version\n"
        << "commands:\n";
    for (const Command &command : Commands)
        out << "  " << command.summary << "\n";
    out << "exit status: 0 done, 1 the run failed, 2 a usage error\n";
}

// Prints the usage to standard error and returns status 2.
int usageError()
{
    printUsage(std::cerr);
    return UsageError;
}

} // namespace

int main(int argc, char **argv)
{
    // The emulator flag may stand before or after the command's name.
    std::vector<char *> arguments(argv, argv + argc);
    // Starts after the program name. erase returns the next position, so adjacent flags are all
    // removed: "validate --emulate-x86 a.gau" becomes "validate a.gau". A repeated flag calls
    // selectEmulator again.
    for (auto flag = arguments.begin() + 1; flag != arguments.end();) {
        if (std::strcmp(*flag, EmulateFlag) != 0) {
            ++flag;
            continue;
        }
        if (!selectEmulator())
            return UsageError;
        flag = arguments.erase(flag);
    }
    argc = static_cast<int>(arguments.size());
    // From here argv points into the arguments vector, which lives until main returns.
    argv = arguments.data();
    if (argc < 2)
        return usageError();
    // Top-level help is recognized only as the first argument; in any later position, the
    // command's own help check handles it.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printUsage(std::cout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::cout << "gaugehost " << GAUGEHOST_VERSION << "\n";
        return 0;
    }
    for (const Command &command : Commands) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        // Every command answers --help, before it reads any other argument.
        if (command.help && asksForHelp(argc - 2, argv + 2)) {
            std::cout << command.help;
            // Only run appends more to its help, namely the script commands.
            if (std::strcmp(command.name, "run") == 0)
                printScriptCommands(std::cout);
            return 0;
        }
        return command.main(argc - 2, argv + 2);
    }
    // An unknown name gets a suggestion drawn from every command name, then the usage, and exits
    // with status 2.
    std::vector<std::string> names;
    for (const Command &command : Commands)
        names.push_back(command.name);
    std::cerr << "gaugehost: unknown command \"" << argv[1] << "\"" << host::didYouMean(argv[1], names) << "\n";
    return usageError();
}
