// The gradient behind every dialog and the owner-drawn button's looks.
#include "ui/controls/DialogPaint.h"
#include "ui/controls/Resources.h"
#include "ui/controls/TransparentButton.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using ui::CTransparentButton;
using Look = CTransparentButton::Look;

namespace {

// The blue component of each pixel row of a dialog as it is drawn; fails
// if a row is not one colour from edge to edge or not (255, 255, b).
std::vector<int> PaintedRows(int width, int height) {
    ui::CGradientDialog dialog;
    dialog.setFixedSize(width, height);
    const QImage image = dialog.grab().toImage();
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb left = image.pixel(0, y);
        if (qRed(left) != 255 || qGreen(left) != 255 || image.pixel(width - 1, y) != left ||
            image.pixel(width / 2, y) != left)
            return {};
        rows.push_back(qBlue(left));
    }
    return rows;
}

// The most saturated pixel of a picture: the text's own colour where a
// glyph covers a whole pixel.
QColor InkColour(const QImage& image) {
    QColor ink(255, 255, 255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() < ink.red() + ink.green())
                ink = c;
        }
    return ink;
}

int InkWidth(const QImage& image) {
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 128 && c.green() < 128) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    return last < first ? 0 : last - first + 1;
}

} // namespace

class PaintingTest : public QObject {
    Q_OBJECT
private slots:
    void gradientRows_data() {
        QTest::addColumn<int>("height");
        // Rows and the blue they must have; -1 ends the list.
        QTest::addColumn<QList<int>>("rowsAndBlues");
        QTest::newRow("100") << 100 << QList<int>{0, 155, 49, 253, 50, 255, 51, 253, 99, 157};
        QTest::newRow("110") << 110 << QList<int>{0, 155, 55, 254, 56, 255, 57, 254};
        QTest::newRow("2") << 2 << QList<int>{0, 155, 1, 255};
    }
    void gradientRows() {
        QFETCH(int, height);
        QFETCH(QList<int>, rowsAndBlues);
        const std::vector<int> levels = ui::GradientLevels(height);
        const std::vector<int> painted = PaintedRows(37, height);
        QCOMPARE(static_cast<int>(levels.size()), height);
        QVERIFY2(painted == levels, "the painted rows differ from the computed levels");
        for (int i = 0; i < rowsAndBlues.size(); i += 2)
            QCOMPARE(levels[rowsAndBlues[i]], rowsAndBlues[i + 1]);
        // Exactly one line reaches white and turns the change; the levels
        // climb before it and fall after it.
        const auto top = std::find(levels.begin(), levels.end(), 255);
        QVERIFY(top != levels.end());
        QVERIFY(std::is_sorted(levels.begin(), top));
        QVERIFY(std::is_sorted(std::next(top), levels.end(), std::greater<int>()));
        QCOMPARE(std::count(levels.begin(), levels.end(), 255), 1);
    }

    void gradientOfNoHeightPaintsNothing() {
        QVERIFY(ui::GradientLevels(0).empty());
        QVERIFY(ui::GradientLevels(-5).empty());
        QImage image(10, 4, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            ui::PaintGradient(painter, 10, 0);
        }
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
    }

    void buttonFontAndColourPerState() {
        ui::CGradientDialog dialog;
        dialog.resize(300, 80);
        auto* button = new CTransparentButton(QString::fromUtf8("Пров&ерить"), &dialog);
        auto* other = new CTransparentButton(QStringLiteral("Other"), &dialog);
        button->setGeometry(10, 10, 200, 30);
        other->setGeometry(10, 45, 200, 30);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        struct Case {
            const char* name;
            bool focus, down;
            Look look;
        };
        const Case cases[] = {{"plain", false, false, Look::Plain},
                              {"plain while pushed without focus", false, true, Look::Plain},
                              {"focus", true, false, Look::Focus},
                              {"focus and pushed", true, true, Look::Pushed}};
        QMap<Look, int> widths;
        for (const Case& c : cases) {
            (c.focus ? button : other)->setFocus();
            QCoreApplication::processEvents();
            QCOMPARE(button->hasFocus(), c.focus);
            button->setDown(c.down);
            const QImage image = button->grab().toImage();
            QCOMPARE(CTransparentButton::LookFor(button->hasFocus(), button->isDown()), c.look);
            const QColor ink = InkColour(image);
            const QColor expected = c.look == Look::Pushed ? QColor(0, 0, 100) : QColor(0, 0, 255);
            QVERIFY2(ink.red() < 60 && ink.green() < 60 && std::abs(ink.blue() - expected.blue()) < 40,
                     c.name);
            widths[c.look] = InkWidth(image);
            button->setDown(false);
        }
        // Bold text is wider than the plain dialog font.
        QVERIFY(widths[Look::Focus] > widths[Look::Plain]);

        const QFont* plain = CTransparentButton::SharedFont(Look::Plain);
        const QFont* focus = CTransparentButton::SharedFont(Look::Focus);
        const QFont* pushed = CTransparentButton::SharedFont(Look::Pushed);
        QVERIFY(plain && focus && pushed);
        QCOMPARE(*plain, dialog.font());
        QVERIFY(focus->bold() && focus->underline());
        QCOMPARE(focus->family(), dialog.font().family());
        QCOMPARE(focus->pointSizeF(), dialog.font().pointSizeF());
        QVERIFY(pushed->bold() && pushed->underline());
        QCOMPARE(pushed->family(), QStringLiteral("Times New Roman"));
        QCOMPARE(pushed->pointSizeF(), dialog.font().pointSizeF());
        // Shared: a second dialog with another font does not make new ones.
        ui::CGradientDialog second;
        QFont big = second.font();
        big.setPointSize(20);
        second.setFont(big);
        auto* late = new CTransparentButton(QStringLiteral("Late"), &second);
        late->resize(100, 40);
        late->grab();
        QCOMPARE(CTransparentButton::SharedFont(Look::Plain), plain);
        QCOMPARE(plain->pointSizeF(), dialog.font().pointSizeF());
    }

    void buttonKeepsTheBackgroundOfItsFirstDrawing() {
        ui::CGradientDialog dialog;
        dialog.resize(120, 100);
        auto* button = new CTransparentButton(QString(), &dialog);
        button->setGeometry(0, 0, 120, 100);
        const QImage first = button->grab().toImage();
        QCOMPARE(first.pixelColor(5, 0), QColor(255, 255, 155));
        // The dialog grows: its gradient under the button changes, the
        // button's copy does not.
        dialog.resize(120, 300);
        const QImage again = button->grab().toImage();
        QCOMPARE(again.pixelColor(5, 50), first.pixelColor(5, 50));
        QCOMPARE(first.pixelColor(5, 50), QColor(255, 255, 255));
    }

    void buttonShowsThePointingHand() {
        CTransparentButton button(QStringLiteral("x"));
        const QCursor cursor = button.cursor();
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        QCOMPARE(cursor.hotSpot(), QPoint(12, 1));
        QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
        // The fingertip is drawn where the hot spot is.
        QCOMPARE(qAlpha(cursor.pixmap().toImage().pixel(12, 1)), 255);
        QCOMPARE(qAlpha(cursor.pixmap().toImage().pixel(12, 0)), 0);
    }

    void dialogUnitsFollowTheFont() {
        const ui::DialogUnits units(ui::DialogFont());
        QVERIFY(units.BaseX() > 0 && units.BaseY() > 0);
        QCOMPARE(units.X(4), units.BaseX());
        QCOMPARE(units.Y(8), units.BaseY());
        // Neighbouring controls meet without a gap or an overlap.
        QCOMPARE(units.Rect(7, 89, 107, 75).right() + 1, units.X(114));
        QCOMPARE(ui::DialogFont().pointSize(), 8);
    }
};

QTEST_MAIN(PaintingTest)
#include "PaintingTest.moc"
