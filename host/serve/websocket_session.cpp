// A page's WebSocket: the panel's messages queued within bounds, what the
// page sends handed to the panel thread's inbox.
#include "server_state.h"

#include "messages.h"

#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace host::serve {

namespace websocket = beast::websocket;

namespace {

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

// The screen a page shows, from its WebSocket's address (/ws?screen=NAME):
// empty for the panel's own, as "panel" names it. The name is the page's
// to choose; the panel says whether it has that screen.
std::string requestedScreen(std::string_view target)
{
    const size_t query = target.find('?');
    if (query == std::string_view::npos)
        return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const std::string_view pair = rest.substr(0, rest.find('&'));
        rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
        if (pair.substr(0, 7) == "screen=") {
            const std::string_view name = pair.substr(7, 64);
            return name == "panel" ? std::string() : std::string(name);
        }
    }
    return {};
}

} // namespace

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(Server::State *state, PageStream stream)
        : state_(state), ws_(std::move(stream)), id_(state_->nextClient++)
    {
    }

    void accept(http::request<http::string_body> request)
    {
        screen_ = requestedScreen(std::string_view(request.target().data(), request.target().size()));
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
            if (message->screen != screen_)
                return; // another screen's frames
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
        state_->inbox->push({Inbound::Kind::Joined, id_, screen_});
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
    std::string screen_; // the screen this page shows; empty: the panel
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

void startWebSocket(Server::State *state, PageStream stream, http::request<http::string_body> request)
{
    std::make_shared<WebSocketSession>(state, std::move(stream))->accept(std::move(request));
}

} // namespace host::serve
