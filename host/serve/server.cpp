/*
 * Runs the live panel's server on an io_context held in a State. The constructor opens, binds and
 * listens the acceptor, sets up the access gate, and starts an accept loop in which each
 * connection begins as HTTP. send posts messages onto the io_context, so delivery happens on the
 * network thread and never on the caller's. MemoryConnection drives the same State and sessions
 * over two connected in-memory test streams, and advances only when poll is called.
 */
#include "server.h"

#include "addresses.h"
#include "host_error.h"
#include "server_state.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

namespace host::serve {

// ---------------------------------------------------------------- server

namespace {

void acceptNext(Server::State *state)
{
    // Each accepted socket gets its own strand, so its handlers never run at once; a failed accept
    // is skipped and the loop goes on.
    state->acceptor.async_accept(net::make_strand(state->io), [state](beast::error_code error, tcp::socket socket) {
        // This error comes when the acceptor is closed or the io_context stops, and it ends the
        // loop instead of re-arming it.
        if (error == net::error::operation_aborted)
            return;
        if (!error)
            startHttp(state, PageStream(beast::tcp_stream(std::move(socket))));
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
    // numericAddress turns "localhost" into numbers; make_address then rejects anything that is
    // not an IP literal.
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
    // reuse_address lets a restarted server bind the port while old connections on it are still
    // closing.
    state_->acceptor.set_option(net::socket_base::reuse_address(true), error);
    state_->acceptor.bind(endpoint, error);
    if (error)
        fail("bind");
    state_->acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error)
        fail("listen");
    // The port is read back from the bound acceptor, so with port 0 in the options the gate gets
    // the port actually chosen.
    state_->gate.emplace(AccessOptions{.address = ip.to_string(),
                                       .port = this->port(),
                                       .allowHosts = std::move(options.allowHosts),
                                       .token = std::move(options.token),
                                       .tokenEpoch = options.tokenEpoch});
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
    // The posted handler carries the message to the network thread; the raw pointer is enough
    // because the handler lives in State's own io_context.
    net::post(state_->io, [state = state_.get(), client, message = std::move(message)] { state->deliver(client, message); });
}

size_t Server::clientCount() const
{
    std::lock_guard lock(state_->mutex);
    size_t count = 0;
    // Expired sessions stay in the map until deliver prunes them, so they are left out of the
    // count here.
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
                                       .token = std::move(options.token),
                                       .tokenEpoch = options.tokenEpoch});
    // Both streams run on State's io_context, and connect pairs them: what one writes, the other
    // reads.
    streams_ = std::make_unique<Streams>(Streams{.client = beast::test::stream(state_->io),
                                                 .server = beast::test::stream(state_->io)});
    streams_->client.connect(streams_->server);
    startHttp(state_.get(), PageStream(std::move(streams_->server), std::move(peer)));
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
    // poll leaves the io_context stopped once it runs out of work, so without restart every later
    // poll would do nothing.
    state_->io.restart();
    state_->io.poll();
}

std::string MemoryConnection::takeAnswer()
{
    // str() holds what the server has written to the client end; clear empties it, so the next
    // call returns only newer bytes.
    std::string answer(streams_->client.str());
    streams_->client.clear();
    return answer;
}

} // namespace host::serve
