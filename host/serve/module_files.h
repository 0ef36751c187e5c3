// The live panel's module files: the host runs private copies of them, so
// that a rebuild may rewrite a file in place (which would pull the pages
// from under a library mapped from it) and a reload finds the new file under
// a name of its own. What the user reads names their own files, never the
// copies.
#pragma once

#include "panel.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host::serve {

class ModuleFiles {
public:
    // One file of the panel and the copy the host runs.
    struct File {
        std::string path; // as the panel file gives it, relative to the working folder
        std::filesystem::file_time_type written;
        uintmax_t size = 0;
        std::string running;
    };

    // Copies every module file the entries name; throws when one cannot be.
    explicit ModuleFiles(const std::vector<render::PanelEntry> &entries);
    // The copies go; those still loaded keep their mappings.
    ~ModuleFiles();
    ModuleFiles(const ModuleFiles &) = delete;
    ModuleFiles &operator=(const ModuleFiles &) = delete;

    // The entries with each module named by the copy that runs.
    std::vector<render::PanelEntry> running(const std::vector<render::PanelEntry> &entries) const;
    // The module file a running copy was taken from.
    std::string originalOf(const std::string &running) const;
    // A message with every copy's name replaced by its file's.
    std::string inUserTerms(std::string text) const;

    // The files written since they were last looked at, each settled (the
    // same a moment later). With everything, every file. Looks at most
    // every ReloadInterval.
    std::vector<File *> changed(bool everything);
    // A fresh copy of the file, checked in a host of its own: it loads and
    // has every gauge the entries take from it. Throws HostError, in the
    // user's terms, and leaves no copy behind when it does not do.
    std::string freshCopy(const File &file, const std::vector<render::PanelEntry> &entries);
    // The fresh copy runs from now on; the old one goes.
    void adopt(File &file, std::string fresh);

    static constexpr auto ReloadInterval = std::chrono::milliseconds(500);

private:
    std::string copyOf(const std::string &path);

    std::vector<File> files_;
    std::filesystem::path folder_; // of the copies
    unsigned copies_ = 0;
    std::chrono::steady_clock::time_point nextLook_;
};

} // namespace host::serve
