#include "serve_command.h"

#include "addresses.h"
#include "flightgear_link.h"
#include "kept_token.h"
#include "live_panel.h"
#include "numbers.h"
#include "server.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char *Usage =
    "usage: gaugehost serve [--panel FILE] [--port N] [--bind ADDR] [--rate FPS] [--ambient A]\n"
    "                       [--script FILE [--loop]] [--flightgear HOST:PORT [--generic UDPPORT]]\n"
    "                       [--allow-host NAME]... [--token TOKEN] [--edit]\n"
    "Flies the panel live in a browser at http://ADDR:PORT/ (docs/serve.md) until Ctrl-C, SIGTERM or SIGHUP.\n"
    "--edit lets its pages lay out the panel file's screens and save the file (/?screen=NAME&edit).\n"
    "Bound beyond loopback, every request needs the token: --token, else GAUGEHOST_TOKEN, else a\n"
    "random one, kept across restarts in $XDG_STATE_HOME/gaugehost/token; the address printed carries it.\n";

struct ServeOptions {
    serve::LiveOptions live;
    serve::ServerOptions server{.address = "127.0.0.1", .port = 8080};
};

// A value an option cannot take, in a sentence that says what it takes.
struct OptionError : HostError {
    using HostError::HostError;
};

uint16_t portOption(const std::string &value)
{
    int64_t port = -1;
    try {
        port = parseInteger(value);
    } catch (const NumberError &) {
    }
    if (port < 0 || port > 65535)
        throw OptionError("--port takes a port number from 0 to 65535 (0 lets the system pick a free one), not " +
                          value);
    return static_cast<uint16_t>(port);
}

// An address the server can listen on: an IPv4 or IPv6 address, or localhost.
bool listenableAddress(const std::string &address)
{
    unsigned char bytes[sizeof(in6_addr)];
    return address == "localhost" || inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// Whether another socket holds the port at that address, as binding the
// server there would find.
bool portInUse(const std::string &address, uint16_t port)
{
    const std::string ip = numericAddress(address);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const bool isV4 = inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1;
    if (!isV4 && inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) != 1)
        return false;
    const int probe = socket(isV4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
    if (probe < 0)
        return false;
    const int on = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // as the server binds
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    const int bound = isV4 ? bind(probe, reinterpret_cast<const sockaddr *>(&v4), sizeof v4)
                           : bind(probe, reinterpret_cast<const sockaddr *>(&v6), sizeof v6);
    const bool inUse = bound != 0 && errno == EADDRINUSE;
    close(probe);
    return inUse;
}

// The server listening as asked; a port that another program holds gets a
// way out in the message.
std::unique_ptr<serve::Server> listen(const serve::ServerOptions &options, serve::Inbox &inbox)
{
    try {
        return std::make_unique<serve::Server>(options, inbox);
    } catch (const HostError &error) {
        if (options.port == 0 || !portInUse(options.address, options.port))
            throw;
        const std::string another =
            options.port < 65535 ? " (--port " + std::to_string(options.port + 1) + ", say)" : "";
        throw HostError(std::string(error.what()) + "; another program holds port " + std::to_string(options.port) +
                        ": choose another port" + another + ", or --port 0 to let the system pick a free one");
    }
}

// Returns 0 when parsed, else the exit status.
int parseOptions(int argc, char **argv, ServeOptions &options)
{
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << Usage;
            return -1;
        }
        if (option == "--loop") {
            options.live.loop = true;
            continue;
        }
        if (option == "--edit") {
            options.live.edit = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "gaugehost serve: " << option << " needs a value\n" << Usage;
            return 2;
        }
        const std::string value = argv[++i];
        try {
            if (option == "--panel") {
                options.live.panelFile = value;
            } else if (option == "--script") {
                options.live.scriptFile = value;
            } else if (option == "--flightgear") {
                try {
                    link::parseAddress(value, option);
                } catch (const HostError &error) {
                    const std::string why = error.what();
                    throw OptionError(why.starts_with(option) ? why
                                                              : "--flightgear takes FlightGear's HOST:PORT "
                                                                "(localhost:5400, say); in " + value + ", " + why);
                }
                options.live.flightGear = value;
            } else if (option == "--generic") {
                try {
                    options.live.genericPort = link::parsePort(value);
                } catch (const HostError &error) {
                    throw OptionError("--generic takes the UDP port FlightGear sends the panel's records to "
                                      "(gaugehost protocol --panel); " + std::string(error.what()));
                }
            } else if (option == "--bind") {
                if (!listenableAddress(value))
                    throw OptionError("--bind takes an IP address of this machine (127.0.0.1, 0.0.0.0, ::1) or "
                                      "localhost, not " + value);
                options.server.address = value;
            } else if (option == "--allow-host") {
                options.server.allowHosts.push_back(value);
            } else if (option == "--token") {
                options.server.token = value;
            } else if (option == "--port") {
                options.server.port = portOption(value);
            } else if (option == "--rate") {
                const double rate = parseValue(value);
                if (!(rate >= 1.0 && rate <= 100.0))
                    throw NumberError("--rate takes 1 to 100 frames a second");
                options.live.rate = rate;
            } else if (option == "--ambient") {
                const double ambient = parseValue(value);
                if (!(ambient >= 0.0 && ambient <= 1.0))
                    throw NumberError("--ambient takes 0 to 1");
                options.live.ambient = ambient;
            } else {
                std::cerr << "gaugehost serve: unknown option " << option << "\n" << Usage;
                return 2;
            }
        } catch (const OptionError &error) {
            std::cerr << "gaugehost serve: " << error.what() << "\n";
            return 2;
        } catch (const NumberError &error) {
            std::cerr << "gaugehost serve: " << option << ": " << error.what() << "\n";
            return 2;
        }
    }
    if (options.live.genericPort && options.live.flightGear.empty()) {
        std::cerr << "gaugehost serve: --generic needs --flightgear (key events go over its WebSocket)\n";
        return 2;
    }
    if (options.live.loop && options.live.scriptFile.empty()) {
        std::cerr << "gaugehost serve: --loop needs --script\n";
        return 2;
    }
    // From the environment, a token stays out of the process list.
    if (const char *token = std::getenv("GAUGEHOST_TOKEN"); options.server.token.empty() && token && *token)
        options.server.token = token;
    if (!options.server.token.empty()) {
        if (const std::string problem = serve::tokenProblem(options.server.token); !problem.empty()) {
            std::cerr << "gaugehost serve: --token: " << problem << "\n";
            return 2;
        }
    }
    return 0;
}

// The addresses a browser elsewhere reaches this machine by, for a server
// bound to every address: the IPv4 addresses of the interfaces that are up,
// loopback last.
std::vector<std::string> machineAddresses()
{
    std::vector<std::string> outside, loopback;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
                continue;
            char text[INET_ADDRSTRLEN];
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
                (serve::isLoopbackAddress(text) ? loopback : outside).push_back(text);
        }
        freeifaddrs(list);
    }
    outside.insert(outside.end(), loopback.begin(), loopback.end());
    return outside;
}

// The addresses to open the panel at, each with the token if one is needed.
std::vector<std::string> panelAddresses(const serve::ServerOptions &options, uint16_t port)
{
    std::vector<std::string> hosts;
    if (serve::isUnspecifiedAddress(options.address))
        hosts = machineAddresses();
    if (hosts.empty())
        hosts.push_back(options.address.find(':') != std::string::npos ? "[" + options.address + "]"
                                                                         : options.address);
    std::vector<std::string> addresses;
    for (const std::string &host : hosts)
        addresses.push_back("http://" + host + ":" + std::to_string(port) + "/" +
                            (options.token.empty() ? "" : "?token=" + options.token));
    return addresses;
}

} // namespace

int serveCommand(int argc, char **argv)
{
    ServeOptions options;
    if (const int status = parseOptions(argc, argv, options))
        return status < 0 ? 0 : status;
    // A script named on the command line is the user's, from where they are.
    if (!options.live.scriptFile.empty() && !fs::exists(options.live.scriptFile)) {
        const fs::path besideHost = fs::canonical("/proc/self/exe").parent_path() / options.live.scriptFile;
        if (options.live.panelFile.empty() && fs::exists(besideHost))
            options.live.scriptFile = besideHost.string();
    }
    if (!options.live.scriptFile.empty())
        options.live.scriptFile = fs::absolute(options.live.scriptFile).string();
    // Without --panel, the default panel with its modules beside gaugehost.
    if (options.live.panelFile.empty()) {
        const fs::path home = fs::canonical("/proc/self/exe").parent_path();
        std::error_code error;
        fs::current_path(home, error);
        options.live.panelFile = "default.panel";
    }
    // SIGINT, SIGTERM and SIGHUP (the terminal closed) are taken by a thread
    // of their own, so that they reach neither the panel thread in the middle
    // of a module call nor the network thread: each ends the server in order,
    // a recording finished. SIGPIPE is ignored: a peer that went away is an
    // error of that connection's write, not the end of the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // Beyond loopback the panel is everyone's on the network but for
        // the token.
        const std::string bindAddress = numericAddress(options.server.address);
        if (!options.server.token.empty() || !serve::isLoopbackAddress(bindAddress)) {
            // Kept across restarts, so that the pages that hold its cookie
            // keep working.
            const serve::KeptToken kept = serve::keepToken(options.server.token, serve::stateFolder());
            if (!kept.problem.empty())
                std::cerr << "gaugehost serve: the token is for this run only: " << kept.problem << "\n";
            options.server.token = kept.token;
            options.server.tokenEpoch = kept.epoch;
        }
        serve::Inbox inbox;
        const std::unique_ptr<serve::Server> listening = listen(options.server, inbox);
        serve::Server &server = *listening;
        serve::LivePanel live(options.live, server);
        std::atomic<bool> stop{false};
        std::thread network([&] { server.run(); });
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&signals, &signal);
            stop = true;
        });
        const std::vector<std::string> addresses = panelAddresses(options.server, server.port());
        std::cout << "serving " << options.live.panelFile << " at " << addresses.front() << "\n";
        for (size_t i = 1; i < addresses.size(); ++i)
            std::cout << "  and at " << addresses[i] << "\n";
        std::cout << std::flush;
        int status = 0;
        try {
            live.run(inbox, [&] { return stop.load(); });
        } catch (const std::exception &error) {
            std::cerr << "gaugehost serve: " << error.what() << "\n";
            status = 1;
        }
        server.stop();
        network.join();
        if (!stop) {
            // The panel ended by itself: the signal thread is still waiting.
            pthread_kill(waiter.native_handle(), SIGTERM);
        }
        waiter.join();
        return status;
    } catch (const std::exception &error) {
        std::cerr << "gaugehost serve: " << error.what() << "\n";
        return 1;
    }
}

} // namespace host
