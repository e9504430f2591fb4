#pragma once
// The program's pictures, embedded in the executable.
#include <QCursor>
#include <QIcon>
#include <QPixmap>

namespace ui {

QIcon ProgramIcon();
QPixmap ProgramIconPixmap(int size);

// The pointing hand shown over the owner-drawn buttons; hot spot at the
// fingertip. Made once, on first use.
const QCursor& PointingHandCursor();

// The index list's pictures: kIndexNotUnique, kIndexUnique, kIndexNone.
enum IndexImage { kIndexNotUnique = 0, kIndexUnique = 1, kIndexNone = 2 };
QIcon IndexIcon(IndexImage image);

} // namespace ui
