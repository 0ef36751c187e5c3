#include "page_stream.h"

#include <boost/asio/ip/address_v4.hpp>

namespace host::serve {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

std::string peerOf(beast::tcp_stream &stream)
{
    beast::error_code error;
    const auto peer = stream.socket().remote_endpoint(error).address();
    if (error)
        return "";
    // An IPv4 client of an IPv6 socket is named as IPv4.
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6()).to_string();
    return peer.to_string();
}

} // namespace

PageStream::PageStream(beast::tcp_stream stream) : stream_(std::move(stream))
{
    auto &tcp = std::get<beast::tcp_stream>(stream_);
    peer_ = peerOf(tcp);
    // Each frame goes out when it is written. Otherwise the kernel holds a
    // small write back until the one before is acknowledged, and a page
    // that acknowledges late (delayed by up to 40 ms) gets the frames in
    // bunches, two or three in one display frame and none in the next.
    beast::error_code ignored;
    tcp.socket().set_option(net::ip::tcp::no_delay(true), ignored);
}

PageStream::PageStream(beast::test::stream stream, std::string peer)
    : stream_(std::move(stream)), peer_(std::move(peer))
{
}

void PageStream::limitSendBuffer(int bytes)
{
    if (auto *tcp = std::get_if<beast::tcp_stream>(&stream_)) {
        beast::error_code ignored;
        tcp->socket().set_option(net::socket_base::send_buffer_size(bytes), ignored);
    }
}

void PageStream::expiresAfter(std::chrono::seconds time)
{
    // The stream in memory waits for its test's bytes, never for a clock.
    if (auto *tcp = std::get_if<beast::tcp_stream>(&stream_))
        tcp->expires_after(time);
}

void PageStream::shutdownSend()
{
    if (auto *tcp = std::get_if<beast::tcp_stream>(&stream_)) {
        beast::error_code ignored;
        tcp->socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    } else
        std::get<beast::test::stream>(stream_).close();
}

PageStream PageStream::release()
{
    if (auto *tcp = std::get_if<beast::tcp_stream>(&stream_)) {
        PageStream released(beast::tcp_stream(tcp->release_socket()));
        released.peer_ = peer_;
        return released;
    }
    return PageStream(std::move(std::get<beast::test::stream>(stream_)), peer_);
}

} // namespace host::serve
