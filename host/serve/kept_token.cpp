#include "kept_token.h"

#include "access.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace host::serve {

std::string stateFolder()
{
    // As the XDG base directories have it: a relative XDG_STATE_HOME counts
    // as not set.
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/gaugehost";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/gaugehost";
    return {};
}

KeptToken keepToken(const std::string &given, const std::string &folder)
{
    namespace fs = std::filesystem;
    const fs::path file = fs::path(folder) / "token";
    // The kept one, as "EPOCH TOKEN made|given". A token the user gave is
    // theirs to give again: it serves no later run that is given none.
    uint64_t keptEpoch = 0;
    std::string keptToken, origin;
    if (!folder.empty()) {
        std::ifstream in(file);
        if (!(in >> keptEpoch >> keptToken >> origin) || !tokenProblem(keptToken).empty())
            keptEpoch = 0, keptToken.clear();
    }
    if (!keptToken.empty() && (given.empty() ? origin == "made" : given == keptToken))
        return {.token = keptToken, .epoch = keptEpoch};

    KeptToken kept{.token = given.empty() ? randomToken() : given};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Never the epoch of the token before, whatever the clock says.
    kept.epoch = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(now.count(), 1)), keptEpoch + 1);
    if (folder.empty()) {
        kept.problem = "neither XDG_STATE_HOME nor HOME names a folder to keep it in";
        return kept;
    }
    // Written beside the file and renamed over it, readable by the user
    // alone from the start.
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string temporary = file.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = std::to_string(kept.epoch) + " " + kept.token + (given.empty() ? " made" : " given") + "\n";
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int writeError = errno;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        kept.problem = "cannot write " + file.string() + ": " + std::strerror(written ? errno : writeError);
        ::unlink(temporary.c_str());
    }
    return kept;
}

} // namespace host::serve
