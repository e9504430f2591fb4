#pragma once
// Windows stay on the screen: a dialog larger than a scaled screen, or one
// placed where a remembered position no longer lies on any screen, is moved
// so that its frame, and above all its title bar, can be reached.
#include <QPoint>
#include <QRect>

class QWidget;

namespace ui {

// Where a frame must stand to lie within `available`: moved as little as
// possible; when it is larger than the screen, its top-left corner (the
// title bar and the window menu) stands at the screen's top-left.
QPoint FitOnScreen(const QRect& frame, const QRect& available);

// Moves the top-level `window` so, on the screen that holds most of it (the
// primary screen when none does). Before the window manager has framed it,
// a title bar of the style's height is allowed for.
void KeepOnScreen(QWidget* window);

// Keeps `window` on the screen each time it is shown, and once more when it
// is first activated, by which time its real frame is known.
void KeepOnScreenWhenShown(QWidget* window);

} // namespace ui
