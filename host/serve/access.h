// Who may reach the live panel: the checks every request passes before the
// server looks at what it asks for. A request must name this server in its
// Host (so that a page whose name was rebound to this machine gets
// nothing), a WebSocket must come from the page's own origin (so that
// another site's page cannot fly the panel), and, where the server needs
// its token, the request must carry it. No network here: the server hands
// in what it read and answers as told.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::serve {

struct AccessOptions {
    // The address listened on, as numbers ("127.0.0.1", "0.0.0.0", "::1").
    std::string address;
    uint16_t port = 0;
    // More names a request's Host may give (--allow-host).
    std::vector<std::string> allowHosts;
    // Empty: no token is needed (loopback only).
    std::string token;
    // When the token came into use (seconds since 1970, KeptToken): the
    // cookie names it beside the token, so that a page that kept the cookie
    // of another token is told the token changed, and is not taken for one
    // guessing.
    uint64_t tokenEpoch = 0;
};

// What the server read of one request.
struct AccessRequest {
    std::string_view target;
    std::optional<std::string_view> host;   // the Host header
    std::optional<std::string_view> origin; // the Origin header
    std::string_view cookie;                // every Cookie header, joined by "; "
    std::string_view authorization;
    bool webSocket = false;
    std::string peer;         // the client's address, as numbers
    bool peerLoopback = false;
};

// What to answer. status 0: serve the request.
struct AccessDecision {
    int status = 0;
    std::string body;        // for a refusal, one line a person reads
    std::string reason;      // for the server's log: one line, never a token
    std::string location;    // a redirect's target
    std::string setCookie;   // a Set-Cookie value
    int retryAfter = 0;      // seconds, for 429
};

// True for a loopback address (127.0.0.0/8, ::1, the v4-mapped loopback).
bool isLoopbackAddress(std::string_view address);
// True for 0.0.0.0 and ::.
bool isUnspecifiedAddress(std::string_view address);

// Compares two strings in time that depends on their lengths only.
bool sameSecret(std::string_view a, std::string_view b);

// A token of 128 random bits, as 32 hexadecimal digits.
std::string randomToken();
// Why a token given on the command line or in the environment will not do,
// or empty when it will: it goes into addresses and cookies unescaped.
std::string tokenProblem(std::string_view token);

// The target without its token parameter ("/?token=T&gauge=X" to
// "/?gauge=X"), and the token given there, if any.
struct TokenInTarget {
    std::string target;
    std::optional<std::string> token;
};
TokenInTarget takeTokenFromTarget(std::string_view target);

class AccessGate {
public:
    using Clock = std::chrono::steady_clock;

    // Wrong tokens a client may give within GuessWindow before it is
    // refused for BlockTime, right token or not.
    static constexpr int AllowedGuesses = 5;
    static constexpr auto GuessWindow = std::chrono::seconds(60);
    static constexpr auto BlockTime = std::chrono::seconds(60);

    explicit AccessGate(AccessOptions options);

    AccessDecision check(const AccessRequest &request, Clock::time_point now = Clock::now());

    bool tokenNeeded() const { return !options_.token.empty(); }
    // The cookie that carries the token, named for the port: browsers send
    // a host's cookies to every port of it.
    std::string cookieName() const;
    // Its value: the token's epoch, ".", the token.
    std::string cookieValue() const;

private:
    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin, std::string_view host) const;
    struct Presented {
        std::string token;
        bool fromCookie = false;
        uint64_t epoch = 0; // a cookie's; 0 when it names none
    };
    std::optional<Presented> presentedToken(const AccessRequest &request, const TokenInTarget &inTarget) const;

    struct Guesses {
        int count = 0;
        Clock::time_point first;
        Clock::time_point blockedUntil;
    };
    AccessOptions options_;
    std::map<std::string, Guesses> guesses_; // by client address
};

} // namespace host::serve
