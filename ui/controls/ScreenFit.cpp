/*
 * Moves top-level windows so that their frames lie on a screen. KeepOnScreen picks the screen, has
 * FitOnScreen compute the place axis by axis, and moves the window by the difference.
 * KeepOnScreenWhenShown attaches an event filter that repeats this at each show and at the first
 * activation after it.
 */
#include "ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ui {
namespace {

int Fit(int start, int length, int low, int room) {
    // Also keeps std::clamp's upper bound from falling below its lower one. With low 0 and room
    // 1920, a frame 400 long starting at 1800 goes to 1520.
    if (length >= room)
        return low;
    return std::clamp(start, low, low + room - length);
}

QScreen* ScreenHolding(const QRect& frame, QWidget* window) {
    QScreen* best = nullptr;
    long long bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(frame);
        const long long area = static_cast<long long>(common.width()) * common.height();
        // Screens that miss the frame give an empty intersection of area 0, so they never win.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (best)
        return best;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

class ScreenKeeper : public QObject {
public:
    // The window is the parent and so deletes the filter with itself.
    explicit ScreenKeeper(QWidget* window) : QObject(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow())
            return false;
        if (event->type() == QEvent::Show) {
            KeepOnScreen(window);
            // Each show arms one more check at the activation that follows.
            m_framed = false;
        } else if (event->type() == QEvent::WindowActivate && !m_framed) {
            m_framed = true;
            KeepOnScreen(window);
        }
        return false;
    }

private:
    bool m_framed = false;
};

} // namespace

QPoint FitOnScreen(const QRect& frame, const QRect& available) {
    return {Fit(frame.x(), frame.width(), available.x(), available.width()),
            Fit(frame.y(), frame.height(), available.y(), available.height())};
}

void KeepOnScreen(QWidget* window) {
    if (!window || !window->isWindow())
        return;
    QRect frame = window->frameGeometry();
    if (frame == window->geometry() && !(window->windowFlags() & Qt::FramelessWindowHint) &&
        (window->windowFlags() & Qt::WindowTitleHint)) {
        // Not framed yet: the window manager will put the frame where the
        // window stands now, with the title bar above the client area.
        frame.setHeight(frame.height() +
                        window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
    }
    const QScreen* screen = ScreenHolding(frame, window);
    if (!screen)
        return;
    const QPoint place = FitOnScreen(frame, screen->availableGeometry());
    // A difference, so it holds although the frame's height may include an estimated title bar.
    const QPoint shift = place - frame.topLeft();
    if (!shift.isNull())
        window->move(window->pos() + shift);
}

void KeepOnScreenWhenShown(QWidget* window) {
    window->installEventFilter(new ScreenKeeper(window));
}

} // namespace ui
