// The pictures of the bug dial: the face with its compass card and knob, and
// the bug needle. Compiled into the artwork generator, not into the module;
// the module carries the bitmaps it draws. Every mark on the card stands
// where the needle points for that value, worked out from the needle's own
// table and pivot (geometry.h).
#include "draw.h"
#include "geometry.h"
#include "picture.h"

#include <string>

namespace artwork {
namespace {

constexpr Rgb BugOrange{236, 132, 28};

void drawFace(cairo_t *cr)
{
    const DialScale scale = dialScale(bug_dial::Pivot, bug_dial::BugScale);
    const Vec c = scale.pivot();
    bezelRing(cr, c, 84, 76, BezelLight, BezelDark);
    disc(cr, c, 76, FaceGround);

    // A compass card: marks every 10 degrees, longer every 30, the cardinal
    // letters and the tens of the other thirties between them.
    scaleTicks(cr, scale, 0, 350, 10, 66, 74, 1.6, Marking);
    scaleTicks(cr, scale, 0, 330, 30, 60, 74, 2.6, Marking);
    const struct {
        double value;
        const char *label;
    } labels[] = {{0, "N"},   {30, "3"},   {60, "6"},   {90, "E"},   {120, "12"}, {150, "15"},
                  {180, "S"}, {210, "21"}, {240, "24"}, {270, "W"}, {300, "30"}, {330, "33"}};
    for (const auto &label : labels) {
        const bool cardinal = label.label[0] > '9';
        numeralAt(cr, label.label, c, scale.angleFor(label.value), 47, Font::SansBold, cardinal ? 15 : 11,
                  Marking);
    }
    text(cr, "HDG BUG", {c.x, c.y + 24}, Font::CondensedBold, 9, Legend);

    // The knob over the bezel's corner, centred on its click square.
    const Box &knob = bug_dial::KnobArea;
    knurledKnob(cr, {knob.x + knob.width / 2.0, knob.y + knob.height / 2.0}, 17, 20, {150, 150, 152},
                {30, 30, 32});
}

// The bug needle along +x from its pivot pixel: a thin blade ending in the
// notched block of a heading bug at the card's rim, a short tail behind the
// hub.
void drawNeedle(cairo_t *cr)
{
    const Vec hub = pixelCentre(bug_dial::NeedlePivot.x, bug_dial::NeedlePivot.y);
    const double tip = bug_dial::NeedleSize.width - 0.5;
    line(cr, {2, hub.y}, {tip - 14, hub.y}, 3, BugOrange);
    polygonPath(cr, {{tip - 17, hub.y - 7}, {tip, hub.y - 7}, {tip - 6, hub.y}, {tip, hub.y + 7},
                     {tip - 17, hub.y + 7}});
    setColour(cr, BugOrange);
    cairo_fill(cr);
    shadedDisc(cr, hub, 6, {120, 120, 122}, {24, 24, 26});
}

ModuleArtwork bugDialArtwork()
{
    ModuleArtwork art{"bug_dial", {}, {}};
    const Size face = bug_dial::FaceSize;
    const Size needle = bug_dial::NeedleSize;
    art.pictures.push_back(dayPicture(0x100, face.width, face.height, "Bug dial face", drawFace, {FaceGround}));
    art.pictures.push_back(dayPicture(0x101, needle.width, needle.height, "Bug needle", drawNeedle));

    // The dial as the host draws it with the bug at 45 degrees.
    const DialScale scale = dialScale(bug_dial::Pivot, bug_dial::BugScale);
    const Vec needlePivot{double(bug_dial::NeedlePivot.x), double(bug_dial::NeedlePivot.y)};
    art.previews.push_back({"bug-045", face.width, face.height,
                            {{0x100, {0, 0}, {0, 0}, 0}, {0x101, scale.pivotPixel(), needlePivot, scale.angleFor(45)}}});
    return art;
}

} // namespace

const RecipeRegistration registration{"bug_dial", bugDialArtwork};

} // namespace artwork
