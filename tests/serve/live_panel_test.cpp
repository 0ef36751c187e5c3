// The live panel as the server drives it: what a page's messages do (and
// that a bad one changes nothing), the frames the pages get, hot reload, and
// the request targets the server refuses before it looks for a file, and the
// server's connections, over a socket and held in memory.
#include "host_model.h"
#include "kept_token.h"
#include "live_panel.h"
#include "messages.h"
#include "draw_list.h"
#include "server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using host::Host;
using host::serve::LivePanel;
using host::serve::MessagePtr;
using host::serve::ModuleFiles;

// Keeps every message the panel sends.
struct RecordingOutbox : host::serve::Outbox {
    std::vector<std::pair<host::serve::ClientId, MessagePtr>> sent;
    bool watching = true;
    void send(host::serve::ClientId client, MessagePtr message) override { sent.emplace_back(client, message); }
    bool watched() const override { return watching; }

    std::vector<json> texts(const std::string &type) const
    {
        std::vector<json> found;
        for (const auto &[client, message] : sent)
            if (!message->binary) {
                json parsed = json::parse(message->data);
                if (parsed["type"] == type)
                    found.push_back(parsed);
            }
        return found;
    }
    MessagePtr lastFrame() const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->second->binary)
                return it->second;
        return nullptr;
    }
};

// A folder of its own holding the default panel and the modules, so that a
// test may rewrite a module file.
class LivePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(testing::TempDir()) / ("live_panel_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const auto &entry : fs::directory_iterator(GAUGE_BIN_DIR)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".gau" || name == "default.panel" || name == "GaugeSound.so")
                fs::copy_file(entry.path(), folder_ / name);
        }
        fs::current_path(folder_);
        live_ = std::make_unique<LivePanel>(host::serve::LiveOptions{.panelFile = "default.panel"}, outbox_);
    }
    void TearDown() override
    {
        live_.reset();
        fs::current_path(GAUGE_BIN_DIR);
        fs::remove_all(folder_);
    }

    json hello() const { return json::parse(live_->helloText()); }
    json state() const { return json::parse(live_->stateText()); }

    fs::path folder_;
    RecordingOutbox outbox_;
    std::unique_ptr<LivePanel> live_;
};

TEST_F(LivePanelTest, BadMessagesAreRefusedAndChangeNothing)
{
    const struct {
        std::string text;
        const char *error;
    } cases[] = {
        {"", "not a JSON object"},
        {"{", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"\"set\"", "not a JSON object"},
        {R"({"kind":"set"})", "no \"type\""},
        {R"({"type":7})", "no \"type\""},
        {R"({"type":"explode"})", "unknown message type"},
        {R"({"type":"set","variable":"altitud","value":1})", "unknown host variable"},
        {R"({"type":"set","variable":99999,"value":1})", "unknown host variable"},
        {R"({"type":"set","variable":"altitude","value":1e308})", "finite number"},
        {R"({"type":"set","variable":"altitude","value":"5"})", "finite number"},
        {R"({"type":"set","variable":"altitude"})", "finite number"},
        {R"({"type":"click","x":5})", "click needs"},
        {R"({"type":"click","x":-4000,"y":10})", "outside the panel"},
        {R"({"type":"click","x":100,"y":1e9})", "outside the panel"},
        {R"({"type":"lights","on":1})", "lights needs"},
        {R"({"type":"pause"})", "pause needs"},
        {R"({"type":"fail","key":7.5,"on":true})", "fail needs"},
        {R"({"type":"fail","key":7})", "fail needs"},
        {R"({"type":"ambient","value":1.5})", "ambient needs"},
        {R"({"type":"inspect","gauge":99})", "inspect needs the place of one of the panel's gauges"},
        {R"({"type":"inspect","gauge":"Asi"})", "inspect needs"},
        {R"({"type":"point","x":5})", "point needs"},
        {std::string(5000, ' ') + "{}", "longer than"},
    };
    const std::string before = live_->stateText();
    const size_t sentBefore = outbox_.sent.size();
    for (const auto &c : cases) {
        const auto error = live_->handle(1, c.text);
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_NE(error->find(c.error), std::string::npos) << c.text << " -> " << *error;
    }
    EXPECT_EQ(live_->stateText(), before);
    EXPECT_EQ(outbox_.sent.size(), sentBefore);
}

// Replies and script errors quote what they were given; bytes that are not
// UTF-8 there must not end the panel.
TEST_F(LivePanelTest, QuotedTextThatIsNotUtf8IsRepliedNotFatal)
{
    std::ofstream(folder_ / "latin1.gh") << "panel default.panel\nr\xe9glage 5\n";
    live_.reset();
    live_ = std::make_unique<LivePanel>(
        host::serve::LiveOptions{.panelFile = "default.panel", .rate = 1000, .scriptFile = (folder_ / "latin1.gh").string()},
        outbox_);
    host::serve::Inbox inbox;
    // An unknown type of two-byte characters, cut to 64 bytes in the reply.
    std::string accents;
    for (int i = 0; i < 40; ++i)
        accents += "\xc3\xa9";
    inbox.push({host::serve::Inbound::Kind::Text, 1, R"({"type":"x)" + accents + R"("})"});
    int looks = 0;
    ASSERT_NO_THROW(live_->run(inbox, [&] { return ++looks > 20; }));
    const std::vector<json> errors = outbox_.texts("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0]["message"].get<std::string>().find("latin1.gh:2"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1]["message"].get<std::string>().find("unknown message type"), std::string::npos) << errors[1];
}

TEST_F(LivePanelTest, MessagesDriveTheHostAndTheStateFollows)
{
    EXPECT_FALSE(live_->handle(1, R"({"type":"set","variable":"altitude","value":1234.5})"));
    EXPECT_FALSE(live_->handle(1, R"({"type":"set","variable":61,"value":95})")); // airspeed by number
    EXPECT_FALSE(live_->handle(1, R"({"type":"lights","on":true})"));
    EXPECT_FALSE(live_->handle(1, R"({"type":"fail","key":7,"on":true})"));
    EXPECT_FALSE(live_->handle(1, R"({"type":"pause","paused":true})"));
    EXPECT_FALSE(live_->handle(1, R"({"type":"ambient","value":0.5})"));
    EXPECT_EQ(live_->host().variables().get(0x4a), 1234.5);
    EXPECT_EQ(live_->host().variables().get(0x3d), 95.0);
    EXPECT_TRUE(host::panelLit(live_->host()));
    EXPECT_TRUE(live_->host().failureActive(7));
    EXPECT_TRUE(live_->paused());

    const json now = state();
    EXPECT_EQ(now["variables"]["altitude"], 1234.5);
    EXPECT_EQ(now["lights"], true);
    EXPECT_EQ(now["failures"], json::array({7}));
    EXPECT_EQ(now["paused"], true);
    EXPECT_EQ(outbox_.texts("state").back(), now);

    // Paused, frames stop; a step runs exactly one.
    const uint64_t frame = live_->frameNumber();
    live_->tick();
    EXPECT_EQ(live_->frameNumber(), frame);
    EXPECT_FALSE(live_->handle(1, R"({"type":"step"})"));
    live_->tick();
    live_->tick();
    EXPECT_EQ(live_->frameNumber(), frame + 1);
}

TEST_F(LivePanelTest, HelloOffersTheGaugesAreasVariablesAndFailuresOfThePanel)
{
    const json h = hello();
    EXPECT_EQ(h["gauges"].size(), 9u);
    EXPECT_EQ(h["panel"]["width"], live_->panel().width());
    std::set<std::string> variables;
    for (const json &v : h["variables"]) {
        variables.insert(v["name"]);
        EXPECT_LT(v["min"].get<double>(), v["max"].get<double>()) << v["name"];
    }
    for (const char *name : {"altitude", "airspeed", "heading", "engine_rpm", "left_throttle", "panel_lights"})
        EXPECT_TRUE(variables.count(name)) << name;
    std::set<int> keys;
    for (const json &f : h["failures"])
        keys.insert(f["key"].get<int>());
    EXPECT_TRUE(keys.count(7) && keys.count(6) && keys.count(2));
    // vantrel's areas carry its own tooltip text.
    bool vantrelTooltip = false;
    for (const json &a : h["areas"])
        vantrelTooltip |= a["tooltip"] == "Vantrel";
    EXPECT_TRUE(vantrelTooltip);
}

TEST_F(LivePanelTest, EveryDeclaredVariableIsOfferedThoseNoGaugeReadsMarkedSo)
{
    {
        std::ofstream panel(folder_ / "declared.panel");
        panel << "variable oil_temp 0x999 degF 0 300 float64 initial 75 oil temperature\n"
              << "korvo0.gau Altimetro 0 0 290 290\n";
    }
    RecordingOutbox outbox;
    LivePanel live(host::serve::LiveOptions{.panelFile = "declared.panel"}, outbox);
    std::map<std::string, bool> read;
    const json hello = json::parse(live.helloText());
    for (const json &v : hello["variables"])
        read[v["name"].get<std::string>()] = v["read"].get<bool>();
    // The declared variable and the host's own flaps handle, which the
    // altimeter does not read, are offered all the same.
    const struct {
        const char *name;
        bool read;
    } cases[] = {{"oil_temp", false}, {"flaps_handle", false}, {"airspeed", false}, {"altitude", true},
                 {"altimeter_setting", true}};
    for (const auto &c : cases) {
        ASSERT_TRUE(read.count(c.name)) << c.name;
        EXPECT_EQ(read[c.name], c.read) << c.name;
    }
    EXPECT_EQ(read.size(), live.host().variables().table().all().size());
    EXPECT_EQ(json::parse(live.stateText())["variables"]["oil_temp"], 75.0);
    EXPECT_FALSE(live.handle(1, R"({"type":"set","variable":"oil_temp","value":180})"));
    EXPECT_EQ(json::parse(live.stateText())["variables"]["oil_temp"], 180.0);
}

TEST_F(LivePanelTest, MessagesNameTheUsersModuleFilesNeverTheCopiesThatRun)
{
    const std::string copies = (fs::temp_directory_path() / "gaugehost-serve-").string();
    const auto namesTheFile = [&](const std::string &text) {
        EXPECT_NE(text.find("korvo0.gau"), std::string::npos) << text;
        EXPECT_EQ(text.find(copies), std::string::npos) << text;
    };
    // A panel whose module lacks a gauge it names.
    std::ofstream(folder_ / "missing.panel") << "korvo0.gau NoSuchGauge 0 0 100 100\n";
    try {
        RecordingOutbox outbox;
        LivePanel live(host::serve::LiveOptions{.panelFile = "missing.panel"}, outbox);
        ADD_FAILURE() << "a panel naming no gauge of its module was served";
    } catch (const std::exception &error) {
        namesTheFile(error.what());
    }
    // A rebuilt module that does not load, and one that loads and lacks a
    // gauge the panel names (or fails another way).
    const fs::path rebuilds[] = {folder_ / "broken.gau", fs::path(GAUGE_BIN_DIR) / "vantrel.gau"};
    std::ofstream(rebuilds[0]) << "not a module";
    for (const fs::path &rebuild : rebuilds) {
        fs::copy_file(rebuild, folder_ / "korvo0.gau", fs::copy_options::overwrite_existing);
        fs::last_write_time(folder_ / "korvo0.gau", fs::file_time_type::clock::now() + std::chrono::hours(1));
        outbox_.sent.clear();
        std::this_thread::sleep_for(host::serve::ModuleFiles::ReloadInterval + std::chrono::milliseconds(100));
        live_->checkReload();
        const std::vector<json> failed = outbox_.texts("reloadFailed");
        ASSERT_EQ(failed.size(), 1u) << rebuild;
        EXPECT_EQ(failed[0]["module"], "korvo0.gau");
        namesTheFile(failed[0]["module"].get<std::string>() + " " + failed[0]["error"].get<std::string>());
        EXPECT_NE(failed[0]["error"].get<std::string>().find(rebuild == rebuilds[0] ? "korvo0.gau" : "Asi"),
                  std::string::npos)
            << failed[0]["error"];
    }
}

TEST_F(LivePanelTest, AClickOnAnAreaCarriesOutItsEventAndLogsIt)
{
    json knob;
    const json h = hello();
    for (const json &a : h["areas"])
        if (a.value("eventName", "") == "altimeter_setting_up")
            knob = a;
    ASSERT_FALSE(knob.is_null());
    live_->host().variables().set(0x4c, 29.92);
    const double x = knob["x"].get<double>() + knob["width"].get<double>() / 2;
    const double y = knob["y"].get<double>() + knob["height"].get<double>() / 2;
    EXPECT_FALSE(live_->handle(1, json{{"type", "click"}, {"x", x}, {"y", y}}.dump()));
    EXPECT_NEAR(live_->host().variables().get(0x4c), 29.93, 1e-4);
    const auto events = outbox_.texts("events");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["source"], "click");
    EXPECT_EQ(events.back()["events"][0]["name"], "altimeter_setting_up");
    // Between gauges there is nothing to click, and that is no error.
    EXPECT_FALSE(live_->handle(1, R"({"type":"click","x":1,"y":1})"));
}

// A page inspecting a gauge gets its inspection, and that gauge alone keeps
// its evaluations' traces, until the page stops or goes; pointing at the
// altimeter's knob names its key event.
TEST_F(LivePanelTest, AnInspectedGaugeIsDescribedToItsPageAlone)
{
    const json h = hello();
    size_t altimeter = 0;
    while (h["gauges"][altimeter]["name"] != "Altimetro")
        ++altimeter;
    live_->host().variables().set(0x4a, 1234);
    EXPECT_FALSE(live_->handle(1, json{{"type", "inspect"}, {"gauge", altimeter}}.dump()));
    live_->tick();
    const auto inspections = outbox_.texts("inspection");
    ASSERT_FALSE(inspections.empty());
    EXPECT_EQ(inspections.back()["gauge"], "Altimetro");
    EXPECT_EQ(inspections.back()["slot"], altimeter);
    EXPECT_EQ(inspections.back()["elements"][7]["axes"][0]["given"], 1234);
    const auto &slots = live_->panel().gauges();
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].gauge->inspected(), i == altimeter) << i;

    json knob;
    for (const json &a : h["areas"])
        if (a.value("eventName", "") == "altimeter_setting_up")
            knob = a;
    ASSERT_FALSE(knob.is_null());
    EXPECT_FALSE(live_->handle(1, json{{"type", "point"},
                                       {"x", knob["x"].get<double>() + knob["width"].get<double>() / 2},
                                       {"y", knob["y"].get<double>() + knob["height"].get<double>() / 2}}
                                      .dump()));
    const auto pointed = outbox_.texts("pointed");
    ASSERT_FALSE(pointed.empty());
    EXPECT_EQ(pointed.back()["name"], "Altimetro");
    EXPECT_EQ(pointed.back()["answer"]["event"]["name"], "altimeter_setting_up");

    live_->farewell(1);
    EXPECT_FALSE(slots[altimeter].gauge->inspected());
    const size_t sent = outbox_.texts("inspection").size();
    live_->tick();
    EXPECT_EQ(outbox_.texts("inspection").size(), sent);
}

// The start key's START lasts as long as the press that put it there: let go,
// or gone with its page, the host's spring returns it to BOTH. A click is a
// press let go at once.
TEST_F(LivePanelTest, StartIsHeldWhilePressedAndSpringsBackToBoth)
{
    json on;
    const json h = hello();
    for (const json &a : h["areas"])
        if (a["kind"] == "click" && h["gauges"][a["gauge"].get<int>()]["name"] == "Start" && a["cursor"] == 1)
            on = a;
    ASSERT_FALSE(on.is_null());
    const json at = {{"x", on["x"].get<double>() + on["width"].get<double>() / 2},
                     {"y", on["y"].get<double>() + on["height"].get<double>() / 2}};
    auto send = [&](host::serve::ClientId client, const char *type) {
        json message = at;
        message["type"] = type;
        EXPECT_FALSE(live_->handle(client, type == std::string("release") ? R"({"type":"release"})" : message.dump()));
    };
    auto position = [&] { return live_->host().variables().get(0x84); };
    Host &model = live_->host();
    const struct {
        const char *what;
        double from;
        std::function<void()> act;
        double held, after;
    } cases[] = {
        {"pressed at BOTH, let go", 3, [&] { send(1, "press"); }, 4, 3},
        {"pressed at L: BOTH, nothing springs", 2, [&] { send(1, "press"); }, 3, 3},
        {"pressed at START: still START till let go", 4, [&] { send(1, "press"); }, 4, 3},
    };
    for (const auto &c : cases) {
        model.variables().set(0x84, c.from);
        c.act();
        EXPECT_EQ(position(), c.held) << c.what;
        live_->tick();
        EXPECT_EQ(position(), c.held) << c.what << ": frames do not let go";
        send(1, "release");
        EXPECT_EQ(position(), c.after) << c.what;
    }
    // Another page letting go lets go of nothing of this one's.
    model.variables().set(0x84, 3);
    send(1, "press");
    send(2, "release");
    EXPECT_EQ(position(), 4);
    // A page that goes lets go.
    live_->farewell(1);
    EXPECT_EQ(position(), 3);
    // A click at BOTH engages START and springs back, both logged.
    outbox_.sent.clear();
    send(1, "click");
    EXPECT_EQ(position(), 3);
    std::vector<std::string> names;
    for (const json &message : outbox_.texts("events"))
        for (const json &event : message["events"])
            names.push_back(event["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"start_engage", "start_switch_back"}));
}

// The server names its messages from one table, which the page reads too:
// every text it sends has a type there.
TEST_F(LivePanelTest, EveryMessageTypeSentIsInTheTable)
{
    using host::serve::messages::FromServerTypes;
    live_->welcome(1);
    live_->tick();
    EXPECT_TRUE(live_->handle(1, R"({"type":"warp"})"));
    EXPECT_FALSE(live_->handle(1, R"({"type":"lights","on":true})"));
    live_->tick();
    std::set<std::string> seen;
    for (const auto &[client, message] : outbox_.sent)
        if (!message->binary)
            seen.insert(json::parse(message->data)["type"].get<std::string>());
    EXPECT_TRUE(seen.count("hello") && seen.count("state"));
    for (const std::string &type : seen)
        EXPECT_NE(std::find(FromServerTypes.begin(), FromServerTypes.end(), type), FromServerTypes.end()) << type;
    // Every page message the server takes is named there, and a name it does
    // not know is refused as unknown.
    for (const std::string_view type : host::serve::messages::FromPageTypes) {
        if (type == host::serve::messages::Drawn)
            continue; // the network thread's own
        const auto error = live_->handle(1, json{{"type", type}}.dump());
        EXPECT_TRUE(!error || error->find("unknown message type") == std::string::npos) << type;
    }
}

// What a pilot reads: tooltips in words, failures by name and effect.
TEST_F(LivePanelTest, TooltipsAndFailuresAreWords)
{
    const json h = hello();
    std::set<std::string> tooltips;
    for (const json &a : h["areas"]) {
        const std::string tooltip = a["tooltip"];
        EXPECT_EQ(tooltip.find("0x"), std::string::npos) << tooltip;
        tooltips.insert(tooltip);
    }
    EXPECT_TRUE(tooltips.count("Altimeter setting knob: right half up, left half down"));
    EXPECT_TRUE(tooltips.count("Vantrel"));
    for (const json &failure : h["failures"]) {
        EXPECT_EQ(failure["name"].get<std::string>().rfind("failure ", 0), std::string::npos) << failure.dump();
        EXPECT_FALSE(failure["effect"].get<std::string>().empty());
    }
    const auto pitot = std::find_if(h["failures"].begin(), h["failures"].end(),
                                    [](const json &f) { return f["key"] == 3; });
    ASSERT_NE(pitot, h["failures"].end());
    EXPECT_EQ((*pitot)["name"], "Pitot-static system");
    EXPECT_NE((*pitot)["effect"].get<std::string>().find("Vsi reads zero"), std::string::npos) << (*pitot)["effect"];
}

// A page as the frames it is sent leave it: the panel drawn from them with
// the drawing library alone, as the page's WebAssembly draws it.
struct Page {
    host::render::wire::PanelDrawing drawing;
    size_t read = 0;    // messages of the outbox looked at
    std::string screen; // the one it shows; empty: the panel
    host::serve::ClientId client = host::serve::Everyone; // its own, for what is sent to it alone

    bool started = false; // a setup frame came: what follows builds on it

    void apply(const MessagePtr &message)
    {
        ASSERT_TRUE(message);
        ASSERT_TRUE(message->binary);
        started = started || message->setup;
        const auto *bytes = reinterpret_cast<const uint8_t *>(message->data.data());
        EXPECT_EQ(drawing.apply({bytes, message->data.size()}), "");
    }
    // Every frame sent to every page since the last look.
    void follow(const RecordingOutbox &outbox)
    {
        for (; read < outbox.sent.size(); ++read)
            if ((outbox.sent[read].first == host::serve::Everyone || outbox.sent[read].first == client) &&
                outbox.sent[read].second->binary && outbox.sent[read].second->screen == screen &&
                (started || outbox.sent[read].second->setup)) // as the server's sessions drop them
                apply(outbox.sent[read].second);
    }
    uint64_t digest() const { return host::render::wire::pixelDigest(drawing.image()); }
};

uint64_t digestOf(const host::render::Image &image)
{
    return host::render::wire::pixelDigest(image);
}

// Each frame is what changed as draw lists, a few hundred bytes for a
// needle, and a page that follows them draws the panel's very pixels: by
// day, by night in the ambient light, with a failure, after a click.
TEST_F(LivePanelTest, APageFollowingTheFramesDrawsThePanelsPixels)
{
    live_->tick();
    Page page;
    page.read = outbox_.sent.size();
    page.apply(live_->wholeFrame());
    EXPECT_TRUE(live_->wholeFrame()->setup) << "the layout and bitmaps are never dropped";
    EXPECT_EQ(page.digest(), digestOf(live_->panel().render()));
    std::string selectorClick;
    const json areas = hello()["areas"];
    for (const json &area : areas)
        if (area["kind"] == "click" && area["gauge"] == 4 && area["eventName"] == "fuel_selector_right")
            selectorClick = json{{"type", "click"},
                                 {"x", area["x"].get<double>() + area["width"].get<double>() / 2},
                                 {"y", area["y"].get<double>() + area["height"].get<double>() / 2}}
                                .dump();
    ASSERT_FALSE(selectorClick.empty());
    const struct {
        const char *message;
        size_t largestFrame;
    } steps[] = {
        {R"({"type":"set","variable":"airspeed","value":150})", 600},
        {R"({"type":"set","variable":"heading","value":95})", 4000},
        {R"({"type":"lights","on":true})", 20000},
        {R"({"type":"ambient","value":0.6})", 20000},
        {R"({"type":"set","variable":"vertical_speed","value":1500})", 4000},
        {R"({"type":"fail","key":3,"on":true})", 4000},
        {selectorClick.c_str(), 4000},
        {R"({"type":"lights","on":false})", 20000},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(live_->handle(1, step.message), std::nullopt) << step.message;
        live_->tick();
        const MessagePtr frame = outbox_.lastFrame();
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->setup);
        EXPECT_LE(frame->data.size(), step.largestFrame) << step.message;
        page.follow(outbox_);
        EXPECT_EQ(page.digest(), digestOf(live_->panel().render())) << step.message;
        EXPECT_EQ(page.drawing.frameNumber(), live_->frameNumber());
    }
    // A frame where nothing changed sends nothing.
    EXPECT_FALSE(live_->handle(1, R"({"type":"pause","paused":true})"));
    live_->tick();
    const size_t before = outbox_.sent.size();
    live_->tick();
    for (size_t i = before; i < outbox_.sent.size(); ++i)
        EXPECT_FALSE(outbox_.sent[i].second->binary);
}

// A page that fell behind missed frames: it gets every gauge in full, not
// the bitmaps it holds, and draws the panel as it is.
TEST_F(LivePanelTest, APageThatMissedFramesGetsTheGaugesInFull)
{
    live_->tick();
    Page page;
    const MessagePtr whole = live_->wholeFrame();
    page.apply(whole);
    EXPECT_FALSE(live_->handle(1, R"({"type":"set","variable":"airspeed","value":150})"));
    live_->tick();
    EXPECT_FALSE(live_->handle(1, R"({"type":"set","variable":"altitude","value":5000})"));
    EXPECT_FALSE(live_->handle(1, R"({"type":"lights","on":true})"));
    live_->tick();
    const MessagePtr missed = live_->catchUpFrame(1);
    EXPECT_TRUE(missed->catchUp);
    EXPECT_LT(missed->data.size(), whole->data.size() / 10) << "no bitmaps again";
    page.apply(missed);
    EXPECT_EQ(page.digest(), digestOf(live_->panel().render()));
}

// A page joins right after another switched the lights: the whole panel it
// gets must not swallow the change the other pages have not seen yet.
TEST_F(LivePanelTest, AWholeFrameBetweenFramesLeavesNoPageBehind)
{
    live_->tick();
    Page other;
    other.apply(live_->wholeFrame());
    other.read = outbox_.sent.size();
    EXPECT_FALSE(live_->handle(1, R"({"type":"lights","on":true})"));
    const MessagePtr whole = live_->wholeFrame();
    other.follow(outbox_);
    EXPECT_EQ(other.digest(), digestOf(live_->panel().render()));
    // Pages that join within one frame share one message.
    EXPECT_EQ(live_->wholeFrame(), whole);
    live_->tick();
    EXPECT_NE(live_->wholeFrame(), whole) << "the next frame has a number of its own";
}

// While no page watches, no frame is made; the next page to come gets the
// panel as it is then, and one that was behind all along every gauge.
TEST_F(LivePanelTest, FramesAreMadeOnlyWhileAPageWatches)
{
    live_->tick();
    Page behind;
    const MessagePtr first = live_->wholeFrame();
    behind.apply(first);
    outbox_.watching = false;
    const size_t before = outbox_.sent.size();
    for (const char *value : {"40", "90", "150"}) {
        EXPECT_FALSE(live_->handle(1, std::string(R"({"type":"set","variable":"airspeed","value":)") + value + "}"));
        live_->tick();
    }
    for (size_t i = before; i < outbox_.sent.size(); ++i)
        EXPECT_FALSE(outbox_.sent[i].second->binary);
    outbox_.watching = true;
    Page fresh;
    fresh.apply(live_->wholeFrame());
    EXPECT_EQ(fresh.digest(), digestOf(live_->panel().render()));
    behind.apply(live_->catchUpFrame(2));
    EXPECT_EQ(behind.digest(), digestOf(live_->panel().render()));
}

TEST_F(LivePanelTest, AModuleRebuiltOnDiskIsReloadedKeepingTheHostVariables)
{
    live_->host().variables().set(0x4a, 4321);
    live_->host().setFailure(7, true);
    live_->tick();
    Page page; // a page that watched from before the reload
    const MessagePtr whole = live_->wholeFrame();
    page.apply(whole);
    const auto rewrite = [&](const fs::path &from) {
        fs::copy_file(from, folder_ / "korvo0.gau", fs::copy_options::overwrite_existing);
        fs::last_write_time(folder_ / "korvo0.gau", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    };
    // A file that does not load leaves the running module alone.
    {
        std::ofstream(folder_ / "broken.gau") << "not a module";
        rewrite(folder_ / "broken.gau");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    live_->checkReload();
    ASSERT_EQ(outbox_.texts("reloadFailed").size(), 1u);
    EXPECT_TRUE(outbox_.texts("reloaded").empty());
    live_->tick();
    EXPECT_EQ(live_->panel().gauges().size(), 9u);

    rewrite(fs::path(GAUGE_BIN_DIR) / "korvo0.gau");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    live_->checkReload();
    ASSERT_EQ(outbox_.texts("reloaded").size(), 1u);
    EXPECT_EQ(outbox_.texts("reloaded")[0]["module"], "korvo0.gau");
    EXPECT_EQ(live_->host().variables().get(0x4a), 4321);
    EXPECT_TRUE(live_->host().failureActive(7));
    EXPECT_EQ(live_->panel().gauges().size(), 9u);
    // A fresh hello and the panel's layout follow: the same file's
    // bitmaps are not sent again, since the pages hold them.
    EXPECT_EQ(outbox_.texts("hello").size(), 1u);
    const MessagePtr reloaded = outbox_.lastFrame();
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(reloaded->setup);
    EXPECT_LT(reloaded->data.size(), whole->data.size() / 10);
    page.apply(reloaded);
    EXPECT_EQ(page.digest(), digestOf(live_->panel().render()));
    live_->tick();
    EXPECT_EQ(json::parse(live_->stateText())["variables"]["altitude"], 4321);
}

// A page that shows a screen of the panel file gets that screen's hello and
// frames, in its pixels, drawn from the panel's own gauges; the panel file
// edited on disk is read again: a screen moved shows at once, a broken line
// is said and changes nothing, a gauge moved on the panel builds it anew
// with the host variables kept.
TEST_F(LivePanelTest, AScreenFollowsThePanelAndItsLinesAsTheFileChanges)
{
    const std::string gauges = "korvo0.gau Asi 0 0 300 300\nkorvo0.gau Vsi 300 0 300 300\n";
    const auto writePanel = [&](const std::string &text) {
        std::ofstream(folder_ / "screens.panel") << text;
        std::this_thread::sleep_for(ModuleFiles::ReloadInterval + std::chrono::milliseconds(100));
    };
    std::ofstream(folder_ / "screens.panel") << gauges << "screen strip 600 400 background 000000\nVsi 0 50 300 300\n";
    RecordingOutbox outbox;
    LivePanel live(host::serve::LiveOptions{.panelFile = "screens.panel"}, outbox);
    live.welcome(1);
    live.welcome(2, "strip");
    const auto helloTo = [&](host::serve::ClientId client) {
        json last;
        for (const auto &[to, message] : outbox.sent)
            if ((to == client || to == host::serve::Everyone) && !message->binary &&
                json::parse(message->data)["type"] == "hello")
                last = json::parse(message->data);
        return last;
    };
    EXPECT_EQ(helloTo(1)["screen"], "panel");
    EXPECT_EQ(helloTo(1)["screens"], json::parse(R"([{"name":"panel"},{"name":"strip","width":600,"height":400}])"));
    const json strip = helloTo(2);
    EXPECT_EQ(strip["screen"], "strip");
    EXPECT_EQ(strip["panel"]["width"], 600);
    ASSERT_EQ(strip["gauges"].size(), 1u);
    EXPECT_EQ(strip["gauges"][0]["name"], "Vsi");
    EXPECT_EQ(strip["gauges"][0]["y"], 50);

    // The strip's page draws the screen as the host draws it.
    host::render::BitmapLibrary bitmaps;
    const auto screenPixels = [&](const std::string &lines) {
        std::istringstream in(gauges + lines);
        const auto screens = host::render::parseScreens(in, "screens.panel", host::render::readPanelFile("screens.panel"));
        host::render::Panel shown(live.panel(), screens.front(), bitmaps);
        return digestOf(shown.renderAll());
    };
    Page page{.screen = "strip", .client = 2};
    page.follow(outbox);
    EXPECT_EQ(page.digest(), screenPixels("screen strip 600 400 background 000000\nVsi 0 50 300 300\n"));
    EXPECT_FALSE(live.handle(2, R"({"type":"set","variable":"vertical_speed","value":1500})"));
    for (int i = 0; i < 30; ++i)
        live.tick();
    page.follow(outbox);
    EXPECT_EQ(page.digest(), screenPixels("screen strip 600 400 background 000000\nVsi 0 50 300 300\n"));
    // A press in the strip's pixels lands on its gauge: none at (10, 10).
    EXPECT_EQ(live.handle(2, R"({"type":"click","x":10,"y":10})"), std::nullopt);
    EXPECT_EQ(live.handle(2, R"({"type":"click","x":700,"y":10})"), "press outside the panel");

    // The strip's Vsi moved by hand: the strip's page follows.
    writePanel(gauges + "screen strip 600 400 background 000000\nVsi 300 50 300 300\n");
    live.checkReload();
    ASSERT_EQ(outbox.texts("reloaded").size(), 1u);
    EXPECT_EQ(outbox.texts("reloaded")[0]["module"], "screens.panel");
    EXPECT_EQ(helloTo(2)["gauges"][0]["x"], 300);
    page.follow(outbox);
    EXPECT_EQ(page.digest(), screenPixels("screen strip 600 400 background 000000\nVsi 300 50 300 300\n"));

    // Lines that do not read: said, and nothing changes.
    writePanel(gauges + "screen strip 600 400\nVsi 300 50 400 300\n");
    live.checkReload();
    ASSERT_EQ(outbox.texts("reloadFailed").size(), 1u);
    EXPECT_NE(outbox.texts("reloadFailed")[0]["error"].get<std::string>().find("screens.panel:4: Vsi reaches beyond"),
              std::string::npos);
    EXPECT_EQ(helloTo(2)["gauges"][0]["x"], 300);

    // A gauge of the panel moved: the panel is built anew, the variables stay.
    live.host().variables().set(0x4a, 4321);
    writePanel("korvo0.gau Asi 0 0 300 300\nkorvo0.gau Vsi 320 0 300 300\nscreen strip 600 400\nVsi 0 0 300 300\n");
    live.checkReload();
    ASSERT_EQ(outbox.texts("reloaded").size(), 2u);
    EXPECT_EQ(live.panel().gauges()[1].entry.rect.x, 320);
    EXPECT_EQ(live.host().variables().get(0x4a), 4321);
    EXPECT_EQ(helloTo(1)["gauges"][1]["x"], 320);
    live.tick();
    page.follow(outbox);
    EXPECT_EQ(page.digest(), screenPixels("screen strip 600 400\nVsi 0 0 300 300\n"));
}

// A page's layout of a screen, saved with serve --edit: written into the
// panel file in place (the old one kept as FILE~) and read again at once;
// refused without --edit, on a file changed since the page read it, and for
// a layout that overlaps, each with nothing written.
TEST_F(LivePanelTest, AScreenLaidOutInThePageIsSavedInPlace)
{
    const std::string lines = "korvo0.gau Asi 0 0 300 300\nkorvo0.gau Vsi 300 0 300 300\n"
                              "# the strip\nscreen strip 600 400\nVsi 0 0 300 300\n";
    std::ofstream(folder_ / "edit.panel") << lines;
    const auto save = [](LivePanel &live, const std::string &version, const char *places) {
        return live.handle(1, R"({"type":"saveScreen","screen":"strip","version":")" + version +
                                  R"(","places":)" + places + "}");
    };
    const auto version = [](const RecordingOutbox &outbox) { return outbox.texts("hello").back()["fileVersion"].get<std::string>(); };
    {
        RecordingOutbox outbox;
        LivePanel readOnly(host::serve::LiveOptions{.panelFile = "edit.panel"}, outbox);
        readOnly.welcome(1, "strip");
        EXPECT_EQ(outbox.texts("hello").back()["edit"], false);
        const auto refused = save(readOnly, version(outbox), "[]");
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("serve --edit"), std::string::npos);
    }
    RecordingOutbox outbox;
    LivePanel live(host::serve::LiveOptions{.panelFile = "edit.panel", .edit = true}, outbox);
    live.welcome(1, "strip");
    const json hello = outbox.texts("hello").back();
    EXPECT_EQ(hello["edit"], true);
    EXPECT_EQ(hello["layout"]["places"], json::parse(R"([{"gauge":"Vsi","nth":1,"x":0,"y":0,"width":300,"height":300}])"));
    EXPECT_EQ(hello["placeable"].size(), 2u);

    const auto overlap = save(live, version(outbox),
                              R"([{"gauge":"Asi","nth":1,"x":0,"y":0,"width":300,"height":300},)"
                              R"({"gauge":"Vsi","nth":1,"x":299,"y":0,"width":300,"height":300}])");
    ASSERT_TRUE(overlap);
    EXPECT_NE(overlap->find("edit.panel:6: Vsi overlaps Asi"), std::string::npos) << *overlap;
    EXPECT_FALSE(save(live, "0123456789abcdef", "[]")->find("changed on disk") == std::string::npos);

    EXPECT_EQ(save(live, version(outbox),
                   R"([{"gauge":"Asi","nth":1,"x":0,"y":50,"width":300,"height":300},)"
                   R"({"gauge":"Vsi","nth":1,"x":300,"y":50,"width":300,"height":300}])"),
              std::nullopt);
    std::ifstream saved(folder_ / "edit.panel");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
              "korvo0.gau Asi 0 0 300 300\nkorvo0.gau Vsi 300 0 300 300\n"
              "# the strip\nscreen strip 600 400\nAsi 0 50 300 300\nVsi 300 50 300 300\n");
    std::ifstream kept(folder_ / "edit.panel~");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), lines);
    EXPECT_EQ(outbox.texts("saved").size(), 1u);
    const json after = outbox.texts("hello").back();
    EXPECT_EQ(after["layout"]["places"].size(), 2u);
    EXPECT_NE(after["fileVersion"], hello["fileVersion"]);
}

TEST(ServerTargets, OnlyPlainPathsReachTheFileTable)
{
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/", 0},
        {"/panel.js", 0},
        {"/panel.js?v=2", 0},
        {"", 400},
        {"panel.js", 400},
        {"/../etc/passwd", 400},
        {"/a/../panel.js", 400},
        {"/%2e%2e/etc/passwd", 400},
        {"/panel%2ejs", 400},
        {"//etc/passwd", 400},
        {"/..\\..\\x", 400},
        {"/a b", 400},
        {std::string("/a\0b", 4), 400},
        {"/" + std::string(3000, 'a'), 400},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::serve::screenTarget(c.target), c.status) << c.target;
    EXPECT_TRUE(host::serve::findPageFile("/"));
    EXPECT_TRUE(host::serve::findPageFile("/panel.js"));
    EXPECT_TRUE(host::serve::findPageFile("/panel.css"));
    EXPECT_FALSE(host::serve::findPageFile("/index.html.bak"));
}

// ---------------------------------------------------------------- access

using host::serve::AccessDecision;
using host::serve::AccessGate;
using host::serve::AccessRequest;

constexpr const char *Token = "0123456789abcdef0123456789abcdef";
constexpr uint64_t Epoch = 1765000000; // when Token came into use

AccessRequest pageRequest(std::string_view host, std::string_view target = "/")
{
    return {.target = target, .host = host, .peer = "127.0.0.1", .peerLoopback = true};
}

AccessRequest socketRequest(std::string_view host, std::optional<std::string_view> origin,
                            std::string peer = "127.0.0.1")
{
    const bool loopback = host::serve::isLoopbackAddress(peer);
    return {.target = "/ws", .host = host, .origin = origin, .webSocket = true, .peer = std::move(peer),
            .peerLoopback = loopback};
}

TEST(Access, OnLoopbackOnlyThisServersNamesAndItsOwnPageGetIn)
{
    AccessGate gate({.address = "127.0.0.1", .port = 8080, .allowHosts = {"Cockpit.lan"}});
    EXPECT_FALSE(gate.tokenNeeded());
    const struct {
        const char *what;
        AccessRequest request;
        int status;
    } cases[] = {
        {"by number", pageRequest("127.0.0.1:8080"), 0},
        {"by name", pageRequest("localhost:8080"), 0},
        {"IPv6 loopback", pageRequest("[::1]:8080"), 0},
        {"a name allowed, any case", pageRequest("cockpit.LAN:8080"), 0},
        {"a rebound name", pageRequest("evil.example:8080"), 403},
        {"another port", pageRequest("127.0.0.1:8081"), 403},
        {"no port: 80", pageRequest("localhost"), 403},
        {"an address of the network", pageRequest("192.168.1.5:8080"), 403},
        {"a port that is not one", pageRequest("localhost:80x"), 403},
        {"no Host at all", {.target = "/", .peer = "127.0.0.1", .peerLoopback = true}, 400},
        {"the page's own WebSocket", socketRequest("127.0.0.1:8080", "http://127.0.0.1:8080"), 0},
        {"by name, its own origin", socketRequest("localhost:8080", "http://localhost:8080"), 0},
        {"another site's page", socketRequest("127.0.0.1:8080", "http://evil.example"), 403},
        {"the same name on another port", socketRequest("127.0.0.1:8080", "http://127.0.0.1:3000"), 403},
        {"a page of the other loopback name", socketRequest("127.0.0.1:8080", "http://localhost:8080"), 403},
        {"a page from a file", socketRequest("127.0.0.1:8080", "null"), 403},
        {"a command-line client", socketRequest("127.0.0.1:8080", std::nullopt), 0},
        {"a rebound name with its own origin", socketRequest("evil.example:8080", "http://evil.example:8080"), 403},
    };
    for (const auto &c : cases) {
        const AccessDecision decision = gate.check(c.request);
        EXPECT_EQ(decision.status, c.status) << c.what;
        EXPECT_EQ(decision.reason.empty(), decision.status == 0) << c.what;
    }
    // The reason quotes what was given, made printable.
    const AccessDecision odd = gate.check(pageRequest("evil\x01.example:8080"));
    EXPECT_EQ(odd.reason.find('\x01'), std::string::npos) << odd.reason;
}

TEST(Access, BeyondLoopbackEveryRequestNeedsTheToken)
{
    AccessGate gate({.address = "0.0.0.0", .port = 8080, .token = Token, .tokenEpoch = Epoch});
    ASSERT_TRUE(gate.tokenNeeded());
    const std::string cookie = gate.cookieName() + "=" + std::to_string(Epoch) + "." + Token;
    const std::string wrongCookie = gate.cookieName() + "=" + std::to_string(Epoch) + "." + std::string(32, 'f');
    auto from = [](AccessRequest request, const char *peer) {
        request.peer = peer;
        request.peerLoopback = host::serve::isLoopbackAddress(peer);
        return request;
    };
    auto with = [](AccessRequest request, std::string_view cookies, std::string_view authorization = {}) {
        request.cookie = cookies;
        request.authorization = authorization;
        return request;
    };
    const std::string tokenTarget = std::string("/?gauge=Altimetro&token=") + Token;
    // What the requests below point at.
    const std::string otherCookies = "a=b; " + cookie;
    const std::string otherPortCookie = std::string("gaugehost-token-8081=") + Token;
    const std::string bearer = std::string("Bearer ") + Token;
    const std::string earlierCookie = gate.cookieName() + "=" + std::to_string(Epoch - 9) + "." + Token;
    const struct {
        const char *what;
        AccessRequest request;
        int status;
    } cases[] = {
        {"no token", from(pageRequest("192.168.1.5:8080"), "192.168.1.7"), 401},
        {"the cookie", from(with(pageRequest("192.168.1.5:8080"), otherCookies), "192.168.1.7"), 0},
        {"another port's cookie", from(with(pageRequest("192.168.1.5:8080"), otherPortCookie), "192.168.1.7"), 401},
        {"a bearer", from(with(pageRequest("192.168.1.5:8080"), "", bearer), "192.168.1.7"), 0},
        {"a rebound name, token or not", from(with(pageRequest("evil.example:8080"), cookie), "192.168.1.7"), 403},
        {"a WebSocket with the cookie",
         from(with(socketRequest("192.168.1.5:8080", "http://192.168.1.5:8080"), cookie), "192.168.1.7"), 0},
        {"a WebSocket without an Origin from afar",
         from(with(socketRequest("192.168.1.5:8080", std::nullopt), cookie), "192.168.1.7"), 403},
        {"a WebSocket from another site, with the cookie",
         from(with(socketRequest("192.168.1.5:8080", "http://evil.example"), cookie), "192.168.1.7"), 403},
        {"on this machine too", pageRequest("127.0.0.1:8080"), 401},
        {"a cookie of an earlier token", from(with(pageRequest("192.168.1.5:8080"), earlierCookie), "192.168.1.7"), 401},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gate.check(c.request).status, c.status) << c.what;

    // The token in the address: a cookie, and the address without it.
    const AccessDecision first = gate.check(from(pageRequest("192.168.1.5:8080", tokenTarget), "192.168.1.7"));
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.location, "/?gauge=Altimetro");
    EXPECT_EQ(first.setCookie.find(cookie + ";"), 0u) << first.setCookie;
    for (const char *flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(first.setCookie.find(flag), std::string::npos) << flag;
    EXPECT_EQ(first.reason.find(Token), std::string::npos);

    // Guessing: a few wrong tokens are 403, then that address gets 429 for
    // a while, right token or not; other addresses are not held up.
    const auto start = AccessGate::Clock::now();
    const AccessRequest guess = from(with(pageRequest("192.168.1.5:8080"), wrongCookie), "192.168.1.9");
    for (int i = 0; i < AccessGate::AllowedGuesses; ++i) {
        const AccessDecision decision = gate.check(guess, start);
        EXPECT_EQ(decision.status, 403);
        EXPECT_EQ(decision.reason.find(std::string(32, 'f')), std::string::npos) << decision.reason;
    }
    const AccessDecision blocked =
        gate.check(from(with(pageRequest("192.168.1.5:8080"), cookie), "192.168.1.9"), start + std::chrono::seconds(1));
    EXPECT_EQ(blocked.status, 429);
    EXPECT_GT(blocked.retryAfter, 0);
    EXPECT_EQ(gate.check(from(with(pageRequest("192.168.1.5:8080"), cookie), "192.168.1.7"), start).status, 0);
    EXPECT_EQ(gate.check(from(with(pageRequest("192.168.1.5:8080"), cookie), "192.168.1.9"),
                         start + AccessGate::BlockTime + std::chrono::seconds(1)).status, 0);
}

TEST(Access, ACookieOfAnotherTokenIsToldItChangedAndIsNoGuess)
{
    AccessGate gate({.address = "0.0.0.0", .port = 8080, .token = Token, .tokenEpoch = Epoch});
    std::list<std::string> texts; // what the requests refer to
    const auto request = [&](const std::string &cookie, const std::string &target = "/") {
        AccessRequest r = pageRequest("192.168.1.5:8080", texts.emplace_back(target));
        r.peer = "192.168.1.9";
        if (!cookie.empty())
            r.cookie = texts.emplace_back(gate.cookieName() + "=" + cookie);
        return r;
    };
    const auto start = AccessGate::Clock::now();
    // An earlier server's cookie, of its epoch or from before cookies had
    // one, and one from a later token: each told the token changed, with
    // how to keep one, as often as a page reloads.
    for (const std::string &stale : {std::to_string(Epoch - 1) + "." + std::string(32, 'e'), std::string(32, 'e'),
                                    std::to_string(Epoch + 1) + "." + Token}) {
        for (int i = 0; i < 3 * AccessGate::AllowedGuesses; ++i) {
            const AccessDecision decision = gate.check(request(stale), start);
            EXPECT_EQ(decision.status, 401) << stale;
            for (const char *words : {"token changed", "GAUGEHOST_TOKEN", "--token"})
                EXPECT_NE(decision.body.find(words), std::string::npos) << words;
        }
    }
    EXPECT_EQ(gate.check(request(std::to_string(Epoch) + "." + Token), start).status, 0);
    // Guesses in the address, or in a cookie of the token's epoch, count.
    const std::string wrong(32, 'f');
    for (int i = 0; i < AccessGate::AllowedGuesses; ++i) {
        const AccessRequest guess =
            i % 2 ? request(std::to_string(Epoch) + "." + wrong) : request("", "/?token=" + wrong);
        EXPECT_EQ(gate.check(guess, start).status, 403) << i;
    }
    EXPECT_EQ(gate.check(request(std::to_string(Epoch) + "." + Token), start).status, 429);
}

TEST(Access, TheTokenIsKeptAcrossRestartsInTheStateFolder)
{
    using host::serve::keepToken;
    const fs::path folder = fs::path(testing::TempDir()) / ("kept_token_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const std::string given(24, 'g');
    const host::serve::KeptToken made = keepToken("", folder.string());
    EXPECT_EQ(made.problem, "");
    EXPECT_EQ(made.token.size(), 32u);
    EXPECT_EQ(fs::status(folder / "token").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const host::serve::KeptToken again = keepToken("", folder.string());
    EXPECT_EQ(again.token, made.token);
    EXPECT_EQ(again.epoch, made.epoch);
    // A token given is kept from then on, with an epoch of its own.
    const host::serve::KeptToken chosen = keepToken(given, folder.string());
    EXPECT_EQ(chosen.token, given);
    EXPECT_GT(chosen.epoch, made.epoch);
    EXPECT_EQ(keepToken(given, folder.string()).epoch, chosen.epoch);
    // A token given is the user's: a run given none makes one of its own.
    const host::serve::KeptToken madeAgain = keepToken("", folder.string());
    EXPECT_NE(madeAgain.token, given);
    EXPECT_NE(madeAgain.token, made.token);
    EXPECT_GT(madeAgain.epoch, chosen.epoch);
    // A folder that cannot be written: the token serves this run all the same.
    std::ofstream(folder / "a file") << "";
    const host::serve::KeptToken unkept = keepToken(given, (folder / "a file").string());
    EXPECT_EQ(unkept.token, given);
    EXPECT_NE(unkept.problem, "");
    fs::remove_all(folder);
}

TEST(Access, TokensAndAddresses)
{
    EXPECT_TRUE(host::serve::sameSecret("abc", "abc"));
    EXPECT_FALSE(host::serve::sameSecret("abc", "abd"));
    EXPECT_FALSE(host::serve::sameSecret("abc", "abcd"));
    const std::string a = host::serve::randomToken(), b = host::serve::randomToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(host::serve::tokenProblem(a), "");
    EXPECT_NE(host::serve::tokenProblem("short"), "");
    EXPECT_NE(host::serve::tokenProblem("a token with spaces in it"), "");
    EXPECT_NE(host::serve::tokenProblem("0123456789abcdef;x"), "");

    EXPECT_EQ(host::serve::takeTokenFromTarget("/?token=T").target, "/");
    EXPECT_EQ(host::serve::takeTokenFromTarget("/?token=T").token, "T");
    EXPECT_EQ(host::serve::takeTokenFromTarget("/?view=panel&token=T&x=1").target, "/?view=panel&x=1");
    EXPECT_FALSE(host::serve::takeTokenFromTarget("/?gauge=hsi").token);

    for (const char *loopback : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(host::serve::isLoopbackAddress(loopback)) << loopback;
    for (const char *other : {"0.0.0.0", "10.0.0.1", "::", "fe80::1", "localhost", ""})
        EXPECT_FALSE(host::serve::isLoopbackAddress(other)) << other;
    EXPECT_TRUE(host::serve::isUnspecifiedAddress("0.0.0.0"));
    EXPECT_TRUE(host::serve::isUnspecifiedAddress("::"));
    EXPECT_FALSE(host::serve::isUnspecifiedAddress("127.0.0.1"));
}

} // namespace

// ---------------------------------------------------------------- the server's connections

namespace connections {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using host::serve::Inbound;
using host::serve::Inbox;

// Waits (up to a limit only a fault reaches) for what reaches the panel.
std::vector<Inbound> takeUntil(Inbox &inbox, Inbound::Kind kind)
{
    std::vector<Inbound> taken;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (Inbound &inbound : inbox.take())
            taken.push_back(std::move(inbound));
        if (std::any_of(taken.begin(), taken.end(), [&](const Inbound &i) { return i.kind == kind; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return taken;
}

bool has(const std::vector<Inbound> &taken, Inbound::Kind kind, const std::string &text = {})
{
    return std::any_of(taken.begin(), taken.end(),
                       [&](const Inbound &i) { return i.kind == kind && (text.empty() || i.text == text); });
}

host::serve::MessagePtr frame(std::string data)
{
    auto message = std::make_shared<host::serve::Message>();
    message->binary = true;
    message->data = std::move(data);
    message->sequence = 1;
    // A page's first frame is the panel's layout and bitmaps: frames of what
    // changed before it are not sent.
    message->setup = true;
    return message;
}

const std::string Upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

} // namespace connections

// Over a socket: a page's file, then a WebSocket that joins, gets a frame,
// is heard, and leaves.
TEST(ServerConnections, ASocketGetsThePageAndAWebSocket)
{
    using namespace connections;
    Inbox inbox;
    host::serve::Server server(host::serve::ServerOptions{.address = "127.0.0.1"}, inbox);
    std::thread network([&] { server.run(); });
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    net::io_context io;
    const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), server.port());
    {
        net::ip::tcp::socket socket(io);
        socket.connect(endpoint);
        http::request<http::empty_body> request{http::verb::get, "/", 11};
        request.set(http::field::host, where);
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        EXPECT_EQ(response.result(), http::status::ok);
        EXPECT_NE(response.body().find("<canvas"), std::string::npos);
    }
    {
        websocket::stream<net::ip::tcp::socket> ws(io);
        ws.next_layer().connect(endpoint);
        ws.handshake(where, "/ws");
        EXPECT_TRUE(has(takeUntil(inbox, Inbound::Kind::Joined), Inbound::Kind::Joined));
        server.send(host::serve::Everyone, frame("frame bytes"));
        beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_TRUE(ws.got_binary());
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), "frame bytes");
        ws.write(net::buffer(std::string(R"({"type":"hello"})")));
        EXPECT_TRUE(has(takeUntil(inbox, Inbound::Kind::Text), Inbound::Kind::Text, R"({"type":"hello"})"));
        ws.close(websocket::close_code::normal);
        EXPECT_TRUE(has(takeUntil(inbox, Inbound::Kind::Left), Inbound::Kind::Left));
    }
    server.stop();
    network.join();
}

// In memory, as the fuzzer drives it: the same answers, with the access
// checks of the address and port it stands for.
TEST(ServerConnections, AConnectionInMemoryIsServedAsASocketIs)
{
    using namespace connections;
    Inbox inbox;
    {
        host::serve::MemoryConnection connection(host::serve::ServerOptions{.address = "127.0.0.1", .port = 8080}, inbox);
        connection.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1:9999\r\n\r\n");
        connection.poll();
        const std::string answer = connection.takeAnswer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 100);
        EXPECT_NE(answer.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << "another port's name";
    }
    {
        host::serve::MemoryConnection connection(host::serve::ServerOptions{.address = "127.0.0.1", .port = 8080}, inbox);
        connection.write(Upgrade);
        connection.poll();
        EXPECT_TRUE(connection.takeAnswer().starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
        EXPECT_TRUE(has(inbox.take(), Inbound::Kind::Joined));
        connection.send(frame("abc"));
        connection.poll();
        EXPECT_EQ(connection.takeAnswer(), std::string("\x82\x03" "abc"));
        // A masked text frame (a zero mask), then the client goes.
        connection.write(std::string("\x81\x85\0\0\0\0hello", 11));
        connection.closeClient();
        connection.poll();
        const std::vector<Inbound> taken = inbox.take();
        EXPECT_TRUE(has(taken, Inbound::Kind::Text, "hello"));
        EXPECT_TRUE(has(taken, Inbound::Kind::Left));
    }
}
