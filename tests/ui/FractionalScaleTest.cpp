// The dialogs on a 120 DPI screen, which Qt scales by 1.25: device pixels
// no longer fall on whole logical ones, and frames drawn between them used
// to lose their right and bottom lines, check boxes the bottom of their
// square. Runs at that scale, so it has a main of its own.
#include "EveryWindow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

constexpr double kScale = 1.25;

// A pixel of a frame line: grey, darker than the white and pale yellow
// around it (and unlike the blue of a selected row).
bool Line(QRgb pixel) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return r < 225 && std::abs(r - g) < 16 && std::abs(g - b) < 16;
}

// The device rows (or columns) along one side of `area` (logical, in the
// window) where no line pixel stands within a pixel of that side.
int Gaps(const QImage& image, const QRect& area, Qt::Edge side) {
    const bool vertical = side == Qt::LeftEdge || side == Qt::RightEdge;
    // Where the side's line must be, in device pixels, with one to spare.
    const double at = side == Qt::LeftEdge    ? area.left()
                      : side == Qt::RightEdge ? area.right()
                      : side == Qt::TopEdge   ? area.top()
                                              : area.bottom();
    const int from = static_cast<int>(std::floor(at * kScale)) - 1;
    const int to = static_cast<int>(std::ceil((at + 1) * kScale));
    // Along the side, away from the corners.
    const int start = static_cast<int>(std::ceil(((vertical ? area.top() : area.left()) + 3) * kScale));
    const int end = static_cast<int>(std::floor(((vertical ? area.bottom() : area.right()) - 3) * kScale));
    int gaps = 0;
    for (int along = start; along <= end; ++along) {
        bool found = false;
        for (int across = from; across <= to && !found; ++across) {
            const QPoint p = vertical ? QPoint(across, along) : QPoint(along, across);
            found = image.valid(p) && Line(image.pixel(p));
        }
        gaps += found ? 0 : 1;
    }
    return gaps;
}

} // namespace

class FractionalScaleTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    CStringArray m_tables{"Orders", "Clients"};

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QCOMPARE(qApp->devicePixelRatio(), kScale);
    }

    void everyListKeepsItsFourBorders() {
        int lists = 0;
        for (const auto& [name, make] : EveryWindow(&m_tables, m_dir.path())) {
            std::unique_ptr<QWidget> window = make();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QCoreApplication::processEvents();
            const QImage image = window->grab().toImage();
            for (QAbstractScrollArea* list : window->findChildren<QAbstractScrollArea*>()) {
                // The column headers inside the lists are no lists of their own.
                if (!list->isVisibleTo(window.get()) || qobject_cast<QHeaderView*>(list))
                    continue;
                ++lists;
                const QRect area(list->mapTo(window.get(), QPoint()), list->size());
                for (Qt::Edge side : {Qt::LeftEdge, Qt::TopEdge, Qt::RightEdge, Qt::BottomEdge}) {
                    const int gaps = Gaps(image, area, side);
                    QVERIFY2(gaps == 0, qPrintable(QStringLiteral("%1, list %2, side %3: %4 gaps")
                                                       .arg(QString::fromLatin1(name), list->objectName())
                                                       .arg(int(side))
                                                       .arg(gaps)));
                }
            }
        }
        // Two in the main dialog, two in the viewer and in the items
        // dialog, one in the import error dialog, two in the folder chooser.
        QCOMPARE(lists, 9);
    }

    void everyCheckBoxHoldsItsWholeSquare() {
        int boxes = 0;
        for (const auto& [name, make] : EveryWindow(&m_tables, m_dir.path())) {
            std::unique_ptr<QWidget> window = make();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
                ++boxes;
                QStyleOptionButton option;
                option.initFrom(box);
                const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                // A pixel to spare below and right: rounding takes one.
                QVERIFY2(box->rect().adjusted(0, 0, -1, -1).contains(square),
                         qPrintable(QStringLiteral("%1: %2 in %3x%4")
                                        .arg(box->text())
                                        .arg(square.bottom())
                                        .arg(box->width())
                                        .arg(box->height())));
            }
        }
        // Seven in the main dialog, one in the import error dialog and one in
        // the folder chooser.
        QCOMPARE(boxes, 9);
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1.25");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    FractionalScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FractionalScaleTest.moc"
