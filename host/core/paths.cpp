#include "paths.h"

#include <filesystem>

namespace host {

std::string besideFile(const std::string &path, const std::string &folder)
{
    namespace fs = std::filesystem;
    if (folder.empty() || path.empty() || fs::path(path).is_absolute())
        return path;
    const fs::path beside = fs::path(folder) / path;
    std::error_code error;
    return fs::exists(beside, error) ? beside.lexically_normal().string() : path;
}

std::string folderOf(const std::string &file)
{
    return std::filesystem::path(file).parent_path().string();
}

} // namespace host
