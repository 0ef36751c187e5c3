// The bytes of one page's connection: a TCP socket's, or one held in memory
// (Beast's test stream), so that the fuzzer drives the server's own HTTP
// and WebSocket code, Beast's parsers included, without a socket. The
// server's sessions read and write through this and nothing else.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <variant>

namespace host::serve {

class PageStream {
public:
    using executor_type = boost::asio::any_io_executor;

    explicit PageStream(boost::beast::tcp_stream stream);
    // peer: the address the client is taken to come from, as numbers.
    PageStream(boost::beast::test::stream stream, std::string peer);

    executor_type get_executor() { return std::visit([](auto &s) -> executor_type { return s.get_executor(); }, stream_); }

    template <typename Buffers, typename Handler>
    auto async_read_some(const Buffers &buffers, Handler &&handler)
    {
        return std::visit([&](auto &s) { return s.async_read_some(buffers, std::forward<Handler>(handler)); },
                          stream_);
    }

    template <typename Buffers, typename Handler>
    auto async_write_some(const Buffers &buffers, Handler &&handler)
    {
        return std::visit([&](auto &s) { return s.async_write_some(buffers, std::forward<Handler>(handler)); },
                          stream_);
    }

    // The client's address as numbers, IPv4 for an IPv4 client of an IPv6
    // socket; empty when it cannot be known.
    const std::string &peer() const { return peer_; }
    // A socket's kernel send buffer held to bytes.
    void limitSendBuffer(int bytes);
    // A read or write not done by then ends with beast::error::timeout.
    void expiresAfter(std::chrono::seconds time);
    // Nothing more is sent: the client reads the end of the stream.
    void shutdownSend();
    // The same connection in a new object, this one left without it: for
    // the WebSocket that an upgraded request goes on as (it sets its own
    // timeouts).
    PageStream release();

    // Closing at once (a WebSocket's timeout), as Beast asks of the layer
    // under it.
    friend void beast_close_socket(PageStream &stream)
    {
        std::visit([](auto &s) { boost::beast::close_socket(s); }, stream.stream_);
    }

    // The end of a WebSocket's connection, as Beast asks of the layer under it.
    friend void teardown(boost::beast::role_type role, PageStream &stream, boost::beast::error_code &error)
    {
        std::visit(
            [&](auto &s) {
                using boost::beast::websocket::teardown;
                teardown(role, s, error);
            },
            stream.stream_);
    }

    template <typename Handler>
    friend void async_teardown(boost::beast::role_type role, PageStream &stream, Handler &&handler)
    {
        std::visit(
            [&](auto &s) {
                using boost::beast::websocket::async_teardown;
                async_teardown(role, s, std::forward<Handler>(handler));
            },
            stream.stream_);
    }

private:
    std::variant<boost::beast::tcp_stream, boost::beast::test::stream> stream_;
    std::string peer_;
};

} // namespace host::serve
