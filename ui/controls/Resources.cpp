/*
 * Hands out the program's icons and cursor from pictures embedded in the executable. Every public
 * function registers the resource set before it loads a picture, ProgramIconPixmap by way of
 * ProgramIcon.
 */
#include "Resources.h"

#include <QImage>

// Q_INIT_RESOURCE must stand outside any namespace.
static void InitVelmarinResources() {
    Q_INIT_RESOURCE(velmarin);
}

namespace ui {
namespace {

void EnsureResources() {
    // The comma expression registers the set once, while the static is initialised.
    static const bool done = (InitVelmarinResources(), true);
    (void)done;
}

} // namespace

QIcon ProgramIcon() {
    EnsureResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/velmarin/velmarin-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/velmarin/velmarin-64.png"), QSize(64, 64));
    return icon;
}

QPixmap ProgramIconPixmap(int size) {
    return ProgramIcon().pixmap(size, size);
}

const QCursor& PointingHandCursor() {
    EnsureResources();
    static const QCursor cursor = [] {
        const QPixmap hand(QStringLiteral(":/velmarin/hand.png"));
        return hand.isNull() ? QCursor(Qt::PointingHandCursor) : QCursor(hand, 12, 1);
    }();
    return cursor;
}

QIcon IndexIcon(IndexImage image) {
    EnsureResources();
    static const QImage strip(QStringLiteral(":/velmarin/index-images.png"));
    if (strip.isNull())
        return {};
    // Pictures stand side by side, 16 pixels each: kIndexNone, 2, is cut from x = 32.
    return QIcon(QPixmap::fromImage(strip.copy(16 * static_cast<int>(image), 0, 16, 16)));
}

} // namespace ui
