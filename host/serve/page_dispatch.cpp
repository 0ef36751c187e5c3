// The messages a page sends the live panel (docs/serve.md), each checked
// and handled by the handler of its type.
#include "live_panel.h"

#include "flightgear_link.h"
#include "host_model.h"
#include "messages.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace host::serve {
namespace {

using json = nlohmann::json;

// The largest value a page may set; beyond it no gauge shows anything new.
constexpr double LargestValue = 1e9;

} // namespace

// A page's message and its fields, each read as the handlers need it.
struct PageMessage {
    // Held by reference: a PageMessage lives only for one handler call, while the parsed message
    // in handle is still in scope.
    const json &fields;
    // This is set from the matched table entry's type rather than the page's own string, so
    // onPress can compare it with messages::Click.
    std::string_view type;

    // A finite number within LargestValue.
    std::optional<double> number(const char *name) const
    {
        // A missing field and a field of another JSON type both give nullopt, so the handlers
        // report a single error for either case.
        const auto found = fields.find(name);
        if (found == fields.end() || !found->is_number())
            return std::nullopt;
        // get<double> also accepts JSON integers.
        const double value = found->get<double>();
        // The bounds are inclusive: -1e9 passes and -2e9 is refused.
        if (!std::isfinite(value) || std::fabs(value) > LargestValue)
            return std::nullopt;
        return value;
    }
    std::optional<bool> flag(const char *name) const
    {
        // Only JSON true or false counts; 0, 1 or "true" give nullopt.
        const auto found = fields.find(name);
        if (found == fields.end() || !found->is_boolean())
            return std::nullopt;
        return found->get<bool>();
    }
};

// Each message type a page may send, and its handler; "drawn" is the
// network thread's own.
const std::vector<LivePanel::Handler> &LivePanel::handlers()
{
    // A function-local static, built on the first call. Click shares onPress, which tells the two
    // apart by the type it is passed.
    static const std::vector<Handler> table = {
        {messages::Press, &LivePanel::onPress},   {messages::Click, &LivePanel::onPress},
        {messages::Drag, &LivePanel::onDrag},     {messages::Release, &LivePanel::onRelease},
        {messages::Set, &LivePanel::onSet},
        {messages::Lights, &LivePanel::onLights}, {messages::Pause, &LivePanel::onPause},
        {messages::Step, &LivePanel::onStep},     {messages::Fail, &LivePanel::onFail},
        {messages::Ambient, &LivePanel::onAmbient}, {messages::SaveScreen, &LivePanel::onSaveScreen},
        {messages::Inspect, &LivePanel::onInspect}, {messages::Point, &LivePanel::onPoint},
    };
    return table;
}

// Returns an error text for the page, or nullopt once a handler accepted the message.
std::optional<std::string> LivePanel::handle(ClientId client, const std::string &text)
{
    constexpr size_t MaxMessage = 4096;
    // The raw text is measured before parsing, so an oversized message is never parsed at all.
    if (text.size() > MaxMessage)
        return "message longer than " + std::to_string(MaxMessage) + " bytes";
    // With exceptions turned off and no callback, malformed JSON gives a discarded value instead
    // of throwing.
    const json message = json::parse(text, nullptr, false);
    // Valid JSON that is an array, string or number is refused too, because fields are looked up
    // by name.
    if (message.is_discarded() || !message.is_object())
        return "not a JSON object";
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return "no \"type\"";
    const std::string kind = type->get<std::string>();
    // A linear scan of the table; the first entry whose type matches handles the message.
    for (const Handler &handler : handlers())
        if (kind == handler.type) {
            std::optional<std::string> error = (this->*handler.handle)(client, PageMessage{message, handler.type});
            // What a page did shows at once, in the controls and in a frame
            // made now rather than at the next frame's time.
            if (!error) {
                // State is sent and a frame forced only after a handler succeeded.
                sendStateIfChanged();
                frameNow_ = true;
            }
            return error;
        }
    // The echoed type is cut to 64 characters, so a long type cannot make a long reply.
    return "unknown message type \"" + kind.substr(0, 64) + "\"";
}

std::optional<std::string> LivePanel::onPress(ClientId client, const PageMessage &message)
{
    const auto x = message.number("x"), y = message.number("y");
    // Both coordinates must pass number(), so a missing, non-numeric, infinite or out-of-range
    // coordinate refuses the press.
    if (!x || !y)
        return std::string(message.type) + " needs numbers x and y";
    // If the press fails, a click is not released either.
    if (auto error = press(client, *x, *y))
        return error;
    // A click is a press let go at once.
    if (message.type == messages::Click)
        release(client);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onDrag(ClientId client, const PageMessage &message)
{
    const auto x = message.number("x"), y = message.number("y");
    if (!x || !y)
        return std::string(message.type) + " needs numbers x and y";
    drag(client, *x, *y);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onSaveScreen(ClientId client, const PageMessage &message)
{
    const auto screen = message.fields.find("screen");
    const auto version = message.fields.find("version");
    const auto places = message.fields.find("places");
    if (screen == message.fields.end() || !screen->is_string() || version == message.fields.end() ||
        !version->is_string() || places == message.fields.end() || !places->is_array())
        return "saveScreen needs a screen, the file's version and places";
    std::vector<render::ScreenPlace> laidOut;
    for (const json &place : *places) {
        const auto field = [&](const char *name) -> std::optional<int> {
            const auto found = place.find(name);
            if (found == place.end() || !found->is_number_integer())
                return std::nullopt;
            const int64_t value = found->get<int64_t>();
            // Only 0 to 16384 inclusive is accepted, so the cast to int cannot overflow; -1 or
            // 20000 gives nullopt.
            return value >= 0 && value <= 16384 ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
        };
        const auto gauge = place.is_object() ? place.find("gauge") : place.end();
        // These are read before the object check below. nlohmann's find on a non-object returns
        // end(), so they simply come out empty.
        const auto nth = field("nth"), x = field("x"), y = field("y"), width = field("width"), height = field("height");
        // One bad place refuses the whole save, and saveScreen is never called.
        if (!place.is_object() || gauge == place.end() || !gauge->is_string() || !nth || !x || !y || !width || !height)
            return "each place needs a gauge, nth, x, y, width and height (whole numbers, 0 to 16384)";
        laidOut.push_back({.gauge = gauge->get<std::string>(), .nth = *nth, .rect = {*x, *y, *width, *height}});
    }
    // A new screen's size, when the file lacks it.
    const auto side = [&](const char *name) {
        const auto value = message.number(name);
        // A value that is missing or outside 1 to 16384 gives 0; 800.7 is truncated to 800.
        return value && *value >= 1 && *value <= 16384 ? static_cast<int>(*value) : 0;
    };
    // saveScreen refuses unless editing is allowed and the version matches textVersion of the file
    // on disk. It then writes the file and reloads it.
    if (auto error = saveScreen(screen->get<std::string>(), version->get<std::string>(), laidOut, side("width"),
                                side("height")))
        return error;
    // Only this client is told Saved. Every page learns of the new file from the Reloaded message
    // the reload sends to everyone.
    sendText(client, jsonText({{"type", messages::Saved}, {"screen", screen->get<std::string>()}}));
    return std::nullopt;
}

std::optional<std::string> LivePanel::onInspect(ClientId client, const PageMessage &message)
{
    const auto gauge = message.fields.find("gauge");
    // An explicit null passes nullopt to inspect, whereas a missing gauge field is an error.
    if (gauge != message.fields.end() && gauge->is_null())
        return inspect(client, std::nullopt);
    if (gauge == message.fields.end() || !gauge->is_number_integer())
        return "inspect needs the place of one of the panel's gauges, or null";
    // The range of the number is left to inspect, and inspect's error becomes this handler's.
    return inspect(client, gauge->get<int64_t>());
}

std::optional<std::string> LivePanel::onPoint(ClientId client, const PageMessage &message)
{
    const auto x = message.number("x"), y = message.number("y");
    if (!x || !y)
        return "point needs numbers x and y";
    point(client, *x, *y);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onRelease(ClientId client, const PageMessage &)
{
    release(client);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onSet(ClientId, const PageMessage &message)
{
    const auto variable = message.fields.find("variable");
    std::optional<VariableName> name; // a name, a pilot's name or a number
    // A string is looked up as given. An integer is turned into decimal text, so {"variable": 12}
    // and {"variable": "12"} look up the same name; 12.5 finds nothing.
    if (variable != message.fields.end() && variable->is_string())
        name = findVariableName(host_, variable->get<std::string>());
    else if (variable != message.fields.end() && variable->is_number_integer())
        name = findVariableName(host_, std::to_string(variable->get<int64_t>()));
    if (!name)
        return "unknown host variable";
    // This is checked before the value, so a variable the link drives is refused whatever value
    // comes with it.
    if (link_ && link_->drives(name->id))
        return "FlightGear drives this variable";
    const auto value = message.number("value");
    if (!value)
        return "set needs a finite number value within 1e9";
    host_.variables().set(name->id, name->toHost(*value));
    return std::nullopt;
}

std::optional<std::string> LivePanel::onLights(ClientId, const PageMessage &message)
{
    const auto on = message.flag("on");
    if (!on)
        return "lights needs on true or false";
    setPanelLights(host_, *on);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onPause(ClientId, const PageMessage &message)
{
    const auto paused = message.flag("paused");
    if (!paused)
        return "pause needs paused true or false";
    // Only the flag is stored here.
    paused_ = *paused;
    return std::nullopt;
}

std::optional<std::string> LivePanel::onStep(ClientId, const PageMessage &)
{
    // A flag, not a count: several step messages before it is taken ask for one step.
    stepRequested_ = true;
    return std::nullopt;
}

std::optional<std::string> LivePanel::onFail(ClientId, const PageMessage &message)
{
    const auto key = message.number("key");
    const auto on = message.flag("on");
    // 3.5 is refused by the floor test, while 7.0 passes and becomes key 7. The bound keeps the
    // cast to int32_t defined.
    if (!key || !on || *key != std::floor(*key) || std::fabs(*key) > INT32_MAX)
        return "fail needs a whole number key and on true or false";
    host_.setFailure(static_cast<int32_t>(*key), *on);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onAmbient(ClientId, const PageMessage &message)
{
    const auto value = message.number("value");
    // 0 and 1 themselves are accepted; -0.1 and 1.01 are refused.
    if (!value || *value < 0.0 || *value > 1.0)
        return "ambient needs a value from 0 to 1";
    panel_->setAmbient(*value);
    return std::nullopt;
}

} // namespace host::serve
