// The FlightGear link without FlightGear: the property table and its
// conversions, the message parser, and the link and its script commands
// against a stand-in for FlightGear's property WebSocket.
#include "fake_flightgear.h"
#include "flightgear_link.h"
#include "flightgear_messages.h"
#include "flightgear_table.h"
#include "host.h"
#include "host_error.h"
#include "host_model.h"
#include "json.h"
#include "link_commands.h"
#include "numbers.h"
#include "panel_protocol.h"
#include "script.h"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using namespace host;
using namespace host::link;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const PropertyLink *findRow(int32_t variable, const std::string &property)
{
    for (const PropertyLink &row : flightGearTable())
        if (row.variable == variable && row.property == property)
            return &row;
    return nullptr;
}

// Waits (up to a limit that only a fault reaches) until the condition holds.
bool eventually(const std::function<bool()> &condition)
{
    // Polls every 5 ms and checks the condition before the deadline, so a condition already true
    // returns at once; a condition never met costs the full 30 seconds before false comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ends every line with a newline, the last included, so a search for a phrase can span log lines;
// an empty log gives an empty string.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// ---------------------------------------------------------------- the table

TEST(FlightGearTable, EveryHostVariableAndKeyEventHasAPlaceOnFlightGear)
{
    // Collects each variable that at least one row feeds, so the loops below can check coverage
    // from both sides: rows to variables and variables to rows.
    std::set<int32_t> linked;
    for (const PropertyLink &row : flightGearTable()) {
        EXPECT_NE(variableInfo(row.variable), nullptr) << row.property;
        // Each property must be an absolute path, and so must the second property where a row has
        // one.
        EXPECT_EQ(row.property[0], '/') << row.property;
        EXPECT_TRUE(row.second == nullptr || row.second[0] == '/') << row.property;
        // Each row must carry a conversion text of more than five characters; its content is not
        // checked here.
        EXPECT_GT(std::string(row.conversion).size(), 5u) << row.property;
        linked.insert(row.variable);
    }
    // Coverage from the host's side: a known variable with no row fails with its name.
    for (const VariableInfo &variable : knownVariables())
        EXPECT_TRUE(linked.count(variable.id)) << variable.name << " has no FlightGear property";
    // Each key event needs an effect, and the variable that effect belongs to must itself be fed
    // by some row, so the result of a click can come back to the host.
    for (const KeyEventInfo &event : knownKeyEvents()) {
        const EventLink *link = findEventLink(event.id);
        ASSERT_NE(link, nullptr) << event.name << " has no FlightGear effect";
        EXPECT_TRUE(linked.count(link->variable)) << event.name;
    }
    // An unknown event id gives nullptr rather than some default effect.
    EXPECT_EQ(findEventLink(0x12345), nullptr);
}

TEST(FlightGearTable, ConversionsGiveTheHostsUnits)
{
    // The row is picked by variable and exact property path; value and second are the row's two
    // property values in FlightGear's units, NaN where the row has no second property.
    struct Case {
        int32_t variable;
        const char *property;
        double value, second, expected;
    };
    // Worked examples: 769 fpm gives 1000 and -10 fps (-600 fpm) gives -600 / 0.769, so vertical
    // speed is divided by 0.769; headings wrap into 0 to 360 (-10 to 350, 370 to 10, 360 to 0);
    // the 0x2d and 0x6b rows multiply degrees by 15 and wrap (3 to 45, 25 to 375 to 15); lever
    // fractions scale to 16384 (0.5 to 8192, 0.25 to 4096) and a set parking brake reads 32767.
    const Case cases[] = {
        {0x4a, "/instrumentation/altimeter/indicated-altitude-ft", 3012.5, NaN, 3012.5},
        {0x4c, "/instrumentation/altimeter/setting-inhg", 29.92, NaN, 29.92 + 1e-6},
        {0x4c, "/instrumentation/altimeter/setting-inhg", 29.9138, NaN, 29.91 + 1e-6}, // 1013 hPa
        {0x3d, "/velocities/airspeed-kt", 101.5, NaN, 101.5},
        {0x41, "/instrumentation/vertical-speed-indicator/indicated-speed-fpm", 769.0, NaN, 1000.0},
        {0x41, "/velocities/vertical-speed-fps", -10.0, NaN, -600.0 / 0.769},
        {0x30f, "/controls/flight/elevator-trim", -0.25, NaN, -0.25},
        {0x54, "/instrumentation/heading-indicator/indicated-heading-deg", -10.0, NaN, 350.0},
        {0x54, "/orientation/heading-magnetic-deg", 370.0, NaN, 10.0},
        {0x357, "/autopilot/settings/heading-bug-deg", 360.0, NaN, 0.0},
        {0x6b, "/autopilot/settings/heading-bug-deg", 25.0, NaN, 15.0}, // 375 degrees of knob
        {0x2d, "/instrumentation/nav[0]/radials/selected-deg", 3.0, NaN, 45.0},
        {0x351, "/instrumentation/nav[0]/heading-needle-deflection-norm", 0.4, NaN, 0.4},
        {0x352, "/instrumentation/nav[0]/gs-needle-deflection-norm", 0.5, NaN, -0.5},
        {0x2b, "/instrumentation/nav[0]/to-flag", 1.0, 0.0, 1.0},
        {0x2b, "/instrumentation/nav[0]/to-flag", 0.0, 1.0, 2.0},
        {0x2b, "/instrumentation/nav[0]/to-flag", 0.0, 0.0, 0.0},
        {0x353, "/instrumentation/nav[0]/in-range", 1.0, NaN, 1.0},
        {0x80, "/controls/engines/engine[0]/throttle", 0.5, NaN, 8192.0},
        {0xa3, "/controls/engines/engine[1]/throttle", 1.0, 0.0, 16384.0},
        {0x145, "/controls/flight/spoilers", 0.25, NaN, 4096.0},
        {FlapsHandleVariable, "/controls/flight/flaps", 1.0, NaN, 16384.0},
        {0x143, "/sim/model/c172p/brake-parking", 1.0, NaN, 32767.0},
        {0x143, "/controls/gear/brake-parking", 0.0, NaN, 0.0},
        {0x84, "/controls/switches/magnetos", 3.0, 0.0, 3.0},
        {0x84, "/controls/switches/magnetos", 3.0, 1.0, 4.0},
        {0x84, "/controls/engines/engine[0]/magnetos", 7.0, 0.0, 3.0},
        {0x84, "/controls/engines/engine[0]/magnetos", -1.0, 0.0, 0.0},
        {0x133, "/consumables/fuel/tank[0]/selected", 1.0, 1.0, 1.0},
        {0x133, "/consumables/fuel/tank[0]/selected", 1.0, 0.0, 2.0},
        {0x133, "/consumables/fuel/tank[0]/selected", 0.0, 1.0, 3.0},
        {0x133, "/consumables/fuel/tank[0]/selected", 0.0, 0.0, 0.0},
        {PanelLightsVariable, "/controls/lighting/instruments-norm", 0.3, NaN, 1.0},
        {PanelLightsVariable, "/controls/lighting/instruments-norm", 0.0, NaN, 0.0},
        {PanelPowerVariable, "/systems/electrical/outputs/instrument-lights", 28.0, NaN, 1.0},
    };
    // Rows with two properties combine them: to and from flags give 1, 2 or 0; magnetos are
    // clamped to 0..3 and the starter adds 1 (3 with starter gives 4, 7 gives 3, -1 gives 0); two
    // tank selections give 1 for both, 2 for the left alone, 3 for the right alone, 0 for none.
    for (const Case &c : cases) {
        const PropertyLink *row = findRow(c.variable, c.property);
        ASSERT_NE(row, nullptr) << c.property;
        // Altimeter settings come out rounded to hundredths and raised by 1e-6 (29.9138 gives
        // 29.91 + 1e-6); panel lights at 0.3 and panel power at 28 both read 1, lights at 0 read
        // 0.
        EXPECT_NEAR(row->toHost(c.value, c.second), c.expected, 1e-9) << c.property << " = " << c.value;
    }
}

TEST(FlightGearTable, KeyEventsSetFlightGearsUnits)
{
    // value and second are FlightGear's current property values (NaN when none arrived), hostValue
    // the host variable's current value in host units, parameter the event's argument; the
    // expected pair is what the link should set.
    struct Case {
        uint32_t event;
        double value, second, hostValue;
        int32_t parameter;
        double expected, expectedSecond;
    };
    // Worked: the altimeter steps 0.01 inHg and stays in 28.0 to 31.0, so 31.0 up stays 31.0 and
    // 27.5 down gives 28.0; with no FlightGear value the step starts from the host's 30.0 + 1e-6,
    // giving 30.01; the course wraps 359 up to 0 and 0 down to 359; the heading bug down from 12.4
    // gives 11.0.
    const Case cases[] = {
        {AltimeterSettingUpEvent, 29.92, NaN, 29.92, 0, 29.93, NaN},     // altimeter knob
        {AltimeterSettingDownEvent, 29.92, NaN, 29.92, 0, 29.91, NaN},
        {AltimeterSettingUpEvent, 31.0, NaN, 31.0, 0, 31.0, NaN},        // the host's limits
        {AltimeterSettingDownEvent, 27.5, NaN, 27.5, 0, 28.0, NaN},
        {AltimeterSettingUpEvent, NaN, NaN, 30.0 + 1e-6, 0, 30.01, NaN}, // no value yet: from the host's
        {CourseUpEvent, 359.0, NaN, 0.0, 0, 0.0, NaN},                   // course knob, kept in 0 to 359
        {CourseDownEvent, 0.0, NaN, 0.0, 0, 359.0, NaN},
        {HeadingBugUpEvent, NaN, NaN, 100.0, 0, 101.0, NaN},             // heading bug, empty in FlightGear
        {HeadingBugDownEvent, 12.4, NaN, 0.0, 0, 11.0, NaN},
        {FuelSelectorOffEvent, 1.0, 1.0, 1.0, 0, 0.0, 0.0},              // fuel selector
        {FuelSelectorLeftEvent, 1.0, 1.0, 1.0, 0, 1.0, 0.0},
        {FuelSelectorRightEvent, 1.0, 1.0, 1.0, 0, 0.0, 1.0},
        {StartSwitchBackEvent, 3.0, 1.0, 4.0, 0, 3.0, 0.0},              // START back to BOTH
        {StartSwitchBackEvent, 0.0, 0.0, 0.0, 0, 0.0, 0.0},              // not below OFF
        {StartSwitchOnEvent, 0.0, 0.0, 0.0, 0, 1.0, 0.0},                // OFF on to R
        {StartSwitchOnEvent, 3.0, 0.0, 3.0, 0, 3.0, 1.0},                // BOTH on to START
        {StartEngageEvent, 1.0, 0.0, 1.0, 0, 3.0, 1.0},
        {LeftThrottleSetEvent, NaN, NaN, 0.0, 8192, 0.5, NaN},           // throttles: no reverse
        {RightThrottleSetEvent, NaN, NaN, 0.0, -4000, 0.0, NaN},
        {RightThrottleSetEvent, NaN, NaN, 0.0, 20000, 1.0, NaN},
        {SpoilerSetEvent, NaN, NaN, 0.0, 4096, 0.25, NaN},
        {FlapsSetEvent, NaN, NaN, 0.0, 1000, 0.0, NaN},                  // flaps: the lever's detents
        {FlapsSetEvent, NaN, NaN, 0.0, 2731, 0.125, NaN},
        {FlapsSetEvent, NaN, NaN, 0.0, 5000, 0.25, NaN},
        {FlapsSetEvent, NaN, NaN, 0.0, 16384, 1.0, NaN},
        {ParkingBrakeToggleEvent, 0.0, NaN, 0.0, 0, 1.0, NaN},           // parking brake toggles
        {ParkingBrakeToggleEvent, 1.0, NaN, 32767.0, 0, 0.0, NaN},
        {ParkingBrakeToggleEvent, NaN, NaN, 32767.0, 0, 0.0, NaN},
    };
    // More: throttle and spoiler parameters are divided by 16384 and kept in 0..1 (8192 to 0.5,
    // -4000 to 0, 20000 to 1); flaps snap to detents (1000 to 0, 2731 to 0.125, 5000 to 0.25); the
    // parking brake toggles FlightGear's value, or without one the host's 32767, giving 0; the
    // start switch moves magnetos and starter as one.
    for (const Case &c : cases) {
        const EventLink *link = findEventLink(c.event);
        ASSERT_NE(link, nullptr) << std::hex << c.event;
        const EventLink::Values values = link->apply(c.value, c.second, c.hostValue, c.parameter);
        // NaN never equals itself under ==, so an expected NaN is matched only by a NaN result;
        // other values match within 1e-9.
        const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) < 1e-9; };
        EXPECT_TRUE(same(values.value, c.expected)) << std::hex << c.event << std::dec << ": " << values.value;
        EXPECT_TRUE(same(values.second, c.expectedSecond)) << std::hex << c.event << std::dec << ": " << values.second;
    }
}

TEST(FlightGearTable, PathsLoseOnlyTheirZeroIndex)
{
    // Only a literal [0] is dropped: [1] stays, and [10] stays although a 0 sits inside its
    // brackets.
    EXPECT_EQ(normalizedPath("/instrumentation/nav[0]/radials/selected-deg"), "/instrumentation/nav/radials/selected-deg");
    EXPECT_EQ(normalizedPath("/controls/engines/engine[1]/throttle"), "/controls/engines/engine[1]/throttle");
    EXPECT_EQ(normalizedPath("/a[10]/b[0]"), "/a[10]/b");
}

TEST(FlightGearTable, TheDocumentShowsTheTableInUse)
{
    // SOURCE_DIR comes from the build as the source root; the test stops here if the document
    // cannot be opened.
    std::ifstream file(std::string(SOURCE_DIR) + "/docs/flightgear.md");
    ASSERT_TRUE(file) << "docs/flightgear.md";
    std::stringstream text;
    text << file.rdbuf();
    const std::string doc = text.str();
    // The generated table lies between this marker line, its newline included, and the end marker;
    // the text between them must equal tableMarkdown() character for character.
    const std::string begin = "<!-- generated: host::link::tableMarkdown() -->\n";
    const size_t start = doc.find(begin);
    const size_t end = doc.find("<!-- end of generated -->");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // On a mismatch the message prints the current table, ready to paste into the document.
    EXPECT_EQ(doc.substr(start + begin.size(), end - start - begin.size()), tableMarkdown())
        << "put the table of host::link::tableMarkdown() into docs/flightgear.md:\n"
        << tableMarkdown();
}

// ---------------------------------------------------------------- messages

TEST(FlightGearMessages, ReadsWhatFlightGearSends)
{
    struct Case {
        const char *text;
        const char *path;
        bool hasValue;
        // Read together with hasValue: a property may exist with no value, and a value may be text
        // with no number.
        double number; // NaN: none
        bool isBool;
    };
    // Values arrive typed (number, bool) or, from older servers, as text that is parsed; paths
    // come back without [0]; "true" as text with type bool reads 1 and is marked bool.
    const Case cases[] = {
        // 2020.3: typed values
        {R"({"path":"/instrumentation/altimeter/setting-inhg","name":"setting-inhg","value":29.969642,"type":"double","index":0,"ts":83.07,"nChildren":0})",
         "/instrumentation/altimeter/setting-inhg", true, 29.969642, false},
        {R"({"path":"/instrumentation/nav[0]/to-flag","value":false,"type":"bool"})", "/instrumentation/nav/to-flag", true,
         0.0, true},
        {R"({"path":"/controls/switches/magnetos","value":3,"type":"int"})", "/controls/switches/magnetos", true, 3.0, false},
        // an empty property: it exists, without a value
        {R"({"path":"/autopilot/settings/heading-bug-deg","name":"heading-bug-deg","type":"-","index":0})",
         "/autopilot/settings/heading-bug-deg", false, NaN, false},
        {R"({"path":"/a","value":null})", "/a", false, NaN, false},
        // older servers: every value as text
        {R"({"path":"/a","value":"29.92","type":"double"})", "/a", true, 29.92, false},
        {R"({"path":"/a","value":"true","type":"bool"})", "/a", true, 1.0, true},
        {R"({"path":"/sim/aircraft","value":"c172p","type":"string"})", "/sim/aircraft", true, NaN, false},
    };
    for (const Case &c : cases) {
        const ParsedMessage parsed = parsePropertyMessage(c.text);
        ASSERT_TRUE(parsed.message) << c.text << ": " << parsed.error;
        EXPECT_EQ(parsed.error, nullptr);
        EXPECT_EQ(parsed.message->path, c.path);
        EXPECT_EQ(parsed.message->hasValue, c.hasValue) << c.text;
        // A number must be present exactly when the case gives one; its value is compared only
        // when both exist.
        EXPECT_EQ(parsed.message->number.has_value(), !std::isnan(c.number)) << c.text;
        if (parsed.message->number && !std::isnan(c.number)) {
            EXPECT_DOUBLE_EQ(*parsed.message->number, c.number) << c.text;
        }
        EXPECT_EQ(parsed.message->isBool, c.isBool) << c.text;
    }
    // A string property keeps its text and carries no number.
    EXPECT_EQ(parsePropertyMessage(R"({"path":"/sim/aircraft","value":"c172p"})").message->text, "c172p");
}

TEST(FlightGearMessages, RefusesWhatItCannotUse)
{
    // Each case pairs an input with a fragment its error must contain; 1e999 is beyond a double,
    // and its empty fragment accepts any error text.
    const std::pair<const char *, const char *> cases[] = {
        {"", "not JSON"},
        {"{\"path\":", "not JSON"},
        {"\xff\xfe", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"42", "not a JSON object"},
        {"{}", "no property path"},
        {R"({"path":5,"value":1})", "no property path"},
        {R"({"path":"","value":1})", "no property path"},
        {R"({"path":"/a","value":[1]})", "neither a number nor text"},
        {R"({"path":"/a","value":{"x":1}})", "neither a number nor text"},
        {R"({"path":"/a","value":"nan"})", "not a number"},
        {R"({"path":"/a","value":"-inf"})", "out of range"},
        {R"({"path":"/a","value":1e300})", "out of range"},
        {R"({"path":"/a","value":-2e9})", "out of range"},
        {R"({"path":"/a","value":1e999})", ""},
    };
    for (const auto &[text, error] : cases) {
        const ParsedMessage parsed = parsePropertyMessage(text);
        EXPECT_FALSE(parsed.message) << text;
        ASSERT_NE(parsed.error, nullptr) << text;
        EXPECT_NE(std::string(parsed.error).find(error), std::string::npos) << text << ": " << parsed.error;
    }
    // 1e9 is taken although 1e300 and -2e9 are refused as out of range.
    EXPECT_TRUE(parsePropertyMessage(R"({"path":"/a","value":1e9})").message);
}

TEST(FlightGearMessages, CommandsAreFlightGearsJson)
{
    // Commands are compact JSON with keys in this order; a set marked bool writes true rather than
    // 1.
    EXPECT_EQ(getCommand("/sim/time/elapsed-sec"), R"({"command":"get","node":"/sim/time/elapsed-sec"})");
    EXPECT_EQ(listenCommand({"/a", "/b"}), R"({"command":"addListener","nodes":["/a","/b"]})");
    EXPECT_EQ(setCommand("/a", 30.12, false), R"({"command":"set","node":"/a","value":30.12})");
    EXPECT_EQ(setCommand("/a", 1.0, true), R"({"command":"set","node":"/a","value":true})");
    // excerpt turns a newline into '?' and cuts text past the limit, marking the cut with "...".
    EXPECT_EQ(excerpt("ab\ncd", 80), "ab?cd");
    EXPECT_EQ(excerpt(std::string(100, 'x'), 4), "xxxx...");
}

// ---------------------------------------------------------------- the link

// What a c172p in the air shows, in FlightGear's own units.
void flyC172p(FakeFlightGear &fg)
{
    // Paths here are already without [0], as FlightGear reports them; the expected host values in
    // the tests below are derived from these numbers.
    fg.set("/instrumentation/altimeter/indicated-altitude-ft", 3012.25);
    fg.set("/instrumentation/altimeter/setting-inhg", 29.92);
    fg.set("/instrumentation/airspeed-indicator/indicated-speed-kt", 98.5);
    fg.set("/instrumentation/vertical-speed-indicator/indicated-speed-fpm", 384.5);
    fg.set("/engines/active-engine/rpm", 2350.0);
    fg.set("/engines/engine/rpm", 2350.0);
    fg.set("/controls/flight/elevator-trim", -0.03);
    fg.set("/instrumentation/heading-indicator/indicated-heading-deg", 201.0);
    fg.set("/orientation/heading-magnetic-deg", 190.0);
    fg.set("/autopilot/settings/heading-bug-deg", nullptr, "-"); // the c172p's: empty
    fg.set("/instrumentation/nav/radials/selected-deg", 284.0);
    // to false with from true is what the host reads as 2.
    fg.set("/instrumentation/nav/to-flag", false, "bool");
    fg.set("/instrumentation/nav/from-flag", true, "bool");
    fg.set("/instrumentation/nav/in-range", true, "bool");
    // The current-engine alias and engine[0] both at 0.75 give 12288 (0.75 × 16384) on both
    // levers.
    fg.set("/controls/engines/current-engine/throttle", 0.75);
    fg.set("/controls/engines/engine/throttle", 0.75);
    fg.set("/controls/engines/engine[1]/throttle", 0.0);
    fg.set("/engines/engine[1]/running", false, "bool");
    fg.set("/controls/flight/flaps", 0.0);
    fg.set("/sim/model/c172p/brake-parking", false, "bool");
    fg.set("/controls/switches/magnetos", 3, "int");
    fg.set("/controls/switches/starter", false, "bool");
    fg.set("/consumables/fuel/tank/selected", true, "bool");
    fg.set("/consumables/fuel/tank[1]/selected", true, "bool");
    fg.set("/controls/lighting/instruments-norm", 0.0);
    fg.set("/systems/electrical/outputs/instrument-lights", 28.0);
    fg.set("/sim/aircraft", "c172p", "string");
    // The link asks for this property last, and its answer closes the list of answers.
    fg.set("/sim/time/elapsed-sec", 12.5);
    fg.set("/sim/fg-root", "/usr/share/games/flightgear", "string");
}

// A link and a host, fed until the link is live and a value came through.
struct Linked {
    // A link that does not go Live within the wait fails the test without stopping it, and the log
    // is printed; the test then goes on with what the link has.
    explicit Linked(FakeFlightGear &fg) : link("127.0.0.1", fg.port())
    {
        EXPECT_TRUE(eventually([&] { return link.state() == LinkState::Live; })) << joined(link.takeLog());
    }
    double fed(int32_t variable)
    {
        // Each call is one feed: the link's latest values copied into the host, then the one
        // variable read back.
        link.feed(host);
        return host.variables().get(variable);
    }
    // Feeds until the variable reads the value (or a fault stops it).
    bool reads(int32_t variable, double value)
    {
        // Compares within 1e-9, so converted values that differ only by rounding still match.
        return eventually([&] { return std::abs(fed(variable) - value) < 1e-9; });
    }
    FlightGearLink link;
    // Starts from the host model's own values, which stay wherever the link feeds nothing.
    Host host{hostModel()};
};

TEST(FlightGearLink, FeedsTheHostFromTheRowsTheAircraftHas)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Linked linked(fg);
    // Once altitude has come through, each of the others is checked after a single feed.
    EXPECT_TRUE(linked.reads(0x4a, 3012.25));
    // Worked: vertical speed is 384.5 / 0.769; the course is 284 × 15 = 4260 wrapped by 11 × 360
    // to 300; to false and from true give 2; both throttles read 12288; the magnetos' int 3 with
    // the starter off reads 3.
    const std::pair<int32_t, double> expected[] = {
        {0x4c, 29.92 + 1e-6},     {0x3d, 98.5},    {0x41, 384.5 / 0.769}, {0x186, 2350.0},
        {0x30f, -0.03},           {0x54, 201.0},   {0x356, 284.0},        {0x2d, 284.0 * 15 - 360 * 11},
        {0x2b, 2.0},              {0x353, 1.0},    {0x80, 12288.0},       {0xa3, 12288.0},
        {FlapsHandleVariable, 0}, {0x143, 0.0},    {0x84, 3.0},           {0x133, 1.0},
        {PanelLightsVariable, 0}, {PanelPowerVariable, 1.0},
    };
    for (const auto &[variable, value] : expected) {
        EXPECT_NEAR(linked.fed(variable), value, 1e-9) << variableInfo(variable)->name;
        // drives says the link, not the host, owns this variable after its property was found.
        EXPECT_TRUE(linked.link.drives(variable)) << variableInfo(variable)->name;
    }
    // Properties this aircraft lacks leave the host's own values, and say so.
    linked.host.variables().set(0x352, 0.25);
    // The glideslope property is absent from this aircraft, so a value set by hand survives a
    // feed.
    EXPECT_DOUBLE_EQ(linked.fed(0x352), 0.25);
    EXPECT_FALSE(linked.link.drives(0x352));
    EXPECT_FALSE(linked.link.drives(0x145));
    const std::string log = joined(linked.link.takeLog());
    EXPECT_NE(log.find("linked to FlightGear at 127.0.0.1:" + std::to_string(fg.port()) + ", aircraft c172p"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("glideslope_deviation: this aircraft has no /instrumentation/nav[0]/gs-needle-deflection-norm"),
              std::string::npos)
        << log;
    // The empty heading bug is there to be set, but gives no value yet.
    EXPECT_TRUE(linked.link.drives(0x357));
    // The heading bug exists in FlightGear without a value: the link drives it, yet a feed leaves
    // the host's 42 in place.
    linked.host.variables().set(0x357, 42.0);
    EXPECT_DOUBLE_EQ(linked.fed(0x357), 42.0);
}

TEST(FlightGearLink, AsksForEveryPropertyButListensOnlyToThoseThatExist)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Linked linked(fg);
    // The gets come first, so waiting for the first addListener means the whole round of gets has
    // been received.
    EXPECT_TRUE(eventually([&] {
        for (const nlohmann::json &message : fg.received())
            if (message["command"] == "addListener")
                return true;
        return false;
    }));
    std::set<std::string> asked, listened;
    std::string last;
    for (const nlohmann::json &message : fg.received()) {
        // Gets are collected only until the first listener is seen, so later gets are not counted
        // with the first round.
        if (message["command"] == "get" && listened.empty()) {
            asked.insert(message["node"].get<std::string>());
            last = message["node"];
        }
        if (message["command"] == "addListener")
            for (const auto &node : message["nodes"])
                listened.insert(node.get<std::string>());
    }
    // Every row's property is asked for, in its normalized form, whether or not the aircraft has
    // it.
    for (const PropertyLink &row : flightGearTable())
        EXPECT_TRUE(asked.count(normalizedPath(row.property))) << row.property;
    EXPECT_EQ(last, "/sim/time/elapsed-sec"); // closes the list of answers
    for (const std::string &path : listened)
        EXPECT_TRUE(fg.get(path)) << "listening creates " << path << " in FlightGear";
    // Of the two heading rows, the one this aircraft has is listened to; the existing comment
    // explains why the other is not.
    EXPECT_TRUE(listened.count("/instrumentation/heading-indicator/indicated-heading-deg"));
    EXPECT_FALSE(listened.count("/orientation/heading-magnetic-deg")); // an alternative not needed
}

TEST(FlightGearLink, KeyEventsBecomePropertySetsAndComeBack)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Linked linked(fg);
    EXPECT_TRUE(linked.reads(0x4a, 3012.25));
    struct Case {
        uint32_t event;
        int32_t parameter;
        const char *property;
        nlohmann::json value;
        int32_t variable;
        // property and value are what FlightGear should then hold, compared as JSON exactly;
        // variable and shown are the host's reading once the value comes back.
        double shown;
    };
    // Worked: altimeter up from 29.92 sets 29.93; the empty heading bug starts from the host's 0
    // and sets 1; course down takes 284 to 283; 8192 / 16384 = 0.5 on the current-engine alias;
    // 10240 / 16384 = 0.625 of flaps; the brake goes false to true, shown 32767; left clears
    // tank[1] for 2; the starter with magnetos 3 gives 4.
    const Case cases[] = {
        {AltimeterSettingUpEvent, 0, "/instrumentation/altimeter/setting-inhg", 29.93, 0x4c, 29.93 + 1e-6},
        {HeadingBugUpEvent, 0, "/autopilot/settings/heading-bug-deg", 1.0, 0x357, 1.0},                     // from the host's 0
        {CourseDownEvent, 0, "/instrumentation/nav/radials/selected-deg", 283.0, 0x356, 283.0},
        {LeftThrottleSetEvent, 8192, "/controls/engines/current-engine/throttle", 0.5, 0x80, 8192.0},
        {FlapsSetEvent, 10240, "/controls/flight/flaps", 0.625, FlapsHandleVariable, 10240.0},
        {ParkingBrakeToggleEvent, 0, "/sim/model/c172p/brake-parking", true, 0x143, 32767.0},
        {FuelSelectorLeftEvent, 0, "/consumables/fuel/tank[1]/selected", false, 0x133, 2.0},
        {StartEngageEvent, 0, "/controls/switches/starter", true, 0x84, 4.0},
    };
    for (const Case &c : cases) {
        // carryOut returns true when the link takes the event on instead of the host.
        EXPECT_TRUE(linked.link.carryOut({c.event, c.parameter}, linked.host)) << std::hex << c.event;
        EXPECT_TRUE(eventually([&] {
            const auto property = fg.get(c.property);
            return property && property->value == c.value;
        })) << c.property;
        // The value makes the round trip: set in FlightGear, reported back, fed into the host.
        EXPECT_TRUE(linked.reads(c.variable, c.shown)) << c.property;
    }
    // Clicks faster than FlightGear answers build on each other.
    for (int i = 0; i < 5; ++i)
        linked.link.carryOut({AltimeterSettingUpEvent, 0}, linked.host);
    // 29.93 + 5 × 0.01 = 29.98, so each click steps from the value last set, not from the value
    // FlightGear last reported.
    EXPECT_TRUE(eventually([&] { return fg.get("/instrumentation/altimeter/setting-inhg")->value == 29.98; }));
    // No FlightGear effect with this aircraft (no spoilers): the host's to apply.
    EXPECT_FALSE(linked.link.carryOut({SpoilerSetEvent, 4096}, linked.host));
    // An unknown event id is refused as well, for the host to handle.
    EXPECT_FALSE(linked.link.carryOut({0x99999, 0}, linked.host));
}

// A panel's flightgear lines: a declared variable follows its property
// through the line's scale and offset, a line for one of the host's own
// replaces its rows, and a key event sets the property to the host model's
// value converted back.
TEST(FlightGearLink, APanelsLinesAddRowsAndReplaceTheTables)
{
    FakeFlightGear fg;
    flyC172p(fg);
    fg.set("/engines/engine/oil-temperature-degc", 80.0);
    fg.set("/my/bug-tenths", 450.0);
    Host host{hostModel()};
    // A new variable 0x999 with a line giving its property, scale and offset, and a second line
    // for heading_bug, one of the host's own variables.
    std::istringstream panel("variable oil_temp 0x999 degF 0 300 initial 75 oil temperature\n"
                             "flightgear oil_temp /engines/engine[0]/oil-temperature-degc scale 1.8 offset 32\n"
                             "flightgear heading_bug /my/bug-tenths scale 0.1\n");
    // The panel must be declared before the link is built, since the link receives the table's
    // lines in its constructor.
    host.variables().declareFrom(panel, "t.panel", true);
    FlightGearLink link("127.0.0.1", fg.port(), host.variables().table().links());
    ASSERT_TRUE(eventually([&] { return link.state() == LinkState::Live; })) << joined(link.takeLog());
    auto reads = [&](int32_t variable, double value) {
        return eventually([&] {
            link.feed(host);
            return std::abs(host.variables().get(variable) - value) < 1e-9;
        });
    };
    // 80 °C × 1.8 + 32 = 176.
    EXPECT_TRUE(reads(0x999, 176.0));
    // 450 × 0.1 = 45: the panel's line, not the table's empty bug property, feeds the bug.
    EXPECT_TRUE(reads(0x357, 45.0));
    EXPECT_TRUE(link.drives(0x999));
    fg.set("/engines/engine/oil-temperature-degc", -10.0);
    // -10 × 1.8 + 32 = 14, so the offset also holds below zero.
    EXPECT_TRUE(reads(0x999, 14.0));

    // heading_bug_up: the host model makes 46 of 45, which is 460 tenths.
    EXPECT_TRUE(link.carryOut({HeadingBugUpEvent, 0}, host));
    // The host model's 46 is divided by the line's 0.1 scale to give 460 in FlightGear.
    EXPECT_TRUE(eventually([&] { return fg.get("/my/bug-tenths")->value == 460.0; }));
    EXPECT_TRUE(reads(0x357, 46.0));
    // The table's own row for the bug is not asked to change.
    EXPECT_EQ(fg.get("/autopilot/settings/heading-bug-deg")->value, nullptr);

    const std::string log = joined(link.takeLog());
    // The log names each panel line by source name and line number, with its scale and offset.
    EXPECT_NE(log.find("oil_temp from /engines/engine[0]/oil-temperature-degc x 1.8 + 32, by t.panel:2"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("heading_bug from /my/bug-tenths x 0.1 + 0, by t.panel:3"), std::string::npos) << log;
}

// A FlightGear still loading its aircraft: the link is live on what there
// is, says what it lacks, and links each variable as its property comes.
TEST(FlightGearLink, ChoosesAgainAsPropertiesComeAndTheAircraftChanges)
{
    FakeFlightGear fg;
    // Only the time, the aircraft name and /position/altitude-ft exist at first, so altitude comes
    // from that alternative and most variables stay unlinked.
    fg.set("/sim/time/elapsed-sec", 1.0);
    fg.set("/sim/aircraft", "c172p", "string");
    fg.set("/position/altitude-ft", 2000.0);
    Linked linked(fg);
    EXPECT_TRUE(linked.reads(0x4a, 2000.0));
    // unlinked lists the variables, by name, that no present property feeds.
    const std::vector<std::string> early = linked.link.unlinked();
    EXPECT_NE(std::find(early.begin(), early.end(), "airspeed"), early.end());
    EXPECT_NE(std::find(early.begin(), early.end(), "panel_power"), early.end());
    std::string log = joined(linked.link.takeLog());
    EXPECT_NE(log.find("altitude from /position/altitude-ft (this aircraft has no "
                       "/instrumentation/altimeter/indicated-altitude-ft)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("panel_power: this aircraft has no /systems/electrical/outputs/instrument-lights"),
              std::string::npos)
        << log;

    // The properties arrive on the same connection, and the link chooses its rows again without
    // reconnecting.
    flyC172p(fg); // the aircraft made its properties
    EXPECT_TRUE(linked.reads(0x4a, 3012.25)); // the altimeter, preferred, now there
    EXPECT_TRUE(linked.reads(PanelPowerVariable, 1.0));
    EXPECT_TRUE(linked.reads(0x143, 0.0));
    EXPECT_TRUE(linked.link.drives(0x3d));
    const std::vector<std::string> late = linked.link.unlinked();
    EXPECT_EQ(std::find(late.begin(), late.end(), "airspeed"), late.end());
    // This aircraft has no spoilers, so the spoiler stays unlinked after the choice is made again.
    EXPECT_NE(std::find(late.begin(), late.end(), "spoiler"), late.end()); // still none
    log = joined(linked.link.takeLog());
    EXPECT_NE(log.find("altitude from /instrumentation/altimeter/indicated-altitude-ft"), std::string::npos) << log;
    EXPECT_NE(log.find("panel_power from /systems/electrical/outputs/instrument-lights"), std::string::npos) << log;

    // Another aircraft: the c172p's own handle goes, the generic one is used.
    fg.erase("/sim/model/c172p/brake-parking");
    fg.set("/controls/gear/brake-parking", 1.0);
    fg.set("/sim/aircraft", "ufo", "string");
    EXPECT_TRUE(linked.reads(0x143, 32767.0));
    log = joined(linked.link.takeLog());
    EXPECT_NE(log.find("the aircraft is now ufo"), std::string::npos) << log;
    EXPECT_NE(log.find("parking_brake from /controls/gear/brake-parking"), std::string::npos) << log;
    // The link stays Live through the whole change of aircraft.
    EXPECT_EQ(linked.link.state(), LinkState::Live);
}

// Any property FlightGear has links, the ones the link itself asks for too.
TEST(FlightGearLink, APanelMayLinkThePropertiesTheLinkUsesItself)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Host host{hostModel()};
    // The panel links a new variable to the elapsed-time property that the link also asks for
    // itself.
    std::istringstream panel("variable sim_time 0x998 s 0 1000000 initial 0 simulated time\n"
                             "flightgear sim_time /sim/time/elapsed-sec\n");
    host.variables().declareFrom(panel, "t.panel", true);
    FlightGearLink link("127.0.0.1", fg.port(), host.variables().table().links());
    ASSERT_TRUE(eventually([&] { return link.state() == LinkState::Live; })) << joined(link.takeLog());
    fg.set("/sim/time/elapsed-sec", 20.25);
    EXPECT_TRUE(eventually([&] {
        link.feed(host);
        // Scale 1 and offset 0 leave the value unchanged, so exact equality holds.
        return host.variables().get(0x998) == 20.25;
    }));
    EXPECT_TRUE(link.drives(0x998));
    const std::string log = joined(link.takeLog());
    EXPECT_NE(log.find("sim_time from /sim/time/elapsed-sec x 1 + 0, by t.panel:2"), std::string::npos) << log;
    // The time property is present, so no "has no" line is logged for it.
    EXPECT_EQ(log.find("has no /sim/time"), std::string::npos) << log;
}

// What FlightGear's generic output sends for the panel's protocol: one
// datagram a record, each chunk's value as its format writes it.
class FakeGenericSender {
public:
    // section_ is built from the same lines as the link, so chunks follow the link's expected
    // order; io_ is declared before socket_, so it exists when socket_ is built from it.
    FakeGenericSender(uint16_t port, const std::vector<PropertyDeclaration> &lines)
        : section_(panelProtocol(lines)), socket_(io_), to_(boost::asio::ip::make_address("127.0.0.1"), port)
    {
        // The socket is opened but not bound; the system picks a source port on the first send.
        socket_.open(boost::asio::ip::udp::v4());
    }
    // A record of these values (the properties not given: 0, as FlightGear
    // writes a property it lacks), at this time.
    void send(double time, const std::map<std::string, double> &values)
    {
        std::string record;
        // Chunks are written in section order, each with its own printf format.
        for (const generic::Chunk &chunk : section_.chunks) {
            const auto found = values.find(chunk.node);
            char text[32];
            // The format must fit its value in 32 characters, since snprintf cuts a longer one;
            // the time chunk takes the time argument, any property not in values is written as
            // 0.0.
            std::snprintf(text, sizeof text, chunk.format.c_str(),
                          chunk.node == RecordTimeProperty ? time : found == values.end() ? 0.0 : found->second);
            // The separator goes between values only, not before the first.
            record += (record.empty() ? "" : section_.varSeparator) + text;
        }
        // One datagram per record, ended by the section's line separator.
        sendRaw(record + section_.lineSeparator);
    }
    void sendRaw(const std::string &datagram) { socket_.send_to(boost::asio::buffer(datagram), to_); }

private:
    generic::Section section_;
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint to_;
};

// A UDP port free on the loopback just now.
uint16_t freeUdpPort()
{
    // Binding port 0 lets the system choose a free port; the socket closes on return, so the port
    // stays free only until something else takes it.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return socket.local_endpoint().port();
}

uint64_t count(const FlightGearLink &link, const char *name)
{
    // Reads one counter from the generic object of the link's report as an unsigned number.
    return link.report()["generic"][name].get<uint64_t>();
}

// The values over the generic protocol at FlightGear's rate: each record
// for the next frame, the later of two within a frame winning; broken and
// late records dropped; a silence lost, the WebSocket's values standing,
// until records come again. Each counted.
TEST(FlightGearLink, TakesGenericRecordsAndCountsWhatItCannotUse)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Host host{hostModel()};
    std::istringstream panel("variable sim_time 0x998 s 0 1000000 initial 0 simulated time\n"
                             "flightgear sim_time /sim/time/elapsed-sec\n");
    host.variables().declareFrom(panel, "t.panel", true);
    const auto lines = host.variables().table().links();
    const uint16_t port = freeUdpPort();
    // The fourth argument is the UDP port on which the link takes generic records.
    FlightGearLink link("127.0.0.1", fg.port(), lines, port);
    FakeGenericSender sender(port, lines);
    const std::string altitude = "/instrumentation/altimeter/indicated-altitude-ft";
    const std::string setting = "/instrumentation/altimeter/setting-inhg";
    auto reads = [&](int32_t variable, double value) {
        return eventually([&] {
            link.feed(host);
            return std::abs(host.variables().get(variable) - value) < 1e-9;
        });
    };
    // The WebSocket live, no record yet: not live.
    ASSERT_TRUE(reads(0x4a, 3012.25));
    // With the WebSocket live but no record yet, the link stays Connecting; the report gives the
    // WebSocket's state on its own.
    EXPECT_EQ(link.state(), LinkState::Connecting);
    EXPECT_EQ(link.report()["websocket"], "live");

    sender.send(13.0, {{altitude, 3100.0}, {setting, 29.92}});
    EXPECT_TRUE(eventually([&] { return link.state() == LinkState::Live; }));
    EXPECT_TRUE(reads(0x4a, 3100.0));
    // The record's time chunk feeds sim_time: 13.
    EXPECT_TRUE(reads(0x998, 13.0));

    // Two records before a frame: the later wins, the earlier merged.
    sender.send(13.1, {{altitude, 3200.0}, {setting, 29.92}});
    sender.send(13.2, {{altitude, 3300.0}, {setting, 29.92}});
    // Three records taken; 13.1 was replaced by 13.2 before a feed, so merged counts 1.
    EXPECT_TRUE(eventually([&] { return count(link, "records") == 3; }));
    EXPECT_TRUE(reads(0x4a, 3300.0));
    EXPECT_EQ(count(link, "merged"), 1u);

    // Broken and out of order: dropped, counted, the values stand.
    sender.sendRaw("3012,not a number\n");
    sender.send(12.0, {{altitude, 1000.0}});
    EXPECT_TRUE(eventually([&] { return count(link, "broken") == 1 && count(link, "outOfOrder") == 1; }));
    EXPECT_TRUE(reads(0x4a, 3300.0));
    EXPECT_EQ(count(link, "records"), 3u);

    // A key event: records FlightGear wrote before it took the set do not
    // undo it.
    ASSERT_TRUE(link.carryOut({0x1015b, 0}, host));
    EXPECT_TRUE(eventually([&] { return fg.get(setting)->value == 29.93; }));
    // This record still carries the old 29.92, sent after the set was taken.
    sender.send(13.3, {{altitude, 3300.0}, {setting, 29.92}});
    EXPECT_TRUE(eventually([&] { return count(link, "records") == 4; }));
    link.feed(host);
    // The host keeps 29.93 within 1e-5 despite the later record.
    EXPECT_NEAR(host.variables().get(0x4c), 29.93, 1e-5);

    // Silence: lost, and the WebSocket's values stand until records return.
    EXPECT_TRUE(eventually([&] { return link.state() == LinkState::Lost; }));
    EXPECT_EQ(count(link, "lost"), 1u);
    EXPECT_EQ(link.report()["websocket"], "live");
    fg.set(altitude, 2900.0);
    // While records are lost, a WebSocket change of 2900 feeds the host.
    EXPECT_TRUE(reads(0x4a, 2900.0));
    // FlightGear started again: its time starts afresh.
    sender.send(1.0, {{altitude, 2800.0}, {setting, 29.93}});
    EXPECT_TRUE(eventually([&] { return link.state() == LinkState::Live; }));
    EXPECT_TRUE(reads(0x4a, 2800.0));
    EXPECT_EQ(count(link, "outOfOrder"), 1u);

    // 30 records 1/60 s apart in simulated time and 5 ms apart in wall time, so all fall within
    // about 150 ms.
    for (int i = 1; i <= 30; ++i) {
        sender.send(1.0 + i / 60.0, {{altitude, 2800.0 + i}, {setting, 29.93}});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The rate: records in the last whole second (the 30, and the one that
    // brought the stream back if it fell in the same second).
    EXPECT_TRUE(eventually([&] { return link.report()["generic"]["rate"].get<uint64_t>() >= 30; }))
        << link.report().dump();

    const std::string log = joined(link.takeLog());
    // Each phrase stands for one step above: the first record, the broken one, the late one, the
    // silence and the return.
    for (const char *said : {"records from FlightGear on UDP port", "broken record", "record out of order: time 12",
                             "no record on UDP port", "the WebSocket's values stand", "records again"})
        EXPECT_NE(log.find(said), std::string::npos) << said << " in\n" << log;
}

TEST(FlightGearLink, AGenericPortTakenIsSaid)
{
    boost::asio::io_context io;
    // This socket holds the port for the whole test, so the link cannot bind it.
    boost::asio::ip::udp::socket taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The constructor must throw HostError; reaching ADD_FAILURE means it did not.
    try {
        FlightGearLink link("127.0.0.1", 5500, {}, taken.local_endpoint().port());
        ADD_FAILURE() << "a port taken was taken again";
    } catch (const HostError &error) {
        EXPECT_NE(std::string(error.what()).find("cannot take UDP port"), std::string::npos) << error.what();
    }
}

// The protocol puts the time first and names each linked property once.
TEST(PanelProtocol, TheTimeFirstAndEachPropertyOnce)
{
    // One panel line is enough for the protocol to also include every table row.
    PropertyDeclaration line{.id = 0x998, .name = "sim_time", .property = "/sim/time/elapsed-sec"};
    const generic::Section section = panelProtocol({line});
    ASSERT_FALSE(section.chunks.empty());
    EXPECT_EQ(section.chunks.front().node, RecordTimeProperty);
    std::set<std::string> nodes;
    for (const generic::Chunk &chunk : section.chunks)
        EXPECT_TRUE(nodes.insert(chunk.node).second) << chunk.node;
    // Every table row's normalized property appears among the chunks.
    for (const PropertyLink &row : flightGearTable())
        EXPECT_TRUE(nodes.count(normalizedPath(row.property))) << row.property;
}

TEST(FlightGearLink, OneEngineDrivesBothLevers)
{
    struct Case {
        const char *aircraft;
        bool currentEngine;     // the c172p's alias to the engine it flies
        bool secondEngineRuns;  // /engines/engine[1]/running has a value
        const char *rightLever; // what the right lever sets
        double rightShown;
    };
    // Worked: c172p has the current-engine alias, so the right lever sets it, shown 0.75 × 16384 =
    // 12288; for ufo the second engine's running property has no value, so the right lever sets
    // engine, also 12288; for twin it has one, so engine[1] is used, 0.25 × 16384 = 4096.
    const Case cases[] = {
        {"c172p", true, true, "/controls/engines/current-engine/throttle", 0.75 * 16384},
        {"ufo", false, false, "/controls/engines/engine/throttle", 0.75 * 16384},
        {"twin", false, true, "/controls/engines/engine[1]/throttle", 0.25 * 16384},
    };
    for (const Case &c : cases) {
        FakeFlightGear fg;
        fg.set("/sim/time/elapsed-sec", 1.0);
        fg.set("/sim/aircraft", c.aircraft, "string");
        if (c.currentEngine)
            fg.set("/controls/engines/current-engine/throttle", 0.75);
        fg.set("/controls/engines/engine/throttle", 0.75);
        fg.set("/controls/engines/engine[1]/throttle", 0.25);
        // A default nlohmann::json is null, leaving a property that exists without a value.
        fg.set("/engines/engine[1]/running", c.secondEngineRuns ? nlohmann::json(true) : nlohmann::json(), "bool");
        Linked linked(fg);
        EXPECT_TRUE(linked.reads(0xa3, c.rightShown)) << c.aircraft;
        EXPECT_TRUE(linked.reads(0x80, 0.75 * 16384)) << c.aircraft;
        // 16384 is a full lever, so the chosen property must reach 1.0.
        ASSERT_TRUE(linked.link.carryOut({RightThrottleSetEvent, 16384}, linked.host));
        EXPECT_TRUE(eventually([&] { return fg.get(c.rightLever)->value == 1.0; })) << c.aircraft;
    }
}

TEST(FlightGearLink, ShrugsOffMalformedMessagesAndFloods)
{
    FakeFlightGear fg;
    flyC172p(fg);
    const std::string altitude = "/instrumentation/altimeter/indicated-altitude-ft";
    // Once the link listens, the fake sends these malformed messages, then a flood of 100000 from
    // the template; the test expects the last to read 99999.
    fg.pushAfterListen(
        {"not json", "[1,2,3]", R"({"value":1})", R"({"path":"/instrumentation/altimeter/indicated-altitude-ft","value":"nan"})",
         R"({"path":"/instrumentation/altimeter/indicated-altitude-ft","value":1e300})",
         R"({"path":"/instrumentation/altimeter/indicated-altitude-ft","value":[]})",
         R"({"path":"/instrumentation/altimeter/indicated-altitude-ft","value":"high"})",
         R"({"path":"/no/such/property","value":1})", "binary:\x01\x02"},
        R"({"path":")" + altitude + R"(","value":#,"type":"double"})", 100000);
    Linked linked(fg);
    // The last of the flood arrives; nothing in between was taken for a value.
    EXPECT_TRUE(eventually([&] {
        const double value = linked.fed(0x4a);
        // A check inside the poll records a failure without stopping it: every reading on the way
        // must be finite and within LargestValue.
        EXPECT_TRUE(std::isfinite(value) && std::abs(value) <= LargestValue) << value;
        return value == 99999.0;
    }));
    EXPECT_EQ(linked.link.state(), LinkState::Live);
    const std::vector<std::string> log = linked.link.takeLog();
    const std::string text = joined(log);
    // Each kind of malformed message must be logged at least once, with its text where the message
    // has one.
    for (const char *said : {"malformed message (not JSON): not json", "malformed message (not a JSON object): [1,2,3]",
                             "malformed message (no property path)", "malformed message (the value is not a number)",
                             "malformed message (the value is out of range)",
                             "malformed message (the value is neither a number nor text)",
                             "not a number: /instrumentation/altimeter/indicated-altitude-ft = \"high\"",
                             "unexpected property: /no/such/property", "binary message"})
        EXPECT_NE(text.find(said), std::string::npos) << said << " in\n" << text;
    // Fewer than 60 lines after 100000 messages, so the flood is not logged message by message.
    EXPECT_LT(log.size(), 60u);
}

TEST(FlightGearLink, HoldsWhileLostAndResumesOnTheSamePort)
{
    // A unique_ptr lets the test destroy the fake mid-run and build it again on the same port.
    auto fg = std::make_unique<FakeFlightGear>();
    flyC172p(*fg);
    const uint16_t port = fg->port();
    Linked linked(*fg);
    EXPECT_TRUE(linked.reads(0x4a, 3012.25));
    fg.reset(); // FlightGear quits
    EXPECT_TRUE(eventually([&] { return linked.link.state() == LinkState::Lost; }));
    // While Lost, the last values stay in the host.
    EXPECT_DOUBLE_EQ(linked.fed(0x4a), 3012.25);
    EXPECT_DOUBLE_EQ(linked.fed(0x3d), 98.5);
    // carryOut still returns true while Lost: the event is taken and dropped, and the host does
    // not apply it either, so the setting below is unchanged.
    EXPECT_TRUE(linked.link.carryOut({AltimeterSettingUpEvent, 0}, linked.host)); // dropped, not applied by the host
    EXPECT_DOUBLE_EQ(linked.fed(0x4c), 29.92 + 1e-6);
    fg = std::make_unique<FakeFlightGear>(port); // and comes back, higher
    flyC172p(*fg);
    // The higher altitude proves the values after the return come from the new connection.
    fg->set("/instrumentation/altimeter/indicated-altitude-ft", 4500.0);
    EXPECT_TRUE(eventually([&] { return linked.link.state() == LinkState::Live; }));
    EXPECT_TRUE(linked.reads(0x4a, 4500.0));
    const std::string log = joined(linked.link.takeLog());
    for (const char *said : {"lost FlightGear at 127.0.0.1:", "the link retries", "altimeter_setting_up not carried out: FlightGear is lost",
                             "FlightGear is back at 127.0.0.1:"})
        EXPECT_NE(log.find(said), std::string::npos) << said << " in\n" << log;
}

TEST(FlightGearLink, NobodyListeningIsLostAndRetried)
{
    uint16_t port;
    {
        // The fake lives only long enough to yield a port; after its scope nothing listens there.
        FakeFlightGear fg;
        port = fg.port();
    }
    FlightGearLink link("127.0.0.1", port);
    EXPECT_TRUE(eventually([&] { return link.state() == LinkState::Lost; }));
    EXPECT_NE(joined(link.takeLog()).find("cannot reach FlightGear at 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    // A fake on the same port; the link, retrying, reaches it.
    FakeFlightGear fg(port);
    flyC172p(fg);
    EXPECT_TRUE(eventually([&] { return link.state() == LinkState::Live; }));
    // Never live before, so linked, not back.
    const std::string log = joined(link.takeLog());
    EXPECT_NE(log.find("linked to FlightGear at 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("is back at"), std::string::npos) << log;
}

TEST(FlightGearLink, AnOversizedMessageEndsTheConnectionNotTheLink)
{
    FakeFlightGear fg;
    flyC172p(fg);
    // After the listen the fake is set up with a 200 × 1024 size; the link must log "a message
    // longer than" and reconnect.
    fg.pushAfterListen({}, {}, 0, 200 * 1024);
    FlightGearLink link("127.0.0.1", fg.port());
    // A second connection and Live: the long message ended only the first connection.
    EXPECT_TRUE(eventually([&] { return fg.connections() >= 2 && link.state() == LinkState::Live; }));
    EXPECT_NE(joined(link.takeLog()).find("a message longer than"), std::string::npos);
}

// FlightGear gone half-way through a message (it quit or crashed while it
// wrote): the link says where it was cut, takes nothing of the part it got,
// and comes back on the next connection.
TEST(FlightGearLink, AConnectionCutInAMessageIsLostAndRetried)
{
    using Cut = FakeFlightGear::Cut;
    // A cut in the handshake is logged as unreachable, a cut inside a frame or between fragments
    // as a message cut half-way.
    const struct {
        Cut cut;
        const char *said;
    } cases[] = {
        {Cut::InHandshake, "cannot reach FlightGear at 127.0.0.1:"},
        {Cut::InFrame, "(the connection ended half-way through a message"},
        {Cut::InFragments, "(the connection ended half-way through a message"},
    };
    for (const auto &c : cases) {
        // Labels any failure with the cut's enum value.
        SCOPED_TRACE(static_cast<int>(c.cut));
        FakeFlightGear fg;
        flyC172p(fg);
        // The cut applies to the next connection only, so the retry gets whole messages.
        fg.cutNextConnection(c.cut);
        FlightGearLink link("127.0.0.1", fg.port());
        Host host{hostModel()};
        EXPECT_TRUE(eventually([&] { return fg.connections() >= 2 && link.state() == LinkState::Live; }));
        // The cut message said 1234.5; the next connection's values are whole.
        EXPECT_TRUE(eventually([&] {
            link.feed(host);
            return host.variables().get(0x4a) == 3012.25;
        }));
        const std::string log = joined(link.takeLog());
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_NE(log.find("the link retries"), std::string::npos) << log;
        // Nothing from the cut message reaches the log either.
        EXPECT_EQ(log.find("1234.5"), std::string::npos) << log;
    }
}

TEST(FlightGearLink, ConnectsOnlyToANumericAddress)
{
    // A host name is refused, port 0 is refused, a bracketed IPv6 address is taken, and
    // "localhost" is taken and kept as written in address().
    EXPECT_THROW(FlightGearLink("flightgear.example.org", 5500), HostError);
    EXPECT_THROW(FlightGearLink("127.0.0.1", 0), HostError);
    EXPECT_NO_THROW(FlightGearLink("[::1]", 5500));
    FlightGearLink local("localhost", 5500);
    EXPECT_EQ(local.address(), "localhost:5500");
}

// ---------------------------------------------------------------- the script commands

struct ScriptRun {
    // The script's exit status; out and err hold everything it printed.
    int status;
    std::string out, err;
};

ScriptRun runScript(Host &host, const std::string &text)
{
    std::ostringstream out, err;
    ScriptRunner script(host, out);
    // The link commands are registered on each runner, so every run starts with no link.
    registerLinkCommands(script);
    std::istringstream in(text);
    const int status = script.run(in, "test", err);
    return {status, out.str(), err.str()};
}

TEST(LinkCommands, AScriptFliesOnFlightGearAndHandsTheKeysBack)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Host host{hostModel()};
    const auto start = std::chrono::steady_clock::now();
    // Connects, waits up to 30 s for Live, waits 0.5 s, prints the variables and the link's
    // report.
    const ScriptRun run = runScript(host, "flightgear 127.0.0.1:" + std::to_string(fg.port()) +
                                              "\nlink wait live 30\nwait 0.5\nvars\nlink\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // wait runs in wall-clock time while linked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    // Without a generic port the link command prints only its state as a JSON line.
    EXPECT_NE(run.out.find("{\"link\":\"live\"}\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"altitude\":3012.25"), std::string::npos) << run.out;
    // host::json::number formats the expected value, so the digits match the printed ones.
    EXPECT_NE(run.out.find("\"vertical_speed\":" + host::json::number(384.5 / 0.769)), std::string::npos) << run.out;
    // Once the script ended, key events are the host's own again.
    host.carryOut(AltimeterSettingUpEvent, 0);
    EXPECT_NEAR(host.variables().get(0x4c), 29.93, 1e-5);
}

// link wait live waits for the WebSocket and the records both; link says
// the counts.
TEST(LinkCommands, AGenericLinkIsLiveWithItsRecords)
{
    FakeFlightGear fg;
    flyC172p(fg);
    const uint16_t port = freeUdpPort();
    // The feeder reads this flag between records; it is set after the script ends.
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // With no lines this is the protocol of a link without panel lines, as the script's link
        // has.
        FakeGenericSender sender(port, {});
        for (int i = 0; !done; ++i) {
            // A record every 10 ms, 1/100 s apart in time, altitude 5000.
            sender.send(20.0 + i / 100.0, {{"/instrumentation/altimeter/indicated-altitude-ft", 5000.0}});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    Host host{hostModel()};
    const ScriptRun run = runScript(host, "flightgear 127.0.0.1:" + std::to_string(fg.port()) + " generic " +
                                              std::to_string(port) + "\nlink wait live 30\nwait 0.2\nvars\nlink\n");
    // The feeder is stopped and joined before any check, so it never outlives the test's objects.
    done = true;
    feeder.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"altitude\":5000"), std::string::npos) << run.out;
    // The last report printed is the one from the script's final link command.
    const size_t at = run.out.rfind("{\"link\":");
    ASSERT_NE(at, std::string::npos) << run.out;
    const nlohmann::json report = nlohmann::json::parse(run.out.substr(at))["link"];
    EXPECT_EQ(report["state"], "live") << report.dump();
    // More than 10 records arrive across the script's waits.
    EXPECT_GT(report["generic"]["records"].get<uint64_t>(), 10u) << report.dump();
    EXPECT_NE(std::find(report["unlinked"].begin(), report["unlinked"].end(), "spoiler"), report["unlinked"].end());
}

TEST(LinkCommands, KeyEventsWhileLinkedGoToFlightGear)
{
    FakeFlightGear fg;
    flyC172p(fg);
    Host host{hostModel()};
    std::ostringstream out, err;
    ScriptRunner script(host, out);
    registerLinkCommands(script);
    // A key event as a gauge's click sends it.
    script.addCommand("press", "press EVENT PARAMETER", [](ScriptRunner &s, const ScriptRunner::Arguments &a) {
        // A click goes through the host's carryOut, as a gauge's does; while linked, the host
        // passes it to the link.
        s.host().carryOut(static_cast<uint32_t>(parseInteger(a[0])), static_cast<uint32_t>(parseInteger(a[1])));
    });
    std::istringstream in("flightgear 127.0.0.1:" + std::to_string(fg.port()) +
                          "\nlink wait live 30\n"
                          "press " + hexNumber(HeadingBugUpEvent) + " 0\n" + // the HSI's heading knob, right half
                          "press " + hexNumber(SpoilerSetEvent) + " 8192\n" + // the spoiler lever: no spoilers here, the host's
                          "wait 0.2\n");
    ASSERT_EQ(script.run(in, "test", err), 0) << err.str();
    EXPECT_TRUE(eventually([&] { return fg.get("/autopilot/settings/heading-bug-deg")->value == 1.0; }));
    EXPECT_DOUBLE_EQ(host.variables().get(0x357), 1.0);
    // The link refused the spoiler event, so the host applied 8192 itself.
    EXPECT_DOUBLE_EQ(host.variables().get(0x145), 8192.0);
}

TEST(LinkCommands, RefuseWhatTheyCannotUse)
{
    // Each script must fail with status 1 and an error containing its fragment; the lines after a
    // link to port 9 check the link command itself, the last expecting no Live within 0.2 s.
    const std::pair<const char *, const char *> cases[] = {
        {"link", "no FlightGear link (use: flightgear HOST:PORT)"},
        {"flightgear 127.0.0.1", "flightgear takes HOST:PORT"},
        {"flightgear :5500", "flightgear takes HOST:PORT"},
        {"flightgear 127.0.0.1:http", "\"http\" is not a port"},
        {"flightgear 127.0.0.1:70000", "the port must be 1 to 65535"},
        {"flightgear flightgear.example.org:5500", "is not a numeric address"},
        {"flightgear 127.0.0.1:5500 udp 5501", "flightgear takes HOST:PORT [generic UDPPORT], not \"udp\""},
        {"flightgear 127.0.0.1:5500 generic 0", "the port must be 1 to 65535, not 0"},
        {"flightgear 127.0.0.1:5500 generic", "usage: flightgear HOST:PORT [generic UDPPORT]"},
        {"flightgear 127.0.0.1:9\nlink wait soon 1", "the link's states are connecting, live and lost"},
        {"flightgear 127.0.0.1:9\nlink hold", "usage: link [wait connecting|live|lost SECONDS]"},
        {"flightgear 127.0.0.1:9\nlink wait live -1", "is not a time from 0 to 3600 seconds"},
        {"flightgear 127.0.0.1:9\nlink wait live 0.2", "the FlightGear link is still"},
    };
    for (const auto &[text, error] : cases) {
        Host host{hostModel()};
        const ScriptRun run = runScript(host, text);
        EXPECT_EQ(run.status, 1) << text;
        EXPECT_NE(run.err.find(error), std::string::npos) << text << ": " << run.err;
    }
}

} // namespace
