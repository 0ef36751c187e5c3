/*
 * Supplies what the host knows of one aircraft: the lines that declare the host's own variables,
 * the key events and what each does to those variables, and the help texts, failure names and
 * springs that controls show. hostModel() pairs the variable lines with applyKeyEvent, which looks
 * an event up in knownKeyEvents and applies it to the host's Variables. Every table is a
 * function-local static built on first use and kept for the program's life, so the pointers and
 * references handed out stay valid. Lookups by name or number also accept variables a loaded gauge
 * reads without any declaration.
 */
#include "host_model.h"

#include "host.h"
#include "numbers.h"
#include "suggest.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace host {
namespace {

// Moves the setting one hundredth per step, e.g. 29.92 with step +1 gives 2993 hundredths, stored
// as a little over 29.93.
void stepAltimeterSetting(Variables &variables, int step)
{
    // The read value may carry the small nudge from keptAltimeterSetting; the rounding inside
    // steppedAltimeterHundredths absorbs it.
    const double hundredths = steppedAltimeterHundredths(variables.get(AltimeterSettingVariable), step);
    variables.set(AltimeterSettingVariable, keptAltimeterSetting(hundredths));
}

// Degrees kept within 0 to 359 after a knob step.
void stepDegrees(Variables &variables, int32_t variable, double step)
{
    // A knob turned from no angle at all starts again from north.
    const double degrees = wrapDegrees(variables.get(variable) + step);
    // wrapDegrees gives not-a-number for a not-a-number start, and that reaches the variable as 0.
    variables.set(variable, std::isnan(degrees) ? 0.0 : degrees);
}

// Steps the selected course (0x356) by one degree and the course knob picture (0x2d) by
// KnobPictureStep. Each wraps on its own, so the two angles need not stay in step.
void stepCourse(Variables &variables, int direction)
{
    // direction converts to double, so the course moves exactly one degree either way.
    stepDegrees(variables, 0x356, direction);
    stepDegrees(variables, 0x2d, direction * KnobPictureStep);
}

// Same as stepCourse, for the heading bug (0x357) and the heading knob picture (0x6b).
void stepHeadingBug(Variables &variables, int direction)
{
    stepDegrees(variables, 0x357, direction);
    stepDegrees(variables, 0x6b, direction * KnobPictureStep);
}

// 0x84 is declared int32, so its value is whole. Clamping keeps OFF and START as ends: at 4, a
// step of +1 gives 5, which is stored as 4.
void stepStartSwitch(Variables &variables, int step)
{
    const double position = variables.get(0x84) + step;
    variables.set(0x84, std::clamp(position, 0.0, 4.0));
}

} // namespace

// Returns whole hundredths, not inches. E.g. a setting of 29.92 and step -1 give 2991. The clamp
// stops at the hundredths of the lowest and highest settings, so a step past either end leaves the
// value at that end.
double steppedAltimeterHundredths(double setting, int step)
{
    // A setting outside the host's range (or not a number) starts from its edge.
    const double inRange =
        std::isnan(setting) ? StandardAltimeterSetting
                            : std::clamp(setting, LowestAltimeterSetting, HighestAltimeterSetting);
    // Rounding to hundredths before stepping removes the fraction from a stored setting, including
    // the 1e-6 that keptAltimeterSetting adds.
    return std::clamp(std::round(inRange * 100.0) + step, std::round(LowestAltimeterSetting * 100.0),
                      std::round(HighestAltimeterSetting * 100.0));
}

// The negated test sends not-a-number, zero and negative lever values to the first detent.
int flapsDetentDegrees(double leverValue)
{
    if (!(leverValue > 0.0))
        return FlapsDetents[0].degrees;
    // The lever is capped at LeverFullTravel and truncated to whole degree units. The search
    // returns the first detent whose highestReading reaches that value, so FlapsDetents must be
    // ordered by rising highestReading.
    const int reading = static_cast<int>(std::min(leverValue, LeverFullTravel) / FlapsUnitsPerDegree);
    for (const FlapsDetent &detent : FlapsDetents)
        if (reading <= detent.highestReading)
            return detent.degrees;
    // A reading above every detent's highest takes the last detent.
    return std::rbegin(FlapsDetents)->degrees;
}

// Turns hundredths back to inches. The added 1e-6 lifts a value such as 2993/100, which binary
// floating point may hold just under 29.93, above the hundredth, so a reader that truncates still
// sees 29.93.
double keptAltimeterSetting(double hundredths)
{
    return hundredths / 100.0 + 1e-6;
}

namespace {

// The lines of hostVariableLines(), VsiFactorMark standing for the VSI's
// factor.
constexpr const char *VsiFactorMark = "{vsi}";

// Each line follows the header line's layout. The vertical speed line holds VsiFactorMark three
// times: in its unit, its pilot scale and its meaning.
const char *variableLineTemplate()
{
    return R"(# NAME NUMBER UNIT MIN MAX TYPE initial VALUE [pilot NAME UNIT SCALE] MEANING
variable panel_lights 0xa on/off 0 1 float64 initial 0 panel light switch; lit artwork needs it and 0x16c non-zero
variable panel_power 0x16c on/off 0 1 float64 initial 0 panel light power
variable nav_to_from 0x2b position 0 2 int32 initial 0 0 no signal, 1 TO, 2 FROM
variable course_knob 0x2d degrees 0 359 float64 initial 0 course knob picture angle
variable airspeed 0x3d knots 0 220 float64 initial 0 indicated airspeed
variable vertical_speed 0x41 fpm/{vsi} -5300 5300 float64 initial 0 pilot vertical_speed_fpm fpm {vsi} vertical speed; the VSI reads it x {vsi} as feet per minute
variable altitude 0x4a feet 0 20000 float64 initial 0 indicated altitude
variable altimeter_setting 0x4c inHg 28 31 float64 initial 29.92 altimeter setting, inches of mercury
variable heading 0x54 degrees 0 359 float64 initial 0 heading
variable heading_knob 0x6b degrees 0 359 float64 initial 0 heading knob picture angle
variable left_throttle 0x80 lever -16384 16384 float64 initial 0 pilot left_throttle_percent percent 0.006103515625 left throttle lever, -16384 reverse to 16384 full
variable start_switch 0x84 position 0 4 int32 initial 0 start switch: 0 OFF, 1 R, 2 L, 3 BOTH, 4 START
variable flaps_handle 0x9c lever 0 16384 float64 initial 0 flaps handle as last commanded, 0 to 16384
variable right_throttle 0xa3 lever -16384 16384 float64 initial 0 pilot right_throttle_percent percent 0.006103515625 right throttle lever, -16384 to 16384
variable fuel_selector 0x133 position 0 3 int32 initial 1 fuel selector: 0 OFF, 1 BOTH, 2 LEFT, 3 RIGHT (the selector shows 1 as LEFT)
variable parking_brake 0x143 position 0 32767 float64 initial 32767 parking brake, 0 released to 32767 set
variable spoiler 0x145 lever 0 16384 float64 initial 0 pilot spoiler_percent percent 0.006103515625 spoiler lever, 0 retracted to 16384 extended
variable engine_rpm 0x186 rpm 0 3600 float64 initial 0 engine speed, revolutions per minute
variable elevator_trim 0x30f trim -16383 16383 float64 initial 0 elevator trim position
variable nav_deviation 0x351 full-scale -1 1 float64 initial 0 lateral deviation, -1 to 1 full scale
variable glideslope_deviation 0x352 full-scale -1 1 float64 initial 0 glideslope deviation, -1 to 1
variable nav_flag 0x353 flag 0 1 float64 initial 0 NAV flag: greater than 0 while the signal is good
variable glideslope_valid 0x354 flag 0 1 float64 initial 0 greater than 0 while the glideslope is received
variable course 0x356 degrees 0 359 float64 initial 0 selected course
variable heading_bug 0x357 degrees 0 359 float64 initial 0 heading bug
)";
}

} // namespace

const char *hostVariableLines()
{
    // What a pilot finds in a parked aircraft: the altimeter set to the
    // standard 29.92, fuel from both tanks, the parking brake set, lights,
    // engine and radios off. The VSI's factor is VsiFeetPerMinutePerUnit's,
    // put into the text once.
    static const std::string lines = [] {
        // Copied into a string so the marks can be replaced.
        std::string text = variableLineTemplate();
        const std::string factor = shortNumber(VsiFeetPerMinutePerUnit);
        // Each search starts again from the front. This ends because the factor text is a number
        // and so holds no mark.
        for (size_t at; (at = text.find(VsiFactorMark)) != std::string::npos;)
            text.replace(at, std::string_view(VsiFactorMark).size(), factor);
        return text;
    }();
    // The static string lives until the program ends, so the pointer, and the string_view that
    // hostModel keeps of it, stay valid.
    return lines.c_str();
}

const HostModel &hostModel()
{
    // Any Host built from this model declares the variables above and carries out key events with
    // applyKeyEvent, until its keyEventEffect is replaced.
    static const HostModel model = {.variableLines = hostVariableLines(), .keyEventEffect = applyKeyEvent};
    return model;
}

const std::vector<VariableInfo> &knownVariables()
{
    // A table of its own, built from the host's lines only; variables a panel declares for a
    // particular Host do not appear here.
    static const VariableTable table(hostVariableLines());
    return table.all();
}

const std::vector<KeyEventInfo> &knownKeyEvents()
{
    // Each entry holds the event id, its name, what it does in words, and its effect on the
    // variables given the event's parameter. Only the throttle, spoiler and flaps events use the
    // parameter; the fuel selector has no event that sets 1 (BOTH), its initial value.
    static const std::vector<KeyEventInfo> events = {
        {AltimeterSettingUpEvent, "altimeter_setting_up", "0x4c up one hundredth (to 31.00)",
         [](Variables &v, double) { stepAltimeterSetting(v, +1); }},
        {AltimeterSettingDownEvent, "altimeter_setting_down", "0x4c down one hundredth (to 28.00)",
         [](Variables &v, double) { stepAltimeterSetting(v, -1); }},
        {CourseDownEvent, "course_down", "0x356 down one degree; the course knob picture (0x2d) turns",
         [](Variables &v, double) { stepCourse(v, -1); }},
        {CourseUpEvent, "course_up", "0x356 up one degree; the course knob picture (0x2d) turns",
         [](Variables &v, double) { stepCourse(v, +1); }},
        {HeadingBugUpEvent, "heading_bug_up", "0x357 up one degree; the heading knob picture (0x6b) turns",
         [](Variables &v, double) { stepHeadingBug(v, +1); }},
        {HeadingBugDownEvent, "heading_bug_down", "0x357 down one degree; the heading knob picture (0x6b) turns",
         [](Variables &v, double) { stepHeadingBug(v, -1); }},
        {FuelSelectorOffEvent, "fuel_selector_off", "0x133 = 0", [](Variables &v, double) { v.set(0x133, 0); }},
        {FuelSelectorLeftEvent, "fuel_selector_left", "0x133 = 2", [](Variables &v, double) { v.set(0x133, 2); }},
        {FuelSelectorRightEvent, "fuel_selector_right", "0x133 = 3", [](Variables &v, double) { v.set(0x133, 3); }},
        {StartSwitchBackEvent, "start_switch_back", "0x84 one position back, not below OFF",
         [](Variables &v, double) { stepStartSwitch(v, -1); }},
        {StartSwitchOnEvent, "start_switch_on", "0x84 one position on, not beyond START",
         [](Variables &v, double) { stepStartSwitch(v, +1); }},
        {StartEngageEvent, "start_engage", "0x84 = 4, START", [](Variables &v, double) { v.set(0x84, 4); }},
        {LeftThrottleSetEvent, "left_throttle_set", "0x80 = parameter", [](Variables &v, double p) { v.set(0x80, p); }},
        {RightThrottleSetEvent, "right_throttle_set", "0xa3 = parameter", [](Variables &v, double p) { v.set(0xa3, p); }},
        {SpoilerSetEvent, "spoiler_set", "0x145 = parameter", [](Variables &v, double p) { v.set(0x145, p); }},
        {FlapsSetEvent, "flaps_set", "0x9c = parameter",
         [](Variables &v, double p) { v.set(FlapsHandleVariable, p); }},
        {ParkingBrakeToggleEvent, "parking_brake_toggle", "0x143 between 0 (released) and 32767 (set)",
         [](Variables &v, double) { v.set(0x143, v.get(0x143) > 0.0 ? 0.0 : 32767.0); }},
    };
    // Entries are never added or removed, so pointers into the vector stay valid.
    return events;
}

const KeyEventInfo *keyEventInfo(uint32_t id)
{
    // Linear search; the first entry with the id wins, and an unknown id gives null.
    const auto &events = knownKeyEvents();
    const auto found = std::find_if(events.begin(), events.end(), [id](const auto &e) { return e.id == id; });
    return found == events.end() ? nullptr : &*found;
}

const VariableInfo *variableInfo(int32_t id)
{
    const auto &variables = knownVariables();
    const auto found = std::find_if(variables.begin(), variables.end(), [id](const auto &v) { return v.id == id; });
    return found == variables.end() ? nullptr : &*found;
}

namespace {

// The number a word names, if it is one that fits 32 bits.
std::optional<int32_t> numberOf(const std::string &word)
{
    try {
        // Words that do not parse as integers throw NumberError, and that is caught below.
        const int64_t id = parseInteger(word);
        // 0 is refused as well as values beyond int32, since 0 names no variable (Variables::fill
        // leaves id 0 alone).
        if (id >= INT32_MIN && id <= INT32_MAX && id != 0)
            return static_cast<int32_t>(id);
    } catch (const NumberError &) {
    }
    return std::nullopt;
}

} // namespace

// Starts from what modules read while running, adds every source a gauge's chains name, then drops
// 0 and anything the host's table declares.
std::set<int32_t> undeclaredReads(const Host &host)
{
    std::set<int32_t> read = host.variables().readIds();
    for (const auto &gauge : host.instances())
        for (const int32_t id : chainSources(*gauge))
            read.insert(id);
    std::erase_if(read, [&](int32_t id) { return id == 0 || host.variables().table().info(id); });
    return read;
}

std::optional<VariableName> findVariableName(const Host &host, const std::string &word)
{
    const VariableTable &table = host.variables().table();
    // A match by the variable's own name gives the bare id. A match by its pilot name, such as
    // vertical_speed_fpm for 0x41, also carries the pilot scale.
    if (const VariableInfo *info = table.named(word))
        return info->name == word ? VariableName{info->id} : VariableName{info->id, info->pilotScale};
    const auto id = numberOf(word);
    // A bare number is taken only for a declared variable or one some loaded gauge reads, so a
    // typing slip in a number is not quietly accepted.
    if (id && (table.info(*id) || undeclaredReads(host).count(*id)))
        return VariableName{*id};
    return std::nullopt;
}

std::string unknownVariableMessage(const Host &host, const std::string &word)
{
    // numberOf refuses 0, so the word "0" gets the unknown-name message and its suggestions.
    if (const auto id = numberOf(word))
        return "no loaded gauge reads host variable " + word + ", and no line declares it (" + declarationHint(*id) +
               ")";
    return "unknown host variable \"" + word + "\"" + didYouMean(word, host.variables().table().names());
}

// Both switches are set together because lit artwork needs the light switch and non-zero panel
// power.
void setPanelLights(Host &host, bool on)
{
    host.variables().set(PanelLightsVariable, on ? 1.0 : 0.0);
    host.variables().set(PanelPowerVariable, on ? 1.0 : 0.0);
}

// A not-a-number value counts as off, as does 0.
bool panelLit(const Host &host)
{
    auto on = [&](int32_t id) {
        const double value = host.variables().get(id);
        return value != 0.0 && !std::isnan(value);
    };
    return on(PanelLightsVariable) && on(PanelPowerVariable);
}

// An event with no entry changes nothing. The int32 parameter reaches apply as a double, so
// negative throttle settings keep their sign.
void applyKeyEvent(Host &host, const KeyEvent &event)
{
    if (const KeyEventInfo *info = keyEventInfo(event.id))
        info->apply(host.variables(), event.parameter);
}

const char *helpText(int32_t helpId)
{
    // Help ids with no text give null, so callers show nothing.
    static const std::map<int32_t, const char *> texts = {
        {0xab76, "Vertical speed indicator"},
        {0xab02, "Airspeed indicator"},
        {0xab58, "Engine rpm"},
        {0xab07, "Altimeter"},
        {0xab08, "Altimeter setting knob: right half up, left half down"},
        {0xa02e, "Elevator trim"},
        {0xab36, "Horizontal situation indicator"},
        {0xab38, "Course knob: right half up, left half down"},
        {0xab33, "Heading bug knob: right half up, left half down"},
        {0xab2d, "Fuel selector: OFF, LEFT or RIGHT tank"},
        {0xab45, "Start switch: left half back, right half on; hold on BOTH for START"},
    };
    const auto found = texts.find(helpId);
    return found == texts.end() ? nullptr : found->second;
}

const char *failureName(int32_t key)
{
    // Unknown keys give null.
    static const std::map<int32_t, const char *> names = {
        {2, "Start switch"},
        {3, "Pitot-static system"},
        {6, "Airspeed indicator"},
        {7, "Altimeter"},
        {11, "Heading indicator"},
        {14, "NAV receiver"},
        {19, "Vertical speed indicator"},
        {20, "HSI power"},
        {21, "Glideslope receiver"},
    };
    const auto found = names.find(key);
    return found == names.end() ? nullptr : found->second;
}

const char *failureActionWords(int32_t action)
{
    // Freeze covers both FailureFreeze and FailureStuck; an action with no effect has no words.
    switch (failureEffect(action)) {
    case FailureEffect::Freeze: return "holds its last reading";
    case FailureEffect::Zero: return "reads zero";
    default: return nullptr;
    }
}

const std::vector<SpringInfo> &knownSprings()
{
    // Each entry: the variable, the value that counts as held, the events that hold it there, the
    // event that lets it go, and a description.
    static const std::vector<SpringInfo> springs = {
        {0x84, 4.0, {StartEngageEvent, StartSwitchOnEvent}, StartSwitchBackEvent, "start switch: START is held while pressed and returns to BOTH"},
    };
    return springs;
}

// Each spring appears at most once and in knownSprings order, however many of the events hold it.
std::vector<const SpringInfo *> springsHeldBy(const std::vector<KeyEvent> &events)
{
    std::vector<const SpringInfo *> held;
    for (const SpringInfo &spring : knownSprings())
        for (const KeyEvent &event : events)
            if (std::find(spring.holdingEvents.begin(), spring.holdingEvents.end(), event.id) !=
                spring.holdingEvents.end()) {
                held.push_back(&spring);
                break;
            }
    return held;
}

std::vector<KeyEvent> releaseSprings(Host &host, const std::vector<const SpringInfo *> &springs)
{
    // Events already recorded are thrown away first, so the result holds only those the release
    // caused.
    host.takeKeyEvents();
    // A spring is released only if its variable still reads exactly the held value. E.g. the start
    // switch at 4 gets start_switch_back and goes to 3 (BOTH); if something has already moved it,
    // nothing is sent.
    for (const SpringInfo *spring : springs)
        if (host.variables().get(spring->variable) == spring->held)
            host.carryOut(spring->returnEvent, 0);
    return host.takeKeyEvents();
}

} // namespace host
