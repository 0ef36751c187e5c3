/*
 * Decides whether the server answers a request, and whether a browser gets a cookie for next time.
 * check runs the checks in a fixed order: the Host header, then the Origin for WebSockets, then
 * the token. The token can come from the query string, from an Authorization header, or from a
 * port-specific cookie that also carries an epoch. Wrong guesses are counted per peer in guesses_
 * and lead to a timed block. The other functions here classify addresses, make random tokens and
 * validate tokens.
 */
#include "access.h"

#include "host_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/random.h>

namespace host::serve {
namespace {

// Passes each character through unsigned char, so bytes above 0x7f are not handed to tolower as
// negative values.
std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only spaces and tabs are stripped; other whitespace is kept.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A header's value as a log line may quote it: printable, and short.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    // Keeps at most 80 characters and turns control bytes, non-ASCII bytes and double quotes into
    // '?'. A longer value gets "..." before its closing quote.
    for (const char c : text.substr(0, 80))
        out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e || c == '"') ? '?' : c;
    return out + (text.size() > 80 ? "...\"" : "\"");
}

// A name or address and a port: "name:8080", "[::1]:8080", "name".
struct Authority {
    std::string name; // lower case; an IPv6 address keeps its brackets
    std::optional<uint16_t> port;
};

// "[::1]:8080" gives name "[::1]" and port 8080, and "Name" gives "name" with no port. An
// unbracketed text with two colons, such as "::1", fails because the part left of the last colon
// still holds a colon.
std::optional<Authority> parseAuthority(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    Authority authority;
    std::string_view port;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        authority.name = lowered(text.substr(0, close + 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        const size_t colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            text = text.substr(0, colon);
        }
        if (text.empty() || text.find(':') != std::string_view::npos)
            return std::nullopt;
        authority.name = lowered(text);
    }
    // A view that was never assigned has null data, which means there was no colon. "name:" yields
    // an empty but non-null view, and that is rejected.
    if (port.data()) {
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
            return std::nullopt;
        // At most five digits are accepted, so the stoul result fits, and anything over 65535 is
        // refused.
        const unsigned long value = std::stoul(std::string(port));
        if (value > 65535)
            return std::nullopt;
        authority.port = static_cast<uint16_t>(value);
    }
    return authority;
}

bool isIpv4(const std::string &text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string &text)
{
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// An address literal as a Host names it: dotted, or bracketed IPv6.
bool isAddressLiteral(const std::string &name)
{
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return isIpv6(name.substr(1, name.size() - 2));
    return isIpv4(name);
}

// The address as a Host would name it.
std::string hostName(const std::string &address)
{
    // An IPv6 address gets brackets so that it compares equal to a parsed Host name: "::1" becomes
    // "[::1]".
    return isIpv6(address) ? "[" + lowered(address) + "]" : lowered(address);
}

} // namespace

bool isLoopbackAddress(std::string_view text)
{
    const std::string address(text);
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    // An IPv4-mapped IPv6 address counts as loopback when its embedded IPv4 address starts with
    // 127.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isUnspecifiedAddress(std::string_view text)
{
    const std::string address(text);
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return v4.s_addr == 0;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // Texts of different lengths return at once. For equal lengths, every byte pair is XORed and
    // the results are ORed together, so the loop always runs to the end and does not stop at the
    // first difference.
    if (a.size() != b.size())
        return false;
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Reads 16 random bytes and writes each as two lowercase hex digits, high half first (byte 0xa7
// gives "a7"), so a token is always 32 characters.
std::string randomToken()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // A read can return fewer bytes than asked for, so the loop continues from got. An
        // interrupted call is simply retried.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw HostError(std::string("cannot make a token: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

// An empty result means the token is acceptable: 16 to 256 characters, each a letter, a digit or
// one of -_.~ only.
std::string tokenProblem(std::string_view token)
{
    if (token.size() < 16)
        return "a token needs at least 16 characters, so that it is not guessed";
    if (token.size() > 256)
        return "a token has at most 256 characters";
    for (const char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '~')
            return "a token holds letters, digits, '-', '_', '.' and '~' only";
    return {};
}

// "/p?a=1&token=xyz&b=2" gives token "xyz" and target "/p?a=1&b=2", and "/?token=x" gives "/".
// Empty parts from "&&" are dropped. When token= appears more than once, the last one wins.
TokenInTarget takeTokenFromTarget(std::string_view target)
{
    TokenInTarget result;
    const size_t question = target.find('?');
    if (question == std::string_view::npos) {
        result.target = target;
        return result;
    }
    std::string kept;
    std::string_view query = target.substr(question + 1);
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (part.substr(0, 6) == "token=")
            result.token = std::string(part.substr(6));
        else if (!part.empty())
            kept += (kept.empty() ? "" : "&") + std::string(part);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    result.target = std::string(target.substr(0, question)) + (kept.empty() ? "" : "?" + kept);
    return result;
}

AccessGate::AccessGate(AccessOptions options) : options_(std::move(options))
{
    // Allowed names are lowered once here, because parseAuthority lowers the names it compares
    // them with.
    for (std::string &name : options_.allowHosts)
        name = lowered(name);
}

std::string AccessGate::cookieName() const
{
    // The port is part of the name, so servers on different ports of one machine keep separate
    // cookies.
    return "gaugehost-token-" + std::to_string(options_.port);
}

bool AccessGate::hostAllowed(std::string_view text) const
{
    const auto host = parseAuthority(text);
    // A Host without a port counts as port 80. A server on 8080 therefore refuses "localhost" but
    // accepts "localhost:8080".
    if (!host || host->port.value_or(80) != options_.port)
        return false;
    const std::string &name = host->name;
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]")
        return true;
    if (!isUnspecifiedAddress(options_.address) && name == hostName(options_.address))
        return true;
    if (std::find(options_.allowHosts.begin(), options_.allowHosts.end(), name) != options_.allowHosts.end())
        return true;
    // Beyond loopback, a tablet names the machine by one of its addresses.
    // A name can be made to point here by whoever owns it; an address
    // cannot, so it is no rebinding. The token guards the rest.
    return !isLoopbackAddress(options_.address) && isAddressLiteral(name);
}

bool AccessGate::originAllowed(std::string_view origin, std::string_view hostText) const
{
    uint16_t defaultPort = 0;
    if (origin.substr(0, 7) == "http://") {
        origin.remove_prefix(7);
        defaultPort = 80;
    } else if (origin.substr(0, 8) == "https://") {
        origin.remove_prefix(8);
        defaultPort = 443;
    } else {
        return false; // "null", file:, another scheme
    }
    const auto from = parseAuthority(origin);
    const auto host = parseAuthority(hostText);
    return from && host && from->name == host->name &&
           from->port.value_or(defaultPort) == host->port.value_or(defaultPort);
}

std::string AccessGate::cookieValue() const
{
    // The cookie holds "EPOCH.TOKEN", the format that presentedToken splits back apart.
    return std::to_string(options_.tokenEpoch) + "." + options_.token;
}

std::optional<AccessGate::Presented> AccessGate::presentedToken(const AccessRequest &request,
                                                                const TokenInTarget &inTarget) const
{
    // The sources are tried in order: the query-string token, then an Authorization header, then
    // the cookie. Only the first source found is used.
    if (inTarget.token)
        return Presented{.token = *inTarget.token};
    const std::string_view authorization = trimmed(request.authorization);
    // Only the exact case "Bearer " or "token " is matched, including the space.
    for (const std::string_view scheme : {"Bearer ", "token "})
        if (authorization.substr(0, scheme.size()) == scheme)
            return Presented{.token = std::string(trimmed(authorization.substr(scheme.size())))};
    const std::string name = cookieName();
    std::string_view cookies = request.cookie;
    while (!cookies.empty()) {
        const size_t semicolon = cookies.find(';');
        const std::string_view pair = trimmed(cookies.substr(0, semicolon));
        const size_t equals = pair.find('=');
        // The first cookie with this server's name is used; any later cookie of the same name is
        // ignored.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            // EPOCH.TOKEN; a cookie without its epoch is an earlier
            // server's, from before tokens had one.
            Presented presented{.token = std::string(pair.substr(equals + 1)), .fromCookie = true};
            const size_t dot = presented.token.find('.');
            // The epoch is split off only when 1 to 20 digits come before the first dot. Otherwise
            // the whole value is taken as the token and no epoch is set.
            if (dot != std::string::npos && dot > 0 && dot <= 20 &&
                std::all_of(presented.token.begin(), presented.token.begin() + dot,
                            [](char c) { return c >= '0' && c <= '9'; })) {
                presented.epoch = std::stoull(presented.token.substr(0, dot));
                presented.token.erase(0, dot + 1);
            }
            return presented;
        }
        if (semicolon == std::string_view::npos)
            break;
        cookies.remove_prefix(semicolon + 1);
    }
    return std::nullopt;
}

AccessDecision AccessGate::check(const AccessRequest &request, Clock::time_point now)
{
    AccessDecision refused;
    if (!request.host) {
        refused.status = 400;
        refused.body = "gaugehost: a request needs a Host header\n";
        refused.reason = "no Host header";
        return refused;
    }
    // A Host header the server does not answer to gets 403, even when no token is configured.
    if (!hostAllowed(*request.host)) {
        refused.status = 403;
        refused.body = "gaugehost: this server does not answer to that name; gaugehost serve --allow-host NAME "
                       "lets it\n";
        refused.reason = "Host " + quoted(*request.host) + " is not this server's (--allow-host NAME allows a name)";
        return refused;
    }
    if (request.webSocket) {
        if (request.origin && !originAllowed(*request.origin, *request.host)) {
            refused.status = 403;
            refused.body = "gaugehost: only the panel's own page may connect\n";
            refused.reason = "WebSocket from another site's page, Origin " + quoted(*request.origin);
            return refused;
        }
        // A WebSocket with no Origin is let through only from a loopback peer.
        if (!request.origin && !request.peerLoopback) {
            refused.status = 403;
            refused.body = "gaugehost: a WebSocket from another machine needs an Origin\n";
            refused.reason = "WebSocket without an Origin from beyond this machine";
            return refused;
        }
    }
    // With no token configured, everything that passed the Host and Origin checks is allowed, and
    // guesses are never counted.
    if (options_.token.empty())
        return {};

    if (const auto found = guesses_.find(request.peer); found != guesses_.end() && now < found->second.blockedUntil) {
        refused.status = 429;
        // The wait is rounded up to whole seconds: with 2.3 s of the block left, Retry-After is 3.
        refused.retryAfter = static_cast<int>(
            std::chrono::ceil<std::chrono::seconds>(found->second.blockedUntil - now).count());
        refused.body = "gaugehost: too many wrong tokens; try again in " + std::to_string(refused.retryAfter) + " s\n";
        refused.reason = "too many wrong tokens from this address";
        return refused;
    }
    const TokenInTarget inTarget = takeTokenFromTarget(request.target);
    const std::optional<Presented> presented = presentedToken(request, inTarget);
    if (!presented) {
        refused.status = 401;
        refused.body = "gaugehost: this panel needs its token: open the address gaugehost serve printed, the one "
                       "ending in ?token=...\n";
        refused.reason = "no token";
        return refused;
    }
    // A cookie of another epoch was made for another token: a page kept it
    // over a restart. It is told so, and not counted as a guess; the token
    // it holds is not compared, so no answer says anything of the token.
    if (presented->fromCookie && presented->epoch != options_.tokenEpoch) {
        refused.status = 401;
        refused.body = "gaugehost: the server's token changed since this page got its own (the server was started "
                       "again with another token): open the address gaugehost serve printed, the one ending in "
                       "?token=... To keep one token across restarts, start the server with the same "
                       "GAUGEHOST_TOKEN=... or --token ... each time; without either it keeps its last one in the "
                       "user's state folder, gaugehost/token.\n";
        refused.reason = "a cookie of an earlier token";
        return refused;
    }
    if (!sameSecret(presented->token, options_.token)) {
        Guesses &guesses = guesses_[request.peer];
        // The count restarts when this peer has no record or its first guess is older than
        // GuessWindow.
        if (guesses.count == 0 || now - guesses.first > GuessWindow) {
            guesses.count = 0;
            guesses.first = now;
        }
        // The AllowedGuesses-th wrong token within the window blocks the peer for BlockTime. Until
        // then, its requests get 429 before any token is read.
        if (++guesses.count >= AllowedGuesses)
            guesses.blockedUntil = now + BlockTime;
        // Many addresses, each guessing a little: forget the oldest quiet ones.
        if (guesses_.size() > 4096)
            std::erase_if(guesses_, [&](const auto &entry) {
                // Only entries that are not blocked now and whose window has run out are dropped,
                // so an active block survives the pruning.
                return entry.second.blockedUntil < now && now - entry.second.first > GuessWindow;
            });
        refused.status = 403;
        refused.body = "gaugehost: wrong token\n";
        refused.reason = "wrong token";
        return refused;
    }
    // A correct token clears the peer's count and any block.
    guesses_.erase(request.peer);
    // Only a page request that brought its token in the query string is redirected. A WebSocket
    // with a query token is simply allowed.
    if (inTarget.token && !request.webSocket) {
        // The token goes into a cookie, and out of the address bar and of
        // the history.
        AccessDecision redirect;
        // A 303 sends the browser back to the same target without the token, and that request
        // carries the new cookie.
        redirect.status = 303;
        redirect.location = inTarget.target;
        // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps requests started
        // from other sites from sending it. Max-Age is 2592000 seconds, which is 30 days.
        redirect.setCookie = cookieName() + "=" + cookieValue() + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000";
        return redirect;
    }
    return {};
}

} // namespace host::serve
