// The pictures of the flight-instrument module: the three single-needle
// dials, the altimeter and the trim wheel. Compiled into the artwork
// generator, not into the module; the module carries the bitmaps it draws.
//
// Every dial is centred on its needles' pivot, and every scale mark stands
// where the needle points for that value: the angle comes from the needle
// table's points seen from the pivot, interpolated between them. Tables,
// pivots and sizes are the records' own, from geometry.h.
#include "draw.h"
#include "geometry.h"
#include "picture.h"

#include <cmath>
#include <string>

namespace artwork {
namespace {

// ---- Colours ---------------------------------------------------------------

constexpr Rgb HubLight{120, 120, 122};
constexpr Rgb HubDark{24, 24, 26};
constexpr Rgb PointerWhite{246, 246, 242};

// Lit: whites become beige, greys brown; the face stays dark.
const LitTone KorvoLit{.low = {12, 8, 3}, .high = {238, 208, 150}};

// ---- Needle tables, as the gauges carry them --------------------------------

Vec vec(Point p)
{
    return {double(p.x), double(p.y)};
}

const DialScale VsiScale = dialScale(korvo0::VsiPivot, korvo0::VsiScale);
const DialScale AsiScale = dialScale(korvo0::AsiPivot, korvo0::AsiScale);
const DialScale RpmScale = dialScale(korvo0::RpmPivot, korvo0::RpmScale);

// The needle's pivot pixel as a drawing point.
Vec pivotOf(const DialScale &scale)
{
    return scale.pivot();
}

// ---- Dial bodies -----------------------------------------------------------

// Bezel and dark face centred on the pivot, as large as the bitmap allows.
void dialBody(cairo_t *cr, Vec centre, double bezelOuter, double faceRadius)
{
    bezelRing(cr, centre, bezelOuter, faceRadius, BezelLight, BezelDark);
    disc(cr, centre, faceRadius, FaceGround);
}

// A needle bitmap: pointing along +x, its hub on the pivot pixel, a
// counterweight tail behind it and a hub cap over both.
void dialNeedle(cairo_t *cr, int pivotX, int pivotY, int width, double hubRadius)
{
    const Vec hub = pixelCentre(pivotX, pivotY);
    needleBlade(cr, hub, width - 0.5, 3.6, 2.0, std::max(1.0, pivotX - 28.0), 3.2, PointerWhite);
    shadedDisc(cr, hub, hubRadius, HubLight, HubDark);
    disc(cr, hub, hubRadius * 0.35, {60, 60, 62});
}

// ---- Vertical speed --------------------------------------------------------

void drawVsiFace(cairo_t *cr)
{
    const Vec c = pivotOf(VsiScale);
    dialBody(cr, c, 146, 136);
    const auto &s = VsiScale;
    // Fine marks every 100 ft/min up to 1000 either way, then every 500.
    scaleTicks(cr, s, -1000, 1000, 100, 115, 127, 2.0, Marking);
    scaleTicks(cr, s, -4000, -1000, 500, 111, 127, 2.6, Marking);
    scaleTicks(cr, s, 1000, 4000, 500, 111, 127, 2.6, Marking);
    for (double v : {-4000, -3000, -2000, -1000, 0, 1000, 2000, 3000, 4000})
        tick(cr, c, s.angleFor(v), 103, 127, 4.0, Marking);
    for (double v : {-500, 500})
        tick(cr, c, s.angleFor(v), 107, 127, 3.2, Marking);

    const double numeralRadius = 86;
    const struct {
        double value;
        const char *label;
    } numerals[] = {{-3000, "3"}, {-2000, "2"}, {-1000, "1"}, {-500, ".5"}, {0, "0"},
                    {500, ".5"},  {1000, "1"},  {2000, "2"},  {3000, "3"}};
    for (const auto &n : numerals)
        numeralAt(cr, n.label, c, s.angleFor(n.value), numeralRadius, Font::SansBold, 25, Marking);
    // 4 up and 4 down meet at the same mark.
    numeralAt(cr, "4", c, (s.angleFor(-4000) + s.angleFor(4000) - 360) / 2, numeralRadius,
              Font::SansBold, 25, Marking);

    // Climb above the zero line, descent below it.
    text(cr, "UP", {c.x - 38, c.y - 22}, Font::SansBold, 13, Marking);
    arrowHead(cr, {c.x - 38, c.y - 42}, 270, 9, 6, Marking);
    text(cr, "DOWN", {c.x - 38, c.y + 22}, Font::SansBold, 13, Marking);
    arrowHead(cr, {c.x - 38, c.y + 42}, 90, 9, 6, Marking);
    text(cr, "VERTICAL SPEED", {c.x + 26, c.y - 42}, Font::CondensedBold, 13, Legend);
    text(cr, "1000 FT PER MIN", {c.x + 26, c.y + 42}, Font::CondensedBold, 13, Legend);
}

// ---- Airspeed --------------------------------------------------------------

void drawAsiFace(cairo_t *cr)
{
    const Vec c = pivotOf(AsiScale);
    dialBody(cr, c, 149, 139);
    const auto &s = AsiScale;
    scaleTicks(cr, s, 40, 200, 5, 124, 134, 2.0, Marking);
    scaleTicks(cr, s, 40, 200, 10, 116, 134, 3.2, Marking);
    for (int v = 40; v <= 200; v += 20)
        numeralAt(cr, std::to_string(v), c, s.angleFor(v), 97, Font::SansBold, 22, Marking);
    text(cr, "AIRSPEED", {c.x, c.y - 40}, Font::CondensedBold, 15, Legend);
    text(cr, "KNOTS", {c.x, c.y + 40}, Font::CondensedBold, 15, Legend);
}

// ---- Engine rpm ------------------------------------------------------------

// The printed hour meter: a row of counter drums with the last one inverted.
void hourMeter(cairo_t *cr, Vec centre)
{
    const double drumW = 11;
    const double drumH = 17;
    const int drums = 5;
    const double left = centre.x - drums * drumW / 2;
    const double top = centre.y - drumH / 2;
    roundedRectPath(cr, left - 3, top - 3, drums * drumW + 6, drumH + 6, 2.5);
    setColour(cr, {90, 90, 92});
    cairo_fill(cr);
    const char *digits = "01234";
    for (int i = 0; i < drums; ++i) {
        const bool last = i == drums - 1;
        cairo_rectangle(cr, left + i * drumW + 0.5, top, drumW - 1, drumH);
        setColour(cr, last ? Rgb{225, 225, 220} : Rgb{30, 30, 32});
        cairo_fill(cr);
        text(cr, std::string(1, digits[i]), {left + i * drumW + drumW / 2, centre.y}, Font::SansBold,
             12, last ? Rgb{30, 30, 32} : Marking);
    }
    text(cr, "HOURS", {centre.x, centre.y + 20}, Font::CondensedBold, 10, Legend);
}

void drawRpmFace(cairo_t *cr)
{
    const Vec c = pivotOf(RpmScale);
    dialBody(cr, c, 149, 139);
    const auto &s = RpmScale;
    scaleTicks(cr, s, 0, 3500, 100, 124, 134, 2.0, Marking);
    scaleTicks(cr, s, 0, 3500, 500, 114, 134, 3.6, Marking);
    for (int v = 500; v <= 3500; v += 500)
        numeralAt(cr, std::to_string(v / 100), c, s.angleFor(v), 96, Font::SansBold, 24, Marking);
    text(cr, "RPM", {c.x, c.y - 44}, Font::SansBold, 18, Marking);
    text(cr, "X100", {c.x, c.y - 24}, Font::CondensedBold, 12, Legend);
    hourMeter(cr, {c.x, c.y + 58});
}

// ---- Altimeter -------------------------------------------------------------

// A mounting lug at a top corner: a rounded plate with a screw.
void mountingLug(cairo_t *cr, Vec screw)
{
    roundedRectPath(cr, screw.x - 20, screw.y - 20, 46, 46, 12);
    cairo_pattern_t *gradient = cairo_pattern_create_linear(screw.x - 20, screw.y - 20, screw.x + 26, screw.y + 26);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.42, 0.42, 0.43);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.12, 0.12, 0.13);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    screwHead(cr, screw, 7, 30);
}

void drawAltimeterFace(cairo_t *cr)
{
    const Vec c = pixelCentre(korvo0::AltimeterPivot.x, korvo0::AltimeterPivot.y);
    mountingLug(cr, {22, 22});
    mountingLug(cr, {280, 22});
    // The setting knob at the lower left, centred under the knob's click
    // area; it runs off the bitmap's lower edge.
    const Box &knob = korvo0::SettingKnobArea;
    knurledKnob(cr, {knob.x + knob.width / 2.0, knob.y + knob.height / 2.0}, 28, 28, {150, 150, 152},
                {30, 30, 32});
    dialBody(cr, c, 145, 135);

    // One turn per 1000: a long mark at each numeral, four short between.
    for (int i = 0; i < 50; ++i) {
        const double angle = -90 + i * 7.2;
        if (i % 5 == 0)
            tick(cr, c, angle, 114, 133, 4.2, Marking);
        else
            tick(cr, c, angle, 124, 133, 2.4, Marking);
    }
    for (int n = 0; n < 10; ++n)
        numeralAt(cr, std::to_string(n), c, -90 + n * 36, 100, Font::SansBold, 26, Marking);
    text(cr, "ALTITUDE", {c.x, c.y - 44}, Font::CondensedBold, 15, Legend);
    text(cr, "100 FEET", {c.x, c.y + 46}, Font::CondensedBold, 15, Legend);
}

// Ten-thousands pointer: a thin shaft ending in a wide triangle at the rim.
void drawTenThousandsPointer(cairo_t *cr)
{
    const Vec hub = pixelCentre(korvo0::TenThousandsPointerPivot.x, korvo0::TenThousandsPointerPivot.y);
    const double tip = korvo0::TenThousandsPointerSize.width - 0.5;
    line(cr, {hub.x - 18, hub.y}, {165, hub.y}, 2.4, PointerWhite);
    polygonPath(cr, {{150, hub.y - 13}, {tip, hub.y}, {150, hub.y + 13}});
    setColour(cr, PointerWhite);
    cairo_fill(cr);
    shadedDisc(cr, hub, 6, HubLight, HubDark);
}

// Thousands hand: short, broad, pointed.
void drawThousandsHand(cairo_t *cr)
{
    const Vec hub = pixelCentre(korvo0::ThousandsHandPivot.x, korvo0::ThousandsHandPivot.y);
    const double tip = korvo0::ThousandsHandSize.width - 0.5;
    polygonPath(cr, {{2, hub.y - 4.5},
                     {hub.x, hub.y - 6},
                     {72, hub.y - 8.5},
                     {tip, hub.y},
                     {72, hub.y + 8.5},
                     {hub.x, hub.y + 6},
                     {2, hub.y + 4.5}});
    setColour(cr, PointerWhite);
    cairo_fill(cr);
    shadedDisc(cr, hub, 9.5, HubLight, HubDark);
}

// Hundreds hand: long, narrow, pointed; its hub cap covers the others'.
void drawHundredsHand(cairo_t *cr)
{
    const Vec hub = pixelCentre(korvo0::HundredsHandPivot.x, korvo0::HundredsHandPivot.y);
    needleBlade(cr, hub, korvo0::HundredsHandSize.width - 0.5, 3.0, 1.6, 12, 2.8, PointerWhite);
    shadedDisc(cr, hub, 6.8, HubLight, HubDark);
    disc(cr, hub, 2.2, {70, 70, 72});
}

// ---- Trim wheel ------------------------------------------------------------

constexpr Rgb TrimGround{2, 2, 1};

// The wheel's rim edge-on: ridges round a drum seen side-on, so they crowd
// together and darken towards the top and bottom. phase 0, 1, 2 turn the
// drum by a third of the ridge spacing each, always the same way.
void drawTrimWheel(cairo_t *cr, int phase)
{
    constexpr double Width = korvo0::TrimWheelSize.width;
    constexpr double Height = korvo0::TrimWheelSize.height;
    constexpr double Radius = 352;
    constexpr double Spacing = 4.5; // degrees between ridges
    const double centreY = Height / 2;
    setColour(cr, TrimGround);
    cairo_paint(cr);

    // The slot the wheel shows through, and the rim's dark body.
    const double left = 24;
    const double right = Width - 24;
    roundedRectPath(cr, left - 3, 4, right - left + 6, Height - 8, 6);
    setColour(cr, {20, 20, 19});
    cairo_fill(cr);
    cairo_rectangle(cr, left, 8, right - left, Height - 16);
    setColour(cr, {30, 30, 29});
    cairo_fill(cr);

    const double shift = phase * Spacing / 3.0;
    for (double a = -90 - Spacing + shift; a < 90 + Spacing; a += Spacing) {
        const double from = a - Spacing * 0.3;
        const double to = a + Spacing * 0.3;
        if (to <= -88 || from >= 88)
            continue;
        const double top = centreY + Radius * std::sin(radians(std::max(from, -88.0)));
        const double bottom = centreY + Radius * std::sin(radians(std::min(to, 88.0)));
        const double light = std::cos(radians(a)); // facing the viewer
        const Rgb ridge = mix({40, 40, 39}, {176, 176, 172}, std::pow(std::max(0.0, light), 0.8));
        // Each ridge lit on its upper edge, shaded on its lower one.
        cairo_pattern_t *gradient = cairo_pattern_create_linear(0, top, 0, bottom);
        auto stop = [gradient](double at, Rgb c) {
            cairo_pattern_add_color_stop_rgb(gradient, at, c.r / 255.0, c.g / 255.0, c.b / 255.0);
        };
        stop(0, mix(ridge, {255, 255, 255}, 0.25));
        stop(0.45, ridge);
        stop(1, scaled(ridge, 0.45));
        roundedRectPath(cr, left + 2, top, right - left - 4, bottom - top, std::min(3.0, (bottom - top) / 2));
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
    }
    // The rim's sides, darker than its face.
    for (double x : {left, right - 5}) {
        cairo_rectangle(cr, x, 8, 5, Height - 16);
        setColour(cr, {12, 12, 11}, 0.55);
        cairo_fill(cr);
    }
}

// ---- Previews --------------------------------------------------------------

Preview dialPreview(const std::string &name, int32_t face, int32_t needle, const DialScale &scale, Point needlePivot,
                    std::initializer_list<double> values, bool lit)
{
    Preview p{name, korvo0::DialFaceSize.width, korvo0::DialFaceSize.height, {}};
    const int32_t shift = lit ? korvo0::DialLitShift : 0;
    p.layers.push_back({face + shift, {0, 0}, {0, 0}, 0});
    for (double v : values)
        p.layers.push_back({needle + shift, scale.pivotPixel(), vec(needlePivot), scale.angleFor(v)});
    return p;
}

Preview altimeterPreview(const std::string &name, double altitude, bool lit)
{
    const int32_t shift = lit ? korvo0::AltimeterLitShift : 0;
    const Vec pivot = vec(korvo0::AltimeterPivot);
    auto angle = [](double value) { return -90 + value * 0.36; };
    const int a = static_cast<int>(altitude);
    Preview p{name, korvo0::AltimeterFaceSize.width, korvo0::AltimeterFaceSize.height, {}};
    p.layers.push_back({korvo0::AltimeterFaceBitmap + shift, {0, 0}, {0, 0}, 0});
    p.layers.push_back({korvo0::TenThousandsPointerBitmap + shift, pivot, vec(korvo0::TenThousandsPointerPivot),
                        angle(a / 100)});
    p.layers.push_back({korvo0::ThousandsHandBitmap + shift, pivot, vec(korvo0::ThousandsHandPivot),
                        angle((a % 10000) / 10)});
    p.layers.push_back({korvo0::HundredsHandBitmap + shift, pivot, vec(korvo0::HundredsHandPivot),
                        angle(a % 1000)});
    return p;
}

} // namespace

ModuleArtwork korvo0Artwork()
{
    ModuleArtwork art{"korvo0", {}, {}};
    auto dial = [&](int32_t faceId, int32_t needleId, const char *name, void (*face)(cairo_t *), Size needleSize,
                    Point needlePivot) {
        const Size faceSize = korvo0::DialFaceSize;
        Picture dayFace = dayPicture(faceId, faceSize.width, faceSize.height, std::string(name) + " face", face,
                                     {FaceGround});
        Picture dayNeedle = dayPicture(needleId, needleSize.width, needleSize.height, std::string(name) + " needle",
                                       [=](cairo_t *cr) {
                                           dialNeedle(cr, needlePivot.x, needlePivot.y, needleSize.width, 8.5);
                                       });
        art.pictures.push_back(dayFace);
        art.pictures.push_back(dayNeedle);
        art.pictures.push_back(litTwin(dayFace, faceId + korvo0::DialLitShift, KorvoLit));
        art.pictures.push_back(litTwin(dayNeedle, needleId + korvo0::DialLitShift, KorvoLit));
    };
    using namespace korvo0;
    dial(VsiFaceBitmap, VsiNeedleBitmap, "Vsi", drawVsiFace, VsiNeedleSize, VsiNeedlePivot);
    dial(AsiFaceBitmap, AsiNeedleBitmap, "Asi", drawAsiFace, AsiNeedleSize, AsiNeedlePivot);
    dial(RpmFaceBitmap, RpmNeedleBitmap, "Rpm", drawRpmFace, RpmNeedleSize, RpmNeedlePivot);

    const Picture altimeter[] = {
        dayPicture(AltimeterFaceBitmap, AltimeterFaceSize.width, AltimeterFaceSize.height, "Altimeter face",
                   drawAltimeterFace, {FaceGround}),
        dayPicture(TenThousandsPointerBitmap, TenThousandsPointerSize.width, TenThousandsPointerSize.height,
                   "10,000 pointer", drawTenThousandsPointer),
        dayPicture(ThousandsHandBitmap, ThousandsHandSize.width, ThousandsHandSize.height, "1,000 hand",
                   drawThousandsHand),
        dayPicture(HundredsHandBitmap, HundredsHandSize.width, HundredsHandSize.height, "100 hand",
                   drawHundredsHand),
    };
    for (const Picture &p : altimeter)
        art.pictures.push_back(p);
    for (const Picture &p : altimeter)
        art.pictures.push_back(litTwin(p, p.id + AltimeterLitShift, KorvoLit));

    const Size trim = TrimWheelSize;
    art.pictures.push_back(dayPicture(TrimGroundBitmap, trim.width, trim.height, "Trim ground", [](cairo_t *) {}));
    for (int phase = 0; phase < TrimWheelPhases; ++phase)
        art.pictures.push_back(dayPicture(TrimWheelBitmap + phase, trim.width, trim.height,
                                          "Trim phase " + std::to_string(phase),
                                          [phase](cairo_t *cr) { drawTrimWheel(cr, phase); }, {TrimGround}));

    for (bool lit : {false, true}) {
        const std::string suffix = lit ? "-lit" : "";
        art.previews.push_back(dialPreview("vsi" + suffix, VsiFaceBitmap, VsiNeedleBitmap, artwork::VsiScale,
                                           VsiNeedlePivot, {-4000, -1000, 0, 500, 2000}, lit));
        art.previews.push_back(dialPreview("asi" + suffix, AsiFaceBitmap, AsiNeedleBitmap, artwork::AsiScale,
                                           AsiNeedlePivot, {0, 40, 100, 160, 200}, lit));
        art.previews.push_back(dialPreview("rpm" + suffix, RpmFaceBitmap, RpmNeedleBitmap, artwork::RpmScale,
                                           RpmNeedlePivot, {0, 1500, 2500, 3500}, lit));
        art.previews.push_back(altimeterPreview("altimeter" + suffix, 12345, lit));
    }
    return art;
}

const RecipeRegistration registration{"korvo0", korvo0Artwork};

} // namespace artwork
