#pragma once
// A list's border that no scale factor loses. At fractional scales (120 DPI
// is 1.25) the style's frame line at the right and bottom falls between
// device pixels and the list's own contents paint over it; this border is
// a ring of whole pixels painted above the contents instead.
class QAbstractScrollArea;

namespace ui {

// Replaces the list's frame with the ring; the list keeps its size and its
// contents move in by the ring's width.
void GiveWholeFrame(QAbstractScrollArea* list);

} // namespace ui
