/*
 * Turns a needle's value into the angle it is drawn at. tableAngles measures each table point's
 * bearing from the needle's position and unwraps the bearings into a clockwise-increasing run.
 * angleOnTable interpolates a value along that run. advanceNeedle keeps those angles cached in the
 * element state, recomputes them when the point count differs, and limits how far the drawn angle
 * moves per evaluation. A needle without a table uses its value directly as the angle.
 */
#include "needle_geometry.h"

#include "element_state.h"
#include "numbers.h"
#include "record_limits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {
namespace {

int32_t pointCount(const Needle &needle)
{
    // A null table counts as no points, whatever the count says; a negative count clamps to 0 and
    // a large one to MaxTablePoints.
    if (!needle.nonlinearity)
        return 0;
    return std::clamp(needle.nonlinearityCount, 0, MaxTablePoints);
}

} // namespace

double bearing(double fromX, double fromY, double toX, double toY)
{
    const double dx = toX - fromX;
    const double dy = toY - fromY;
    if (dx == 0.0 && dy == 0.0)
        return 0.0;
    // Clockwise from up on a y-down grid: up is (0, -1), right is (1, 0).
    return wrapDegrees(std::atan2(dx, -dy) * 180.0 / std::numbers::pi);
}

bool hasTable(const Needle &needle)
{
    return pointCount(needle) > 0;
}

void tableAngles(const Needle &needle, std::vector<double> &angles)
{
    const int32_t count = pointCount(needle);
    angles.resize(static_cast<size_t>(count));
    const Point pivot = needle.header.position;
    for (int32_t i = 0; i < count; ++i) {
        const NonlinearityPoint &point = needle.nonlinearity[i];
        // Example: previous angle 350 and direction 10 give wrapDegrees(-340) = 20, so this
        // point's angle becomes 370, not 10.
        const double direction = bearing(pivot.x, pivot.y, point.x, point.y);
        // Each step turns clockwise: the altimeter's two points one pixel
        // apart at the top span all but half a degree of the dial.
        angles[static_cast<size_t>(i)] = i == 0 ? direction : angles[i - 1] + wrapDegrees(direction - angles[i - 1]);
    }
}

double angleOnTable(const NonlinearityPoint *points, const double *angles, int32_t count, double value)
{
    if (count <= 0)
        return 0.0;
    if (count == 1)
        return angles[0];
    // The segment that holds value; the end segments carry values beyond.
    int32_t k = 0;
    // The search stops at the last segment, so values past the last point extrapolate along it.
    // For points 0, 10, 20 and value 15, k becomes 1 and t is 0.5.
    while (k < count - 2 && value > points[k + 1].value)
        ++k;
    const double span = points[k + 1].value - points[k].value;
    // Equal neighbouring values, or a span that is infinite or not a number, give the segment's
    // start angle instead of dividing by it.
    if (!(span != 0.0) || !std::isfinite(span))
        return angles[k];
    const double t = (value - points[k].value) / span;
    return angles[k] + t * (angles[k + 1] - angles[k]);
}

double needleTargetAngle(const Needle &needle, const std::vector<double> &angles, double value)
{
    if (!std::isfinite(value))
        return std::nan("");
    // Taking the smaller count means a cache shorter than the table is never read past its end.
    const int32_t count = std::min(pointCount(needle), static_cast<int32_t>(angles.size()));
    if (count == 0)
        return value;
    return angleOnTable(needle.nonlinearity, angles.data(), count, value);
}

void advanceNeedle(ElementState &state, const Needle &needle)
{
    // Angles are recomputed only when the cached count differs from the table's point count.
    if (static_cast<int32_t>(state.tableAngles.size()) != pointCount(needle))
        tableAngles(needle, state.tableAngles);
    double target = needleTargetAngle(needle, state.tableAngles, state.value);
    if (!std::isfinite(target)) {
        if (state.angleShown)
            return;
        target = needleTargetAngle(needle, state.tableAngles, 0.0);
    }
    // Example: with maxRate 5, drawn angle 100 and target 112, one evaluation moves the angle to
    // 105.
    if (!state.angleShown || needle.maxRate <= 0) {
        state.angle = target;
    } else {
        const double rate = static_cast<double>(needle.maxRate);
        state.angle += std::clamp(target - state.angle, -rate, rate);
    }
    state.angleShown = true;
}

double bitmapTurn(const Needle &needle, double angle)
{
    // A table needle's bitmap points towards 90 degrees, so 90 is taken off the table angle.
    return hasTable(needle) ? angle - 90.0 : angle;
}

} // namespace host
