// The drawing as first written, one pixel at a time with no cached layers
// nor vectors: the reference the tests hold the drawing library to. Kept
// here, out of the library the page is built from.
#pragma once

#include "render_image.h"

namespace host::render::plain {

void drawBitmap(Image &dst, const IRect &clip, const Bitmap &src, const Affine &m);
void compositeOver(Image &dst, const IRect &clip, const Image &src, int x, int y);

} // namespace host::render::plain
