#include "server.h"

#include "addresses.h"
#include "messages.h"
#include "page_stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>

namespace host::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr size_t MaxHeaderBytes = 8 * 1024;
constexpr size_t MaxTargetBytes = 2 * 1024;
constexpr size_t MaxPageMessage = 4 * 1024;
// A page that has this many frames waiting gets no more until it catches up,
// then one frame of the whole panel's drawing; text messages beyond their
// bound are dropped.
// Waiting means written to the socket not yet, or, once the page says what
// it has drawn, not drawn yet: the browser reads frames off the socket long
// before it draws them, and a socket's buffers hold a second of frames.
// Eight undrawn frames keep 60 frames a second flowing to a page whose
// round trip is up to 130 ms (a busy Wi-Fi), while a page that draws
// slower than the panel runs is never more than eight frames behind.
constexpr size_t MaxQueuedFrames = 4;
constexpr size_t MaxUndrawnFrames = 8;
constexpr size_t MaxQueuedTexts = 256;
constexpr auto IdleTimeout = std::chrono::seconds(30);
// The kernel would grow it to megabytes on its own: tens of frames of lag.
constexpr int SendBufferBytes = 128 * 1024;

// {"type":"drawn"}: the page has drawn a frame. It is the network thread's
// business, not the panel's.
bool isDrawnMessage(const std::string &text)
{
    if (text.size() > 64 || text.find(messages::Drawn) == std::string::npos)
        return false;
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || message.size() != 1)
        return false;
    const auto type = message.find("type");
    return type != message.end() && type->is_string() && type->get<std::string>() == messages::Drawn;
}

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

} // namespace

int screenTarget(std::string_view target)
{
    if (target.size() > MaxTargetBytes)
        return 400;
    if (target.empty() || target[0] != '/')
        return 400;
    // No escapes and no steps up, whatever follows: the page's own files
    // have plain names.
    if (target.find("..") != std::string_view::npos || target.find('%') != std::string_view::npos ||
        target.find('\\') != std::string_view::npos || target.find("//") != std::string_view::npos)
        return 400;
    for (const char c : target)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return 400;
    return 0;
}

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

// ---------------------------------------------------------------- WebSocket

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(Server::State *state, PageStream stream)
        : state_(state), ws_(std::move(stream)), id_(state_->nextClient++)
    {
    }

    void accept(http::request<http::string_body> request)
    {
        ws_.read_message_max(MaxPageMessage);
        // Compressed when the browser offers it (every browser does): the
        // bitmaps a page gets on joining shrink from 1.5 MB to 0.2 MB, and
        // the draw lists by half. Level 1: the least CPU for most of it.
        websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        deflate.compLevel = 1;
        ws_.set_option(deflate);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A small kernel buffer, so that a page that reads slowly fills the
        // bounded queue (MaxQueuedFrames) rather than lags in the kernel.
        ws_.next_layer().limitSendBuffer(SendBufferBytes);
        ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::accepted, shared_from_this()));
    }

    // On the network thread.
    void queue(const MessagePtr &message)
    {
        if (message->binary) {
            // A setup frame (layout, bitmaps) is never dropped: every frame
            // after it builds on it; frames before a page's first have
            // nothing to build on.
            if (message->setup)
                started_ = true;
            if (!started_)
                return;
            if (behind_ && !message->setup && !message->catchUp)
                return; // what it missed comes once the page has caught up
            if (message->catchUp)
                behind_ = catchUpAsked_ = false;
            else if (!message->setup && (drawnCounted_ ? undrawn_ >= MaxUndrawnFrames : frames_ >= MaxQueuedFrames)) {
                behind_ = true;
                return;
            }
            ++frames_;
            ++undrawn_;
        } else if (queue_.size() >= MaxQueuedTexts) {
            return;
        }
        queue_.push_back(message);
        if (queue_.size() == 1)
            writeNext();
    }

    ClientId id() const { return id_; }

private:
    void accepted(beast::error_code error)
    {
        if (error)
            return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sessions[id_] = weak_from_this();
        }
        state_->inbox->push({Inbound::Kind::Joined, id_, {}});
        joined_ = true;
        read();
    }

    void read()
    {
        ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::received, shared_from_this()));
    }

    void received(beast::error_code error, size_t)
    {
        if (error) {
            // Oversized and malformed messages end the connection too: the
            // page broke the protocol.
            close();
            return;
        }
        if (ws_.got_text()) {
            std::string text = beast::buffers_to_string(buffer_.data());
            if (isDrawnMessage(text))
                drawn();
            else
                state_->inbox->push({Inbound::Kind::Text, id_, std::move(text)});
        } else
            state_->inbox->push({Inbound::Kind::Text, id_, "binary"});
        buffer_.consume(buffer_.size());
        read();
    }

    void writeNext()
    {
        const MessagePtr &message = queue_.front();
        ws_.binary(message->binary);
        ws_.async_write(net::buffer(message->data),
                        beast::bind_front_handler(&WebSocketSession::written, shared_from_this()));
    }

    void written(beast::error_code error, size_t)
    {
        if (error) {
            close();
            return;
        }
        if (queue_.front()->binary)
            --frames_;
        queue_.pop_front();
        if (behind_ && !drawnCounted_ && frames_ == 0)
            caughtUp();
        if (!queue_.empty())
            writeNext();
    }

    // The page has drawn one more frame.
    void drawn()
    {
        drawnCounted_ = true;
        if (undrawn_ > 0)
            --undrawn_;
        if (behind_ && undrawn_ == 0)
            caughtUp();
    }

    // Frames stay dropped until the panel's catch-up frame comes.
    void caughtUp()
    {
        if (catchUpAsked_)
            return;
        catchUpAsked_ = true;
        state_->inbox->push({Inbound::Kind::CaughtUp, id_, {}});
    }

    void close()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->sessions.erase(id_);
        }
        // What the page held is let go, whether it said so or vanished.
        if (joined_ && !left_) {
            left_ = true;
            state_->inbox->push({Inbound::Kind::Left, id_, {}});
        }
    }

    Server::State *state_;
    websocket::stream<PageStream> ws_;
    beast::flat_buffer buffer_;
    std::deque<MessagePtr> queue_;
    size_t frames_ = 0;  // frames in queue_
    size_t undrawn_ = 0; // frames queued since the page's last "drawn"
    bool drawnCounted_ = false; // the page says what it has drawn
    bool behind_ = false;
    bool catchUpAsked_ = false;
    bool started_ = false; // a setup frame was queued
    bool joined_ = false;
    bool left_ = false;
    ClientId id_;
};

void Server::State::deliver(ClientId client, const MessagePtr &message)
{
    std::vector<std::shared_ptr<WebSocketSession>> targets;
    {
        std::lock_guard lock(mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            auto session = it->second.lock();
            if (!session) {
                it = sessions.erase(it);
                continue;
            }
            if (client == Everyone || client == it->first)
                targets.push_back(std::move(session));
            ++it;
        }
    }
    for (const auto &session : targets)
        session->queue(message);
}

// ---------------------------------------------------------------- HTTP

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server::State *state, PageStream stream)
        : state_(state), stream_(std::move(stream))
    {
        if (!stream_.peer().empty()) {
            peer_ = stream_.peer();
            peerLoopback_ = isLoopbackAddress(peer_);
        }
    }

    void start() { read(); }

private:
    void read()
    {
        parser_.emplace();
        parser_->header_limit(MaxHeaderBytes);
        parser_->body_limit(1024);
        stream_.expiresAfter(IdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::received, shared_from_this()));
    }

    void received(beast::error_code error, size_t)
    {
        if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::eof) {
            shutdown();
            return;
        }
        if (error == http::error::header_limit) {
            respond(plain(http::status::request_header_fields_too_large, "header too large\n", 11, false), false);
            return;
        }
        if (error == http::error::body_limit) {
            respond(plain(http::status::payload_too_large, "body too large\n", 11, false), false);
            return;
        }
        if (error) {
            respond(plain(http::status::bad_request, "bad request\n", 11, false), false);
            return;
        }
        http::request<http::string_body> request = parser_->release();
        const std::string_view target(request.target().data(), request.target().size());
        const bool upgrade = websocket::is_upgrade(request);
        if (const AccessDecision decision = checkAccess(request, upgrade); decision.status) {
            if (!decision.reason.empty())
                state_->refusals.write(peer_, decision.reason);
            respond(refusal(decision, request.version()), decision.status == 303 && request.keep_alive() && !upgrade);
            return;
        }
        if (upgrade) {
            if (target.substr(0, target.find('?')) != "/ws") {
                respond(plain(http::status::not_found, "not found\n", request.version(), false), false);
                return;
            }
            auto session = std::make_shared<WebSocketSession>(state_, stream_.release());
            session->accept(std::move(request));
            return;
        }
        respond(answer(request), request.keep_alive());
    }

    AccessDecision checkAccess(const http::request<http::string_body> &request, bool upgrade)
    {
        auto header = [&](http::field field) -> std::optional<std::string_view> {
            const auto found = request.find(field);
            if (found == request.end())
                return std::nullopt;
            return std::string_view(found->value().data(), found->value().size());
        };
        std::string cookies;
        for (auto [it, end] = request.equal_range(http::field::cookie); it != end; ++it)
            cookies += (cookies.empty() ? "" : "; ") + std::string(it->value());
        // A header given twice is one of two names: neither is believed.
        auto single = [&](http::field field) -> std::optional<std::string_view> {
            return request.count(field) > 1 ? std::optional<std::string_view>("(given twice)") : header(field);
        };
        const AccessRequest access{
            .target = std::string_view(request.target().data(), request.target().size()),
            .host = single(http::field::host),
            .origin = single(http::field::origin),
            .cookie = cookies,
            .authorization = header(http::field::authorization).value_or(""),
            .webSocket = upgrade,
            .peer = peer_,
            .peerLoopback = peerLoopback_,
        };
        return state_->gate->check(access);
    }

    http::response<http::string_body> refusal(const AccessDecision &decision, unsigned version)
    {
        auto response = plain(static_cast<http::status>(decision.status), decision.body, version,
                              decision.status == 303);
        response.set(http::field::cache_control, "no-store");
        response.set("Referrer-Policy", "no-referrer");
        if (!decision.location.empty())
            response.set(http::field::location, decision.location);
        if (!decision.setCookie.empty())
            response.set(http::field::set_cookie, decision.setCookie);
        if (decision.retryAfter > 0)
            response.set(http::field::retry_after, std::to_string(decision.retryAfter));
        return response;
    }

    http::response<http::string_body> plain(http::status status, std::string body, unsigned version, bool keepAlive)
    {
        http::response<http::string_body> response{status, version};
        response.set(http::field::server, "gaugehost");
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(keepAlive);
        response.body() = std::move(body);
        response.prepare_payload();
        return response;
    }

    http::response<http::string_body> answer(const http::request<http::string_body> &request)
    {
        const std::string_view target(request.target().data(), request.target().size());
        const bool keepAlive = request.keep_alive();
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            auto response = plain(http::status::method_not_allowed, "method not allowed\n", request.version(),
                                  keepAlive);
            response.set(http::field::allow, "GET, HEAD");
            return response;
        }
        if (const int status = screenTarget(target))
            return plain(static_cast<http::status>(status), "bad request\n", request.version(), keepAlive);
        // A query string is the page's own business.
        const PageFile *file = findPageFile(target.substr(0, target.find('?')));
        if (!file)
            return plain(http::status::not_found, "not found\n", request.version(), keepAlive);
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::server, "gaugehost");
        response.set(http::field::content_type, std::string(file->contentType));
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        // The page's drawing is WebAssembly, compiled in the page from its
        // own file: 'wasm-unsafe-eval' allows that and no eval of script.
        response.set("Content-Security-Policy", "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                                                "connect-src 'self'; img-src 'self' data:; style-src 'self'");
        response.keep_alive(keepAlive);
        if (request.method() == http::verb::head)
            response.content_length(file->body.size());
        else {
            response.body() = std::string(file->body);
            response.prepare_payload();
        }
        return response;
    }

    void respond(http::response<http::string_body> response, bool keepAlive)
    {
        auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared, keepAlive](beast::error_code error, size_t) {
                              if (error || !keepAlive) {
                                  self->shutdown();
                                  return;
                              }
                              self->read();
                          });
    }

    void shutdown()
    {
        stream_.shutdownSend();
    }

    Server::State *state_;
    PageStream stream_;
    std::string peer_ = "?";
    bool peerLoopback_ = false;
    beast::flat_buffer buffer_{MaxHeaderBytes + 1024};
    std::optional<http::request_parser<http::string_body>> parser_;
};

// ---------------------------------------------------------------- server

namespace {

void acceptNext(Server::State *state)
{
    state->acceptor.async_accept(net::make_strand(state->io), [state](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted)
            return;
        if (!error)
            std::make_shared<HttpSession>(state, PageStream(beast::tcp_stream(std::move(socket))))->start();
        acceptNext(state);
    });
}

} // namespace

Server::Server(ServerOptions options, Inbox &inbox) : state_(std::make_unique<State>())
{
    state_->inbox = &inbox;
    const std::string &address = options.address;
    const uint16_t port = options.port;
    beast::error_code error;
    const auto ip = net::ip::make_address(numericAddress(address), error);
    if (error)
        throw HostError("cannot listen on " + address + ": not an IP address (nor localhost)");
    const tcp::endpoint endpoint(ip, port);
    auto fail = [&](const char *what) {
        throw HostError(std::string("cannot listen on ") + address + ":" + std::to_string(port) + ": " + what + ": " +
                        error.message());
    };
    state_->acceptor.open(endpoint.protocol(), error);
    if (error)
        fail("open");
    state_->acceptor.set_option(net::socket_base::reuse_address(true), error);
    state_->acceptor.bind(endpoint, error);
    if (error)
        fail("bind");
    state_->acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error)
        fail("listen");
    state_->gate.emplace(AccessOptions{.address = ip.to_string(),
                                       .port = this->port(),
                                       .allowHosts = std::move(options.allowHosts),
                                       .token = std::move(options.token)});
    acceptNext(state_.get());
}

Server::~Server()
{
    stop();
}

uint16_t Server::port() const
{
    beast::error_code error;
    return state_->acceptor.local_endpoint(error).port();
}

void Server::run()
{
    state_->io.run();
}

void Server::stop()
{
    state_->io.stop();
}

void Server::send(ClientId client, MessagePtr message)
{
    net::post(state_->io, [state = state_.get(), client, message = std::move(message)] { state->deliver(client, message); });
}

size_t Server::clientCount() const
{
    std::lock_guard lock(state_->mutex);
    size_t count = 0;
    for (const auto &[id, session] : state_->sessions)
        count += !session.expired();
    return count;
}

// ---------------------------------------------------------------- in memory

struct MemoryConnection::Streams {
    beast::test::stream client;
    beast::test::stream server;
};

MemoryConnection::MemoryConnection(ServerOptions options, Inbox &inbox, std::string peer)
    : state_(std::make_unique<Server::State>())
{
    state_->inbox = &inbox;
    state_->gate.emplace(AccessOptions{.address = options.address,
                                       .port = options.port,
                                       .allowHosts = std::move(options.allowHosts),
                                       .token = std::move(options.token)});
    streams_ = std::make_unique<Streams>(Streams{.client = beast::test::stream(state_->io),
                                                 .server = beast::test::stream(state_->io)});
    streams_->client.connect(streams_->server);
    std::make_shared<HttpSession>(state_.get(), PageStream(std::move(streams_->server), std::move(peer)))->start();
}

MemoryConnection::~MemoryConnection()
{
    // The client's end first: its close only queues handlers, which go
    // with the io_context and free the sessions.
    streams_.reset();
    state_.reset();
}

void MemoryConnection::write(std::string_view bytes)
{
    // After the server's close, what the client sends goes nowhere.
    beast::error_code ignored;
    net::write(streams_->client, net::buffer(bytes.data(), bytes.size()), ignored);
}

void MemoryConnection::closeClient()
{
    streams_->client.close();
}

void MemoryConnection::send(MessagePtr message)
{
    net::post(state_->io, [state = state_.get(), message = std::move(message)] { state->deliver(Everyone, message); });
}

void MemoryConnection::poll()
{
    state_->io.restart();
    state_->io.poll();
}

std::string MemoryConnection::takeAnswer()
{
    std::string answer(streams_->client.str());
    streams_->client.clear();
    return answer;
}

} // namespace host::serve
