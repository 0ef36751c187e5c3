// libFuzzer target: the input is one message from FlightGear to the link, as
// its property WebSocket sends them: JSON of any shape, values of any type,
// huge and deeply nested. The message is parsed as the link parses it; a
// message the link cannot use gives its reason, never a crash, a sanitizer
// report or an exception. What the link would log and send back is formed
// from what was read, as it would be.
#include "flightgear_messages.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const host::link::ParsedMessage parsed = host::link::parsePropertyMessage(text);
    (void)host::link::excerpt(text);
    if (parsed.message) {
        const host::link::PropertyMessage &message = *parsed.message;
        (void)host::link::getCommand(message.path);
        (void)host::link::listenCommand({message.path, message.text});
        (void)host::link::setCommand(message.path, message.number.value_or(0.0), message.isBool);
    } else if (!parsed.error) {
        __builtin_trap(); // neither a message nor a reason
    }
    return 0;
}
