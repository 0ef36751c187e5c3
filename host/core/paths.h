// Paths that a file names: relative to the file that names them.
#pragma once

#include <string>

namespace host {

// path as the file in folder means it: an absolute path as it is; a
// relative one beside that file when it exists there, else as it is (taken
// from the working folder, where scripts run from the bin folder find the
// modules beside gaugehost). An empty folder leaves the path as it is.
std::string besideFile(const std::string &path, const std::string &folder);

// The folder of a file's path ("" for a bare name).
std::string folderOf(const std::string &file);

// Why path, as a file in folder names it (besideFile), leads to no file: every
// place it was looked for, in order, and a file in one of them whose name
// differs only in case. besideWhat names the file in folder for people ("the
// panel", "the script"). "" when the file is there.
std::string notFoundMessage(const std::string &path, const std::string &folder, const std::string &besideWhat);

} // namespace host
