/*
 * Reads the validate command's options into validate::Options and checks every --panel file by
 * declaring it into a fresh Variables table. If no seed was given it picks one, then runs
 * validateModules over the module paths and prints the report as text or as JSON. Usage problems
 * return 2 through usage(), a faulty panel file returns 1 before any module runs, and otherwise
 * the report decides 0 or 1.
 */
#include "validate_command.h"

#include "host.h"
#include "host_model.h"
#include "validate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <random>

namespace host {
namespace {

int usage()
{
    std::cerr << "usage: gaugehost validate [--seed N] [--json] [--actions N] [--instances N] [--cycles N]\n"
                 "                          [--timeout S] [--no-fork] [--panel FILE] MODULE...\n";
    return 2;
}

// strtoull accepts a leading minus and wraps, so "-1" would become a huge count; the
// first-character test refuses it. Base 0 reads "0x10" as 16, and trailing text or overflow is
// refused.
bool parseCount(const char *text, uint64_t &value)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && *end == '\0' && text[0] != '-';
}

} // namespace

int validateCommand(int argc, char **argv)
{
    using namespace validate;
    Options options;
    bool json = false;
    bool seeded = false;
    std::vector<std::string> paths;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        uint64_t value = 0;
        // This takes the next argument only if one exists. A bad count still consumes it, but the
        // caller then stops with usage().
        auto next = [&](uint64_t &into) { return i + 1 < argc && parseCount(argv[++i], into); };
        if (argument == "--json") {
            json = true;
        } else if (argument == "--no-fork") {
            options.isolate = false;
        } else if (argument == "--panel") {
            if (i + 1 >= argc)
                return usage();
            options.variableFiles.push_back(argv[++i]);
        } else if (argument == "--seed") {
            if (!next(value))
                return usage();
            options.seed = value;
            seeded = true;
        } else if (argument == "--actions" || argument == "--instances" || argument == "--cycles" ||
                   argument == "--timeout") {
            if (!next(value))
                return usage();
            if (argument == "--actions")
                options.actions = value;
            else if (argument == "--instances")
                options.instances = std::max<uint64_t>(value, 1);
            else if (argument == "--cycles")
                options.loadCycles = value;
            else
                options.timeoutSeconds = static_cast<unsigned>(std::max<uint64_t>(value, 1));
        } else if (argument.rfind("--", 0) == 0) {
            std::cerr << "gaugehost validate: unknown option " << argument << "\n";
            return usage();
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.empty())
        return usage();
    // A faulty line stops here, by file and line, before any module runs.
    for (const std::string &file : options.variableFiles) {
        try {
            // Each file gets its own table holding only the host's lines, so it is checked alone
            // and not against the files before it.
            Variables variables{hostVariableLines()};
            variables.declareFromFile(file, true);
        } catch (const std::exception &error) {
            std::cerr << "gaugehost validate: " << error.what() << "\n";
            return 1;
        }
    }
    // An unseeded run draws its seed from random_device, kept below 1000000.
    if (!seeded)
        options.seed = std::random_device{}() % 1000000;

    const Report report = validateModules(paths, options);
    if (json)
        printJson(report, std::cout);
    else
        printText(report, std::cout);
    return report.failed() ? 1 : 0;
}

} // namespace host
