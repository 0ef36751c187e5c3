/*
 * Resolves file names relative to the file that names them, and explains why one is missing.
 * besideFile prefers the path joined to the naming file's folder when something exists there.
 * notFoundMessage looks in that same place first, then in the working folder. When neither holds
 * the file, it lists each place and searches each place's folder for a name that differs only in
 * case.
 */
#include "paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace host {

std::string besideFile(const std::string &path, const std::string &folder)
{
    namespace fs = std::filesystem;
    if (folder.empty() || path.empty() || fs::path(path).is_absolute())
        return path;
    const fs::path beside = fs::path(folder) / path;
    std::error_code error;
    // A filesystem error counts as not there, so the path comes back unchanged.
    return fs::exists(beside, error) ? beside.lexically_normal().string() : path;
}

std::string folderOf(const std::string &file)
{
    return std::filesystem::path(file).parent_path().string();
}

namespace {

bool sameButCase(const std::string &a, const std::string &b)
{
    // Bytes are lowered one at a time through unsigned char, as tolower requires for values above
    // 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::string notFoundMessage(const std::string &path, const std::string &folder, const std::string &besideWhat)
{
    namespace fs = std::filesystem;
    struct Place {
        std::string name;
        fs::path file;
    };
    std::vector<Place> places;
    // An absolute path has a single place, printed as "at" its full path.
    if (fs::path(path).is_absolute()) {
        places.push_back({"", fs::path(path)});
    } else {
        if (!folder.empty())
            places.push_back({"beside " + besideWhat, fs::absolute(fs::path(folder) / path).lexically_normal()});
        places.push_back({"in the working folder", fs::absolute(path).lexically_normal()});
    }
    std::error_code error;
    for (const Place &place : places)
        if (fs::exists(place.file, error))
            return "";
    std::string message = "there is no " + fs::path(path).filename().string();
    for (size_t i = 0; i < places.size(); ++i) {
        // Example: "there is no a.gau beside the panel (/p/a.gau) nor in the working folder
        // (/w/a.gau)".
        message += i == 0 ? " " : " nor ";
        message += places[i].name.empty() ? "at " + places[i].file.string()
                                          : places[i].name + " (" + places[i].file.string() + ")";
    }
    for (const Place &place : places) {
        const std::string wanted = place.file.filename().string();
        // A folder that cannot be listed sets error, which ends the scan of that place without
        // throwing.
        for (fs::directory_iterator entry(place.file.parent_path(), error), end; !error && entry != end;
             entry.increment(error))
            if (const std::string name = entry->path().filename().string(); name != wanted && sameButCase(name, wanted))
                return message + " (did you mean \"" + name + "\"" + (place.name.empty() ? "" : " " + place.name) +
                       "? file names differ in case here)";
    }
    return message;
}

} // namespace host
