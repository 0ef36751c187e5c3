// The live panel's server: HTTP for the page's own files and a WebSocket for
// the panel, on one port, on a network thread of its own. The server never
// calls into the host: what pages send goes to the panel thread's inbox, and
// what the panel sends is queued per page, within bounds, so that a slow or
// vanished page never holds the panel or another page up.
#pragma once

#include "access.h"
#include "channels.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::serve {

// One file of the page, built into the program.
struct PageFile {
    std::string_view path;        // "/", "/panel.js", ...
    std::string_view contentType;
    std::string_view body;
};
// The page's files (page_files.cpp, generated from host/serve/page/).
const PageFile *findPageFile(std::string_view path);

// What the server answers to a request target before it looks for a file:
// 0 when the target may name a file, else the status to answer with.
int screenTarget(std::string_view target);

struct ServerOptions {
    std::string address = "127.0.0.1"; // numbers, or "localhost"
    uint16_t port = 0;                  // 0: any free one
    std::vector<std::string> allowHosts;
    // Needed of every request when not empty (access.h).
    std::string token;
};

class Server : public Outbox {
public:
    // Listens on the options' address and port; throws HostError when it
    // cannot (a port in use, an address not of this machine).
    Server(ServerOptions options, Inbox &inbox);
    ~Server() override;

    uint16_t port() const;
    // Serves until stop(), on the calling thread.
    void run();
    // Ends run(), from any thread.
    void stop();
    // From the panel thread: queues a message for one page or all.
    void send(ClientId client, MessagePtr message) override;
    // Pages connected now.
    size_t clientCount() const;
    bool watched() const override { return clientCount() > 0; }

    struct State;

private:
    // What runs on the network thread refers to the state by pointer: the
    // connections' handlers are freed with the io_context inside it when
    // the server goes. Shared ownership would make a cycle that outlives it.
    std::unique_ptr<State> state_;
};

// One connection served by the server's own sessions over a stream held in
// memory instead of a socket, as a server listening on the options' address
// and port would serve a client at peer: the fuzzer's way in. Runs on the
// calling thread, only when poll() is called.
class MemoryConnection {
public:
    MemoryConnection(ServerOptions options, Inbox &inbox, std::string peer = "127.0.0.1");
    ~MemoryConnection();

    // Bytes from the client.
    void write(std::string_view bytes);
    // The client closes its end: the server reads the end of the stream
    // after what it was sent.
    void closeClient();
    // A message of the panel for every page, as Server::send queues it.
    void send(MessagePtr message);
    // Runs what the server can do without waiting for the client or a clock.
    void poll();
    // What the server has written to the client since the last call.
    std::string takeAnswer();

private:
    struct Streams;
    std::unique_ptr<Server::State> state_;
    std::unique_ptr<Streams> streams_;
};

} // namespace host::serve
