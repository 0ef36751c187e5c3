// A stand-in for FlightGear's property WebSocket, as the 2020.3 server
// behaves: a get of a property that exists is answered, one that does not
// gets no answer; a set changes the value and, as FlightGear's listeners do,
// pushes it back; addListener pushes the current values. It records every
// message it is sent and can be told to push raw messages after the listen,
// or to close its next connection half-way through a message.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FakeFlightGear {
public:
    struct Property {
        nlohmann::json value; // null: the property exists but is empty
        std::string type;
    };

    // Listens on 127.0.0.1:port (0: a free one).
    explicit FakeFlightGear(uint16_t port = 0) : acceptor_(io_)
    {
        using boost::asio::ip::tcp;
        const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeFlightGear() { stop(); }

    uint16_t port() const { return port_; }

    void set(const std::string &path, nlohmann::json value, std::string type = "double")
    {
        std::lock_guard lock(mutex_);
        properties_[path] = {std::move(value), std::move(type)};
    }
    // The property goes, as a reset aircraft's do.
    void erase(const std::string &path)
    {
        std::lock_guard lock(mutex_);
        properties_.erase(path);
    }
    std::optional<Property> get(const std::string &path)
    {
        std::lock_guard lock(mutex_);
        const auto found = properties_.find(path);
        return found == properties_.end() ? std::nullopt : std::optional(found->second);
    }
    // Raw messages sent after the next addListener ("binary:..." as a binary
    // one), then floodCount copies of flood with every "#" replaced by the
    // copy's number, then a message of bigMessage blanks.
    void pushAfterListen(std::vector<std::string> messages, std::string flood = {}, int floodCount = 0,
                         size_t bigMessage = 0)
    {
        std::lock_guard lock(mutex_);
        pushes_ = std::move(messages);
        flood_ = std::move(flood);
        floodCount_ = floodCount;
        bigMessage_ = bigMessage;
    }
    // Where the next connection is cut: the connection is closed there,
    // once; the next one is served as usual.
    enum class Cut {
        None,
        InHandshake, // half of the upgrade's answer written
        InFrame,     // after the listen, half of a message's payload written
        InFragments, // after the listen, the first fragment of two written
    };
    void cutNextConnection(Cut cut)
    {
        std::lock_guard lock(mutex_);
        cut_ = cut;
    }
    // Every text message the link sent, parsed.
    std::vector<nlohmann::json> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int connections() const { return connections_; }

    // Closes the port and the connection, as a FlightGear that quits.
    void stop()
    {
        if (stopped_.exchange(true))
            return;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (connection_ >= 0)
                ::shutdown(connection_, SHUT_RDWR);
        }
        thread_.join();
    }

private:
    static std::string reply(const std::string &path, const Property &property)
    {
        nlohmann::json message = {{"path", path}, {"name", path.substr(path.rfind('/') + 1)}, {"type", property.type},
                                  {"index", 0}, {"ts", 12.5}, {"nChildren", 0}};
        if (!property.value.is_null())
            message["value"] = property.value;
        return message.dump();
    }

    void serve()
    {
        namespace websocket = boost::beast::websocket;
        while (!stopped_) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec)
                return;
            ++connections_;
            {
                std::lock_guard lock(mutex_);
                connection_ = socket.native_handle();
            }
            Cut cut;
            {
                std::lock_guard lock(mutex_);
                cut = std::exchange(cut_, Cut::None);
            }
            if (cut == Cut::InHandshake) {
                cutHandshake(socket);
            } else {
                websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
                ws.accept(ec);
                while (!ec && !stopped_) {
                    boost::beast::flat_buffer buffer;
                    ws.read(buffer, ec);
                    if (ec)
                        break;
                    const std::string text = boost::beast::buffers_to_string(buffer.data());
                    handle(ws, text, ec);
                    if (cut != Cut::None && text.find("addListener") != std::string::npos) {
                        cutMessage(ws, cut);
                        break;
                    }
                }
            }
            std::lock_guard lock(mutex_);
            connection_ = -1;
        }
    }

    // Reads the upgrade request, writes half of the answer and closes.
    static void cutHandshake(boost::asio::ip::tcp::socket &socket)
    {
        namespace http = boost::beast::http;
        boost::system::error_code ec;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        const std::string half = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: webso";
        boost::asio::write(socket, boost::asio::buffer(half), ec);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    // Writes the start of a property message and closes the connection.
    static void cutMessage(boost::beast::websocket::stream<boost::asio::ip::tcp::socket> &ws, Cut cut)
    {
        boost::system::error_code ec;
        const std::string message =
            R"({"path":"/instrumentation/altimeter/indicated-altitude-ft","value":1234.5,"type":"double"})";
        const std::string first = message.substr(0, message.size() / 2);
        if (cut == Cut::InFragments) {
            ws.text(true);
            ws.write_some(false, boost::asio::buffer(first), ec);
        } else {
            // A server's frame: final, text, unmasked, its whole length
            // announced; then half the payload.
            std::string frame = {'\x81', static_cast<char>(message.size())};
            frame += first;
            boost::asio::write(ws.next_layer(), boost::asio::buffer(frame), ec);
        }
        ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        ws.next_layer().close(ec);
    }

    template <typename Stream>
    void handle(Stream &ws, const std::string &text, boost::system::error_code &ec)
    {
        const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
        std::vector<std::string> out;
        std::string flood;
        int floodCount = 0;
        size_t big = 0;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(command);
            const std::string verb = command.value("command", "");
            std::vector<std::string> nodes;
            if (command.contains("node"))
                nodes.push_back(command["node"]);
            for (const auto &node : command.value("nodes", nlohmann::json::array()))
                nodes.push_back(node);
            for (const std::string &node : nodes) {
                auto found = properties_.find(node);
                if (found == properties_.end())
                    continue; // FlightGear says nothing of a property it lacks
                if (verb == "set")
                    found->second.value = command["value"];
                out.push_back(reply(node, found->second));
            }
            if (verb == "addListener") {
                out.insert(out.end(), pushes_.begin(), pushes_.end());
                std::swap(flood, flood_);
                std::swap(floodCount, floodCount_);
                std::swap(big, bigMessage_);
                pushes_.clear();
            }
        }
        for (const std::string &message : out) {
            // "binary:..." goes as a binary message.
            const bool binary = message.rfind("binary:", 0) == 0;
            ws.binary(binary);
            ws.write(boost::asio::buffer(binary ? message.substr(7) : message), ec);
        }
        ws.text(true);
        std::string message;
        for (int i = 0; i < floodCount && !ec; ++i) {
            message = flood;
            for (size_t at; (at = message.find('#')) != std::string::npos;)
                message.replace(at, 1, std::to_string(i));
            ws.write(boost::asio::buffer(message), ec);
        }
        // The property holds what was pushed last, as FlightGear's would.
        if (const auto last = nlohmann::json::parse(message, nullptr, false); last.contains("path")) {
            std::lock_guard lock(mutex_);
            if (auto found = properties_.find(last["path"]); found != properties_.end())
                found->second.value = last["value"];
        }
        if (big && !ec)
            ws.write(boost::asio::buffer(std::string(big, ' ')), ec);
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    int connection_ = -1;
    std::map<std::string, Property> properties_;
    std::vector<nlohmann::json> received_;
    std::vector<std::string> pushes_;
    std::string flood_;
    int floodCount_ = 0;
    size_t bigMessage_ = 0;
    Cut cut_ = Cut::None;
};
