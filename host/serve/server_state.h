// The server's insides, shared by its units: its state, and the two kinds
// of session a connection becomes (http_session.cpp, websocket_session.cpp).
// Private to host/serve.
#pragma once

#include "access.h"
#include "page_stream.h"
#include "server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Refusals, one line each on standard error; a client that is refused over
// and over fills no disk.
class RefusalLog {
public:
    void write(const std::string &peer, const std::string &reason)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart_ > Window) {
            if (hidden_ > 0)
                std::cerr << "gaugehost serve: " << hidden_ << " more refusals not shown\n";
            windowStart_ = now;
            shown_ = 0;
            hidden_ = 0;
        }
        if (shown_ >= LinesPerWindow) {
            ++hidden_;
            return;
        }
        ++shown_;
        std::cerr << "gaugehost serve: refused " << peer << ": " << reason << "\n";
    }

private:
    static constexpr auto Window = std::chrono::seconds(60);
    static constexpr int LinesPerWindow = 30;
    std::chrono::steady_clock::time_point windowStart_{};
    int shown_ = 0;
    int hidden_ = 0;
};

class WebSocketSession;

struct Server::State {
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    Inbox *inbox = nullptr;
    // Used on the network thread only.
    std::optional<AccessGate> gate;
    RefusalLog refusals;
    std::mutex mutex; // guards sessions, read from other threads for counts
    std::map<ClientId, std::weak_ptr<WebSocketSession>> sessions;
    std::atomic<ClientId> nextClient{1};

    void deliver(ClientId client, const MessagePtr &message);
};

// A connection's life as HTTP: requests answered until one is upgraded to
// a WebSocket.
void startHttp(Server::State *state, PageStream stream);
// A connection upgraded by request: a page's WebSocket from now on.
void startWebSocket(Server::State *state, PageStream stream, http::request<http::string_body> request);

} // namespace host::serve
