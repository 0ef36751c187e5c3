// What passes between the network and the panel thread: messages to the
// pages (the outbox) and what the pages send and do (the inbox).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host::serve {

// One message to a page: JSON text, or a binary frame (draw_stream.h).
struct Message {
    bool binary = false;
    std::string data;
    // A frame: how many frames with changes the panel had sent when it was
    // made, so that a page that misses some can be sent the panel in full.
    uint64_t sequence = 0;
    // A frame no page may miss, since what follows it builds on it (the
    // layout and the bitmaps): never dropped for a page that fell behind.
    bool setup = false;
    // Every gauge in full for a page that fell behind: the frames after it
    // build on it, those before it no longer matter.
    bool catchUp = false;
    // A frame's screen (the panel file's screen lines; empty: the panel's
    // own): a page gets the frames of the screen it shows, and no other.
    std::string screen;
};
using MessagePtr = std::shared_ptr<const Message>;

// Client ids; 0 means every client.
using ClientId = uint64_t;
constexpr ClientId Everyone = 0;

// Where the panel's messages go: the server's clients.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void send(ClientId client, MessagePtr message) = 0;
    // False while no page watches: frames need not be made then.
    virtual bool watched() const { return true; }
};

// What reaches the panel thread from the network.
struct Inbound {
    // Joined: a page connected, showing the screen that text names (empty:
    // the panel). CaughtUp: a page that fell behind has drawn what it was
    // sent. Left: a page's connection ended (what it held is let go).
    enum class Kind { Joined, Text, CaughtUp, Left } kind;
    ClientId client;
    std::string text;
};

// A thread-safe queue into the panel thread.
class Inbox {
public:
    void push(Inbound inbound);
    std::vector<Inbound> take();
    // Waits until something is in the queue (true) or the deadline passes
    // (false).
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Inbound> items_;
};

} // namespace host::serve
