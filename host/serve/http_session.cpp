// A connection's HTTP: who may reach the panel checked first (access.h),
// then the page's own files from the table built into the program, or the
// upgrade to a page's WebSocket.
#include "server_state.h"

#include <boost/beast/websocket/rfc6455.hpp>

namespace host::serve {

namespace websocket = beast::websocket;

namespace {

constexpr size_t MaxHeaderBytes = 8 * 1024;
constexpr size_t MaxTargetBytes = 2 * 1024;
// A connection that sends no request for this long is closed.
constexpr auto IdleTimeout = std::chrono::seconds(30);

} // namespace

// Returns 400 for a target none of the page's files could have, 0 otherwise: "/app.js?x=1" gives
// 0, while "/a/../b", "/%2e" and "//x" give 400.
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
    // Only printable ASCII without space passes: a space, a tab or any byte above 0x7e gives 400.
    for (const char c : target)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return 400;
    return 0;
}

namespace {

// There is one session per connection: it reads requests one after another on the same stream,
// answers each, and hands the stream over on a WebSocket upgrade; pending handlers keep it alive
// through shared_from_this.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server::State *state, PageStream stream)
        : state_(state), stream_(std::move(stream))
    {
        // A stream with no peer address keeps "?" and counts as not loopback.
        if (!stream_.peer().empty()) {
            peer_ = stream_.peer();
            peerLoopback_ = isLoopbackAddress(peer_);
        }
    }

    void start() { read(); }

private:
    void read()
    {
        // A Beast parser serves one message, so each request gets a fresh one with its limits set
        // again.
        parser_.emplace();
        parser_->header_limit(MaxHeaderBytes);
        // Bodies over 1024 bytes end in a 413 in received.
        parser_->body_limit(1024);
        // The idle timer restarts at each read, so a kept-alive connection that stays silent for
        // IdleTimeout is shut down.
        stream_.expiresAfter(IdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::received, shared_from_this()));
    }

    void received(beast::error_code error, size_t)
    {
        // A client that closed the connection or went silent gets no answer, just a shutdown.
        if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::eof) {
            shutdown();
            return;
        }
        if (error == http::error::header_limit) {
            // The request's version is unknown when parsing failed, so these refusals go out as
            // HTTP/1.1 (11) and the connection closes after them.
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
        // Access is decided before the method, the target or the upgrade path is looked at.
        if (const AccessDecision decision = checkAccess(request, upgrade); decision.status) {
            if (!decision.reason.empty())
                state_->refusals.write(peer_, decision.reason);
            // Only a 303 to a plain request keeps the connection, so the browser can follow the
            // redirect on it; every other refusal closes it.
            respond(refusal(decision, request.version()), decision.status == 303 && request.keep_alive() && !upgrade);
            return;
        }
        if (upgrade) {
            // Only "/ws" may upgrade, whatever query follows; no further read is started here, so
            // this session ends once its handler returns.
            if (target.substr(0, target.find('?')) != "/ws") {
                respond(plain(http::status::not_found, "not found\n", request.version(), false), false);
                return;
            }
            startWebSocket(state_, stream_.release(), std::move(request));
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
        // Several Cookie headers are joined by "; " so that the gate sees them as one.
        std::string cookies;
        for (auto [it, end] = request.equal_range(http::field::cookie); it != end; ++it)
            cookies += (cookies.empty() ? "" : "; ") + std::string(it->value());
        // A header given twice is one of two names: neither is believed.
        auto single = [&](http::field field) -> std::optional<std::string_view> {
            // A repeated Host or Origin is passed on as the text "(given twice)", never as either
            // of its values.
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
        // The AccessRequest's views point into request and cookies, and both outlive this call.
        return state_->gate->check(access);
    }

    http::response<http::string_body> refusal(const AccessDecision &decision, unsigned version)
    {
        // Only a 303 is marked keep-alive, matching the choice made in received.
        auto response = plain(static_cast<http::status>(decision.status), decision.body, version,
                              decision.status == 303);
        // Refusals are not to be cached, and pages they lead to send no Referer.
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
        // Anything but GET or HEAD gets a 405, with Allow naming the two.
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
        // The response lives in a shared_ptr captured by the handler, because async_write needs it
        // to outlive this call until the write completes.
        auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared, keepAlive](beast::error_code error, size_t) {
                              // A failed write, or a response without keep-alive, shuts the
                              // connection; otherwise the next request is read.
                              if (error || !keepAlive) {
                                  self->shutdown();
                                  return;
                              }
                              self->read();
                          });
    }

    void shutdown()
    {
        // Only the sending side is shut down here.
        stream_.shutdownSend();
    }

    Server::State *state_;
    PageStream stream_;
    std::string peer_ = "?";
    bool peerLoopback_ = false;
    // The buffer's upper limit leaves room for the largest header and body the parser accepts.
    beast::flat_buffer buffer_{MaxHeaderBytes + 1024};
    std::optional<http::request_parser<http::string_body>> parser_;
};

} // namespace

// The session keeps itself alive through the handlers that start queues; the caller holds no
// reference to it.
void startHttp(Server::State *state, PageStream stream)
{
    std::make_shared<HttpSession>(state, std::move(stream))->start();
}

} // namespace host::serve
