// libFuzzer target: the live panel's HTTP and WebSocket server as a whole,
// Beast's parsers and the server's sessions, over a connection held in
// memory (MemoryConnection). The input is
//
//   u8 setup, u8 chunk, u8 frames, then the bytes the client sends
//
// setup bit 0: the server needs its token; bits 1-2: the client's address
// (loopback, another machine's IPv4, IPv6 loopback, another's IPv6; a
// server listening on every address for the others); bit 3:
// the client keeps its end open. The client's bytes go in chunks of `chunk`
// bytes (0: all at once), a chunk ending after every request's head, the
// server running between them; after each
// chunk the panel sends `frames % 8` messages, frames and texts by turns,
// so that the page's bounded queue fills and drains.
//
// Findings beyond the sanitizers' (abort): a client that never sent the
// token and yet was served a file, upgraded or heard by the panel; an
// answer that does not start as HTTP does.
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

using namespace host::serve;

namespace {

constexpr std::string_view Token = "5f1c0ffee0ddba11c0de5eedfacade42";
constexpr uint16_t Port = 8080;

[[noreturn]] void invariantBroken(const std::string &what)
{
    std::fprintf(stderr, "http_fuzz: %s\n", what.c_str());
    std::abort();
}

std::string peerOf(uint8_t setup)
{
    switch ((setup >> 1) & 3) {
    case 0: return "127.0.0.1";
    case 1: return "192.168.1.20";
    case 2: return "::1";
    default: return "fd00::20";
    }
}

MessagePtr panelMessage(uint64_t sequence)
{
    auto message = std::make_shared<Message>();
    message->binary = sequence % 2 == 0;
    message->sequence = sequence;
    message->data = message->binary ? std::string(300, static_cast<char>(sequence)) : R"({"type":"state"})";
    return message;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The server's one line for each refusal, thousands a second here.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return -1;
    const uint8_t setup = data[0];
    const size_t chunk = data[1] ? data[1] : size;
    const int frames = data[2] % 8;
    const std::string_view sent(reinterpret_cast<const char *>(data) + 3, size - 3);
    const bool tokenNeeded = setup & 1;
    const std::string peer = peerOf(setup);
    // A client beyond loopback reaches a server listening on every address,
    // and such a server always needs its token.
    const bool remote = peer != "127.0.0.1" && peer != "::1";
    if (remote && !tokenNeeded)
        return -1;

    Inbox inbox;
    std::string answer;
    {
        MemoryConnection connection(
            ServerOptions{.address = remote ? "0.0.0.0" : "127.0.0.1", .port = Port, .token = tokenNeeded ? std::string(Token) : ""},
            inbox, peer);
        uint64_t sequence = 0;
        for (size_t at = 0; at < sent.size();) {
            // A client waits for the answer to a request's head before it
            // goes on (a WebSocket's first frame comes after the upgrade).
            const size_t head = sent.find("\r\n\r\n", at);
            const size_t end = std::min(head == std::string_view::npos ? sent.size() : head + 4, at + chunk);
            connection.write(sent.substr(at, end - at));
            at = end;
            connection.poll();
            for (int k = 0; k < frames; ++k)
                connection.send(panelMessage(++sequence));
            connection.poll();
            answer += connection.takeAnswer();
        }
        if (!(setup & 8))
            connection.closeClient();
        connection.poll();
        answer += connection.takeAnswer();
    }

    if (!answer.empty() && !answer.starts_with("HTTP/1."))
        invariantBroken("an answer that is not HTTP: " + answer.substr(0, 40));
    if (tokenNeeded && sent.find(Token) == std::string_view::npos) {
        if (!inbox.take().empty())
            invariantBroken("the panel heard a client without the token");
        for (const char *served : {"HTTP/1.0 200 ", "HTTP/1.1 200 ", "HTTP/1.1 101 "})
            if (answer.find(served) != std::string::npos)
                invariantBroken(std::string("a client without the token was answered ") + served);
    }
    return 0;
}
