#include "serve_command.h"

#include "live_panel.h"
#include "numbers.h"
#include "server.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pthread.h>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char *Usage =
    "usage: gaugehost serve [--panel FILE] [--port N] [--bind ADDR] [--rate FPS] [--ambient A]\n"
    "                       [--script FILE [--loop]] [--flightgear HOST:PORT]\n"
    "                       [--allow-host NAME]... [--token TOKEN]\n"
    "Flies the panel live in a browser at http://ADDR:PORT/ (docs/serve.md) until Ctrl-C, SIGTERM or SIGHUP.\n"
    "Bound beyond loopback, every request needs the token: --token, else GAUGEHOST_TOKEN, else a\n"
    "random one; the address printed carries it.\n";

struct ServeOptions {
    serve::LiveOptions live;
    serve::ServerOptions server{.address = "127.0.0.1", .port = 8080};
};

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
                options.live.flightGear = value;
            } else if (option == "--bind") {
                options.server.address = value;
            } else if (option == "--allow-host") {
                options.server.allowHosts.push_back(value);
            } else if (option == "--token") {
                options.server.token = value;
            } else if (option == "--port") {
                const int64_t port = parseInteger(value);
                if (port < 0 || port > 65535)
                    throw NumberError("--port takes 0 to 65535");
                options.server.port = static_cast<uint16_t>(port);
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
        } catch (const NumberError &error) {
            std::cerr << "gaugehost serve: " << option << ": " << error.what() << "\n";
            return 2;
        }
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
        const std::string bindAddress =
            options.server.address == "localhost" ? "127.0.0.1" : options.server.address;
        if (options.server.token.empty() && !serve::isLoopbackAddress(bindAddress))
            options.server.token = serve::randomToken();
        serve::Inbox inbox;
        serve::Server server(options.server, inbox);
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
