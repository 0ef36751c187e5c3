#include "serve_command.h"

#include "live_panel.h"
#include "numbers.h"
#include "server.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include <pthread.h>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char *Usage =
    "usage: gaugehost serve [--panel FILE] [--port N] [--bind ADDR] [--rate FPS] [--ambient A]\n"
    "                       [--script FILE [--loop]] [--flightgear HOST:PORT]\n"
    "Flies the panel live in a browser at http://ADDR:PORT/ (docs/serve.md) until Ctrl-C, SIGTERM or SIGHUP.\n";

struct ServeOptions {
    serve::LiveOptions live;
    std::string address = "127.0.0.1";
    uint16_t port = 8080;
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
                options.address = value;
            } else if (option == "--port") {
                const int64_t port = parseInteger(value);
                if (port < 0 || port > 65535)
                    throw NumberError("--port takes 0 to 65535");
                options.port = static_cast<uint16_t>(port);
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
    return 0;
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
        serve::Inbox inbox;
        serve::Server server(options.address, options.port, inbox);
        serve::LivePanel live(options.live, server);
        std::atomic<bool> stop{false};
        std::thread network([&] { server.run(); });
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&signals, &signal);
            stop = true;
        });
        std::cout << "serving " << options.live.panelFile << " at http://" << options.address << ":"
                  << server.port() << "/" << std::endl;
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
