// Windows on screens scaled by 2, as a user of a 1280×900 screen with
// QT_SCALE_FACTOR=2 has them (640×450 for the dialogs), beside a second,
// lower screen (1280×800, 640×400) where the main dialog is taller than the
// screen. Runs with a screen layout of its own, so it has a main of its own.
#include "ui/controls/ScreenFit.h"
#include "EveryWindow.h"
#include "ui/main/Profile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The frame lies on the screen as far as it can: its top-left corner, with
// the title bar, always; the whole of it when it is not larger.
bool Reachable(const QRect& frame, const QRect& available) {
    if (frame.left() < available.left() || frame.top() < available.top())
        return false;
    if (frame.width() <= available.width() && frame.right() > available.right())
        return false;
    if (frame.height() <= available.height() && frame.bottom() > available.bottom())
        return false;
    return true;
}

} // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    CStringArray m_tables{"Orders", "Clients"};

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::screens()[0]->availableGeometry(), QRect(0, 0, 640, 450));
        // Each screen keeps its origin; only its size is scaled.
        QCOMPARE(QGuiApplication::screens()[1]->availableGeometry(), QRect(1280, 0, 640, 400));
    }
    void init() { QSettings(ui::ProfileOrganisation(), ui::ProfileApplication()).clear(); }

    void aFrameIsMovedOntoTheScreenAsLittleAsPossible() {
        const QRect first(0, 0, 640, 450), second(640, 0, 640, 400);
        struct Case {
            QRect frame, available;
            QPoint place;
        } const cases[] = {
            {{100, 100, 200, 100}, first, {100, 100}},
            {{100, -30, 200, 100}, first, {100, 0}},
            {{600, 400, 200, 100}, first, {440, 350}},
            {{-50, 200, 200, 100}, first, {0, 200}},
            // Centred on a screen it does not fit: the title bar comes down.
            {{48, -5, 545, 461}, first, {48, 0}},
            {{-10, -10, 700, 500}, first, {0, 0}},
            {{700, -50, 545, 461}, second, {700, 0}},
            {{1500, 10, 200, 100}, second, {1080, 10}},
        };
        for (const Case& c : cases)
            QCOMPARE(ui::FitOnScreen(c.frame, c.available), c.place);
    }

    void everyWindowStaysOnTheScreenItIsShownOn() {
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect available = screen->availableGeometry();
            for (const auto& [name, make] : EveryWindow(&m_tables, m_dir.path())) {
                std::unique_ptr<QWidget> window = make();
                // Placed with its title bar above the screen's top edge.
                window->move(available.left() + 20, available.top() - 60);
                window->show();
                QVERIFY(QTest::qWaitForWindowExposed(window.get()));
                const QString where = QString::fromLatin1(name) + QStringLiteral(" at ") +
                                      Describe(window->frameGeometry()) + QStringLiteral(" on ") +
                                      Describe(available);
                QTRY_VERIFY2(Reachable(window->frameGeometry(), available), qPrintable(where));
                QVERIFY2(window->frameGeometry().left() == available.left() + 20 ||
                             window->frameGeometry().width() > available.width(),
                         qPrintable(where));
                window->hide();
            }
        }
    }

    void aRememberedPositionOffEveryScreenComesBack() {
        for (const char* stored : {"5000,5000", "-3000,100", "700,-400"}) {
            ui::profile::WriteString("Position", stored);
            ui::CMainDlg dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            const QRect frame = dialog.frameGeometry();
            bool onOne = false;
            for (QScreen* screen : QGuiApplication::screens())
                onOne |= Reachable(frame, screen->availableGeometry());
            QVERIFY2(onOne, qPrintable(QString::fromLatin1(stored) + QStringLiteral(": ") + Describe(frame)));
        }
    }
};

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString layout = dir.filePath(QStringLiteral("screens.json"));
    QFile file(layout);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"windowFrameMargins": true, "screens": [
        {"name": "first", "x": 0, "y": 0, "width": 1280, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96},
        {"name": "second", "x": 1280, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + layout).toUtf8());
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    ScreenFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenFitTest.moc"
