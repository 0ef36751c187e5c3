// The serve command where its message depends on the machine: a port that
// another program holds, held here by a socket of the test's own.
#include "serve_command.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A listening socket on 127.0.0.1 at a port the system chose.
class HeldPort {
public:
    HeldPort()
    {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(socket_, 1) != 0 || getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort()
    {
        if (socket_ >= 0)
            close(socket_);
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;

    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

TEST(ServeCommand, APortInUseSuggestsAnotherPortOrPortZero)
{
    const HeldPort held;
    ASSERT_NE(held.port(), 0);
    const std::string port = std::to_string(held.port());
    std::vector<std::string> words = {"--panel", "default.panel", "--bind", "127.0.0.1", "--port", port};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());

    testing::internal::CaptureStderr();
    const int status = host::serveCommand(static_cast<int>(argv.size()), argv.data());
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("another program holds port " + port), std::string::npos) << said;
    EXPECT_NE(said.find("--port " + std::to_string(held.port() + 1)), std::string::npos) << said;
    EXPECT_NE(said.find("--port 0"), std::string::npos) << said;
}

} // namespace
