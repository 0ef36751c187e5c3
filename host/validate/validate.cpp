// The validator's driver: runs the checks of each module in child processes,
// gathers them into one report and prints it as text or JSON.
#include "validate_internal.h"

#include "json.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>

namespace host::validate {

// Any value outside the three enumerators falls through the switch and yields "?".
const char *levelName(Level level)
{
    switch (level) {
    case Level::Pass: return "PASS";
    case Level::Warn: return "WARN";
    case Level::Fail: return "FAIL";
    }
    return "?";
}

void Check::add(Level findingLevel, const std::string &finding)
{
    // Relies on the enum order Pass < Warn < Fail, so a check's level only rises: a warning after
    // a failure leaves it FAIL.
    if (findingLevel > level)
        level = findingLevel;
    // Only the first MaxFindings (8) texts are kept, but findingCount counts every call. With 10
    // findings, 8 are stored, the count is 10, and printText adds "... and 2 more".
    if (findings.size() < MaxFindings)
        findings.push_back(finding);
    ++findingCount;
}

bool Report::failed() const
{
    return count(Level::Fail) > 0;
}

size_t Report::count(Level level) const
{
    size_t total = 0;
    // Rescans every check of every module on each call; the printers call this several times per
    // report.
    for (const ModuleReport &module : modules)
        for (const Check &check : module.checks)
            total += check.level == level;
    return total;
}

namespace {

void absorb(Report &report, ModuleReport &module, ChildResult &&result)
{
    // Moves the child's checks into the module and adds its counters to the run's totals, so the
    // result is consumed.
    for (Check &check : result.checks)
        module.checks.push_back(std::move(check));
    report.stressActions += result.stressActions;
    report.stressSeconds += result.stressSeconds;
    report.loadCycles += result.loadCycles;
}

// The gauges the structure walk found, in list order.
std::vector<std::string> gaugeNames(const ModuleReport &module)
{
    std::vector<std::string> names;
    // Only "header" checks name gauges. Duplicates are skipped, so each gauge appears once, at its
    // first position.
    for (const Check &check : module.checks)
        if (check.name == "header" && std::find(names.begin(), names.end(), check.gauge) == names.end())
            names.push_back(check.gauge);
    return names;
}

bool loaded(const ModuleReport &module)
{
    // A module with no "load" check at all still counts as loaded. Only a failed one stops the
    // later stages.
    for (const Check &check : module.checks)
        if (check.name == "load" && check.level == Level::Fail)
            return false;
    return true;
}

// Module checks first, then each gauge's, in gauge list order.
void order(ModuleReport &module)
{
    const std::vector<std::string> names = gaugeNames(module);
    auto rank = [&](const Check &check) -> size_t {
        // Module-wide checks rank 0, and gauges rank 1 plus their list index. A gauge with no
        // header check ranks names.size() + 1, after all listed gauges.
        if (check.gauge.empty())
            return 0;
        return 1 + static_cast<size_t>(std::find(names.begin(), names.end(), check.gauge) - names.begin());
    };
    // Stable, so checks keep their arrival order within each group.
    std::stable_sort(module.checks.begin(), module.checks.end(),
                     [&](const Check &a, const Check &b) { return rank(a) < rank(b); });
}

} // namespace

Report validateModules(const std::vector<std::string> &paths, const Options &options)
{
    Report report;
    report.seed = options.seed;
    for (const std::string &path : paths) {
        ModuleReport module{path, {}};
        // The structure child runs first. Its header checks supply the gauge list and its load
        // check decides whether anything else runs. A crash here is reported as a module-wide
        // failed "load" check, which also skips the behaviour and load-cycle stages.
        absorb(report, module,
               runIsolated([&](ChildResult &result) { structureChild(path, result); }, options.isolate,
                           options.timeoutSeconds, "", "load", options.seed));
        // The gauge list is read after the structure checks are absorbed, so it holds exactly the
        // gauges that walk reported.
        if (loaded(module)) {
            for (const std::string &gauge : gaugeNames(module))
                absorb(report, module,
                       runIsolated([&](ChildResult &result) { behaviourChild(path, gauge, options, result); },
                                   options.isolate, options.timeoutSeconds, gauge, "stress: no crash", options.seed));
            absorb(report, module,
                   runIsolated([&](ChildResult &result) { loadCycleChild(path, options, result); }, options.isolate,
                               options.timeoutSeconds, "", "load cycling", options.seed));
        }
        // Sorted before storing, since printText's grouping by gauge depends on this order.
        order(module);
        report.modules.push_back(std::move(module));
    }
    return report;
}

// ---------------------------------------------------------------- output

void printText(const Report &report, std::ostream &out)
{
    for (const ModuleReport &module : report.modules) {
        out << module.path << "\n";
        std::string gauge;
        for (const Check &check : module.checks) {
            // The current gauge starts empty, so module checks print with no heading. A heading
            // appears each time the gauge changes, which relies on order() having grouped the
            // checks.
            if (check.gauge != gauge) {
                gauge = check.gauge;
                out << "  gauge \"" << gauge << "\"\n";
            }
            const std::string indent = gauge.empty() ? "  " : "    ";
            out << indent << levelName(check.level) << "  " << check.name;
            if (!check.detail.empty())
                out << " (" << check.detail << ")";
            out << "\n";
            for (const std::string &finding : check.findings)
                out << indent << "      " << finding << "\n";
            // Prints only the count of findings beyond the stored ones.
            if (check.findingCount > check.findings.size())
                out << indent << "      ... and " << check.findingCount - check.findings.size() << " more\n";
        }
    }
    const size_t total = report.count(Level::Pass) + report.count(Level::Warn) + report.count(Level::Fail);
    // A zero duration gives a rate of 0 instead of a division by zero. The cast then drops the
    // fraction, for example 1234.9 actions/s prints as 1234.
    const double rate = report.stressSeconds > 0 ? report.stressActions / report.stressSeconds : 0.0;
    out << total << " checks: " << report.count(Level::Pass) << " passed, " << report.count(Level::Warn)
        << " warnings, " << report.count(Level::Fail) << " failed\n";
    out << "stress: " << report.stressActions << " actions in " << report.stressSeconds << " s ("
        << static_cast<long long>(rate) << " actions/s); load cycles: " << report.loadCycles << "\n";
    out << "seed " << report.seed << " (replay with --seed " << report.seed << ")\n";
}

void printJson(const Report &report, std::ostream &out)
{
    // The JSON is written by hand: each element after the first is preceded by a comma chosen by
    // its index, and every text goes through json::string.
    out << "{\"seed\":" << report.seed << ",\"modules\":[";
    for (size_t m = 0; m < report.modules.size(); ++m) {
        const ModuleReport &module = report.modules[m];
        out << (m ? "," : "") << "{\"path\":" << json::string(module.path) << ",\"checks\":[";
        for (size_t c = 0; c < module.checks.size(); ++c) {
            const Check &check = module.checks[c];
            out << (c ? "," : "") << "{\"gauge\":" << json::string(check.gauge)
                << ",\"check\":" << json::string(check.name) << ",\"result\":\"" << levelName(check.level) << "\"";
            // "detail" is left out entirely when empty, unlike in the summary fields.
            if (!check.detail.empty())
                out << ",\"detail\":" << json::string(check.detail);
            out << ",\"findingCount\":" << check.findingCount << ",\"findings\":[";
            for (size_t f = 0; f < check.findings.size(); ++f)
                out << (f ? "," : "") << json::string(check.findings[f]);
            out << "]}";
        }
        out << "]}";
    }
    // The same zero guard as the text output, but the rate keeps its fraction through
    // json::number.
    const double rate = report.stressSeconds > 0 ? report.stressActions / report.stressSeconds : 0.0;
    out << "],\"summary\":{\"passed\":" << report.count(Level::Pass) << ",\"warnings\":" << report.count(Level::Warn)
        << ",\"failed\":" << report.count(Level::Fail) << ",\"stressActions\":" << report.stressActions
        << ",\"stressSeconds\":" << json::number(report.stressSeconds)
        << ",\"actionsPerSecond\":" << json::number(rate) << ",\"loadCycles\":" << report.loadCycles << "}}\n";
}

} // namespace host::validate
