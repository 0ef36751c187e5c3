/*
 * Adds the drawing commands panel, render, ambient and renderpanel to a script runner, all sharing
 * one DrawingSession, which is returned for other commands that draw. panel loads a panel file,
 * declares its variables, starts its serial boards and makes its first gauge current; renderpanel
 * needs it first. render draws the current gauge. renderpanel draws the whole panel or one of its
 * screens. ambient sets the night light kept in the session and passed to any panel. Each writing
 * command first evaluates any gauge no frame has reached, writes a PNG and prints one JSON line
 * through report.
 */
#include "render_commands.h"

#include "json.h"
#include "panel.h"
#include "png_file.h"
#include "serial_commands.h"
#include "script.h"

#include <algorithm>
#include <memory>

namespace host::render {
namespace {

// A picture of a gauge no frame has reached would show its records as they
// lie in the file; such a gauge is evaluated once first, and the line says so.
bool evaluateIfNever(Host &host, GaugeInstance &gauge)
{
    // A gauge counts as evaluated once any of its elements has been. A gauge with no elements
    // never passes this test, so it is evaluated again on every call.
    for (const ElementState &state : gauge.elements())
        if (state.evaluated)
            return false;
    host.evaluate(gauge);
    return true;
}

void report(ScriptRunner &script, const std::string &path, const Image &image, bool evaluatedFirst)
{
    // The path is printed as the script gave it, not as resolved against the output folder.
    script.out() << "{\"render\":" << json::string(path) << ",\"width\":" << image.width
                 << ",\"height\":" << image.height;
    if (evaluatedFirst)
        script.out() << ",\"note\":\"no frame had evaluated the gauge; it was evaluated once first\"";
    script.out() << "}\n";
}

} // namespace

std::shared_ptr<DrawingSession> registerRenderCommands(ScriptRunner &script)
{
    auto session = std::make_shared<DrawingSession>();

    script.addCommand("panel", "panel PATH", [session](ScriptRunner &s, const ScriptRunner::Arguments &arguments) {
        s.expectArguments(arguments, 1, 1);
        // Only one panel per script; a second panel line is an error.
        if (session->panel)
            throw ScriptError("a panel is loaded already");
        const std::string path = s.sourcePath(arguments[0]);
        // The layout, variable declarations and serial lines are all read before the Panel is
        // made, so a fault in the file throws before session->panel is set.
        PanelLayout layout = readPanelLayout(path);
        s.host().variables().declareFromFile(path, true);
        const std::vector<link::SerialLine> boards = link::readSerialLines(path);
        session->panel = std::make_unique<Panel>(s.host(), layout.entries, session->bitmaps);
        session->screens = std::move(layout.screens);
        // Each board is started through the script's own serial command; a failure names the
        // board's place in the panel file and leaves the panel loaded.
        for (const link::SerialLine &board : boards) {
            try {
                s.runCommand("serial", {board.device, board.baud, board.protocolFile});
            } catch (const std::exception &error) {
                throw ScriptError(board.where + ": " + error.what());
            }
        }
        // An ambient set before the panel was loaded applies to it now.
        session->panel->setAmbient(session->ambient);
        // The panel's first gauge becomes the current module and gauge, so render and record draw
        // it until the script changes it.
        const Panel::Slot &first = session->panel->gauges().front();
        s.setModule(first.gauge->module());
        s.setGauge(*first.gauge);
    });


    script.addCommand("render", "render [--areas] [--scale N] PATH",
                      [session](ScriptRunner &s, const ScriptRunner::Arguments &arguments) {
                          s.expectArguments(arguments, 1, 4);
                          bool areas = false;
                          int scale = 0;
                          // Options are scanned up to, but not including, the last argument, which
                          // is always PATH, and each option may appear once. "render --scale 3
                          // out.png" gives scale 3; "render --scale out.png" fails, because
                          // --scale then has no value before PATH.
                          for (size_t i = 0; i + 1 < arguments.size(); ++i) {
                              if (arguments[i] == "--areas" && !areas) {
                                  areas = true;
                              } else if (arguments[i] == "--scale" && !scale && i + 2 < arguments.size()) {
                                  const int64_t n = parseInteger(arguments[++i]);
                                  if (n < 1 || n > 8)
                                      throw ScriptError("--scale takes 1 to 8, not " + arguments[i]);
                                  scale = static_cast<int>(n);
                              } else {
                                  throw ScriptError("unknown option \"" + arguments[i] +
                                                    "\"; usage: render [--areas] [--scale N] PATH");
                              }
                          }
                          GaugeInstance &gauge = s.gauge();
                          const bool evaluatedFirst = evaluateIfNever(s.host(), gauge);
                          const BitmapSet &bitmaps = session->bitmaps.of(gauge.module());
                          const std::string &path = arguments.back();
                          GaugeRenderer renderer(gauge, bitmaps);
                          // A zero size means the gauge has no background bitmap, so there is
                          // nothing to draw on.
                          if (renderer.width() == 0 || renderer.height() == 0)
                              throw ScriptError("gauge " + gauge.name() + " has no background bitmap to draw on");
                          Image image;
                          // With --areas, a missing --scale lets mouseAreasScale choose the
                          // enlargement from the gauge's size.
                          if (areas) {
                              image = renderMouseAreas(gauge, bitmaps,
                                                       scale ? scale : mouseAreasScale(renderer.width(), renderer.height()));
                          } else {
                              scale = scale ? scale : 1;
                              // The gauge is placed on a rectangle scale times its size: a 100 x
                              // 80 gauge at --scale 3 is drawn onto a 300 x 240 image.
                              renderer.place({0, 0, renderer.width() * scale, renderer.height() * scale});
                              image = Image(renderer.width() * scale, renderer.height() * scale);
                              renderer.draw(image);
                          }
                          writePng(s.outputPath(path), image);
                          report(s, path, image, evaluatedFirst);
                      });

    script.addCommand("ambient", "ambient A (0 to 1)", [session](ScriptRunner &s, const ScriptRunner::Arguments &arguments) {
        s.expectArguments(arguments, 1, 1);
        const double ambient = parseValue(arguments[0]);
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!(ambient >= 0.0 && ambient <= 1.0))
            throw ScriptError("ambient takes 0 to 1, not " + arguments[0]);
        // Kept in the session even without a panel, so the next panel line picks it up.
        session->ambient = ambient;
        if (session->panel)
            session->panel->setAmbient(ambient);
    });

    script.addCommand("renderpanel", "renderpanel [--screen NAME] PATH",
                      [session](ScriptRunner &s, const ScriptRunner::Arguments &arguments) {
                          s.expectArguments(arguments, 1, 3);
                          // Accepted shapes are PATH alone or --screen NAME PATH; two arguments
                          // never fit either.
                          if (arguments.size() == 2 || (arguments.size() == 3 && arguments[0] != "--screen"))
                              throw ScriptError("usage: renderpanel [--screen NAME] PATH");
                          if (!session->panel)
                              throw ScriptError("no panel loaded yet (use: panel PATH)");
                          bool evaluatedFirst = false;
                          for (const Panel::Slot &slot : session->panel->gauges())
                              evaluatedFirst |= evaluateIfNever(s.host(), *slot.gauge);
                          const std::string &path = arguments.back();
                          const std::string screenName = arguments.size() == 3 ? arguments[1] : Screen::PanelName;
                          // Asking for the panel's own screen name by --screen gives the same
                          // picture as leaving --screen out.
                          if (screenName == Screen::PanelName) {
                              const Image &image = session->panel->render();
                              writePng(s.outputPath(path), image);
                              report(s, path, image, evaluatedFirst);
                              return;
                          }
                          const auto screen = std::find_if(session->screens.begin(), session->screens.end(),
                                                           [&](const Screen &one) { return one.name == screenName; });
                          if (screen == session->screens.end()) {
                              // The error lists every screen name that can be asked for, the
                              // panel's own first.
                              std::string names = Screen::PanelName;
                              for (const Screen &one : session->screens)
                                  names += ", " + one.name;
                              throw ScriptError("the panel has no screen \"" + screenName + "\" (it has " + names + ")");
                          }
                          // A temporary Panel shows the loaded panel's gauges where this screen
                          // places them; it takes the live panel's ambient and is drawn whole with
                          // renderAll.
                          Panel shown(*session->panel, *screen, session->bitmaps);
                          shown.setAmbient(session->panel->ambient());
                          const Image &image = shown.renderAll();
                          writePng(s.outputPath(path), image);
                          report(s, path, image, evaluatedFirst);
                      });
    return session;
}

} // namespace host::render
