// The progress window's answers to the transfer engine.
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "ui/controls/StaticText.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/dialogs/TransferEvents.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using ui::CProgressDlg;

namespace {

// Sends CProgressDlg the messages of a running transfer and checks its replies, its painted pixels
// and what happens to input meanwhile. An abort query can open a modal box, which keeps
// SendMessage from returning until it is answered. AnswerBoxes therefore has to be called before
// the query: it leaves a timer that fires while the box is up, records what the box shows in a
// BoxSeen and clicks the answer. The test reads that record once SendMessage is back.
struct BoxSeen {
    int count = 0;
    QString text, caption;
    bool noIsDefault = false;
    bool escapeLeftItOpen = false;
};

// Answers the next message boxes with `answers`, noting what they showed.
void AnswerBoxes(QList<QMessageBox::StandardButton> answers, BoxSeen& seen) {
    // The timer runs from the box's own event loop, when the calling test is already blocked. The
    // answers are copied into it, but `seen` is held by reference and must outlive every pending
    // timer.
    QTimer::singleShot(0, [answers, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // No box is up yet, so look again on the next turn of the event loop with the same
            // answers.
            if (!answers.isEmpty())
                AnswerBoxes(answers, seen);
            return;
        }
        ++seen.count;
        seen.text = box->text();
        seen.caption = box->windowTitle();
        seen.noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        // The held Escape repeats into the box; it must not answer for the user.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        // sendEvent delivers the key before it returns, so isVisible() on the next line already
        // shows whether the box closed on it.
        QApplication::sendEvent(box, &repeat);
        seen.escapeLeftItOpen = box->isVisible();
        // The click closes the box, so it comes after everything has been noted. With {No, Yes}
        // the first box would get No, and a new timer would keep Yes for the second.
        box->button(answers.first())->click();
        if (answers.size() > 1)
            AnswerBoxes(answers.mid(1), seen);
    });
}

} // namespace

class ProgressTest : public QObject {
    Q_OBJECT
private slots:
    void progressMovesTheBar() {
        CProgressDlg dialog;
        dialog.show();
        // The last 0 checks that the bar also goes back, as it must when a new count starts.
        for (int percent : {0, 37, 100, 0}) {
            QCOMPARE(dialog.SendMessage(WM_TRANSFER_PROGRESS, percent, 12), LRESULT(0));
            QCOMPARE(dialog.Position(), percent);
        }
    }

    void theValuesLineUpAndTheWindowHasAFrame() {
        // The labels of an export's description, each with a value, and the
        // same labels alone: the value pixels are where the two differ.
        const char* labels[] = {"Файл MDB:", "Файл DDT:", "Таблица:", "Индекс:"};
        CString withValues = cp1251::Rus("Экспорт данных:"), labelsOnly = withValues;
        for (const char* label : labels) {
            withValues += "\n" + cp1251::Rus(label) + "\tWWW";
            labelsOnly += "\n" + cp1251::Rus(label) + "\t";
        }
        CProgressDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.SetText(withValues);
        const QImage shown = dialog.grab().toImage();
        dialog.SetText(labelsOnly);
        const QImage bare = dialog.grab().toImage();
        auto* description = dialog.findChild<ui::CStaticText*>();
        QVERIFY(description);
        const QRect area = description->geometry();
        const int line = description->fontMetrics().height();
        QList<int> starts;
        // Columns are scanned from the left, so the first differing pixel is the left edge of the
        // value. A row without any difference leaves -1, which cannot pass the checks that follow.
        for (int i = 1; i <= 4; ++i) {
            int first = -1;
            for (int x = area.left(); x <= area.right() && first < 0; ++x)
                for (int y = area.top() + i * line; y < area.top() + (i + 1) * line && first < 0; ++y)
                    if (shown.pixel(x, y) != bare.pixel(x, y))
                        first = x;
            starts << first;
        }
        QVERIFY2(starts.first() > area.left(), qPrintable(QString::number(starts.first())));
        // The labels differ in width, so equal starts mean that the values share one column.
        for (int start : starts)
            QCOMPARE(start, starts.first());

        // A dark line all round: the window has no title bar, and would
        // otherwise melt into the pale dialog behind it.
        const int w = shown.width(), h = shown.height();
        // Counts border pixels whose red is above 128. Corners are visited twice, which does no
        // harm because the expected count is zero.
        int light = 0;
        for (int x = 0; x < w; ++x)
            light += (qRed(shown.pixel(x, 0)) > 128) + (qRed(shown.pixel(x, h - 1)) > 128);
        for (int y = 0; y < h; ++y)
            light += (qRed(shown.pixel(0, y)) > 128) + (qRed(shown.pixel(w - 1, y)) > 128);
        QCOMPARE(light, 0);
    }

    void abortQueryAsksOnlyWhileEscapeIsHeld() {
        CProgressDlg dialog;
        dialog.SetText(cp1251::Rus("Импорт данных:\nФайл MDB:\ta.mdb\nФайл DDT:\tb.ddt"));
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        BoxSeen seen;
        // A reply of 1 lets the transfer go on and 0 stops it. With Escape up, the reply comes
        // without a box.
        QCOMPARE(dialog.SendMessage(WM_TRANSFER_ABORT, 0, 0), LRESULT(1));
        QCOMPARE(seen.count, 0);

        // Only a press is sent, so the key counts as held until the keyRelease below, which also
        // keeps it from staying down for the next test.
        QTest::keyPress(&dialog, Qt::Key_Escape);
        QVERIFY(ui::IsEscapeDown());
        // The window does not close itself on Escape.
        QVERIFY(dialog.isVisible());

        AnswerBoxes({QMessageBox::No}, seen);
        QCOMPARE(dialog.SendMessage(WM_TRANSFER_ABORT, 0, 0), LRESULT(1));
        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.text, QString::fromUtf8("Вы хотите прервать экспорт?"));
        QCOMPARE(seen.caption, QString::fromUtf8("Прерывание операции"));
        QVERIFY(seen.noIsDefault);
        QVERIFY(seen.escapeLeftItOpen);

        // Still held: the next query asks again, and Yes stops.
        AnswerBoxes({QMessageBox::Yes}, seen);
        QCOMPARE(dialog.SendMessage(WM_TRANSFER_ABORT, 0, 0), LRESULT(0));
        QCOMPARE(seen.count, 2);

        QTest::keyRelease(&dialog, Qt::Key_Escape);
        QVERIFY(!ui::IsEscapeDown());
        QCOMPARE(dialog.SendMessage(WM_TRANSFER_ABORT, 0, 0), LRESULT(1));
        QCOMPARE(seen.count, 2);
    }

    void inputIsDroppedWhileTheTransferRuns() {
        CProgressDlg dialog;
        dialog.show();
        // A click that arrives during a transfer must not reach a button.
        QPushButton button(QStringLiteral("x"));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        int clicks = 0;
        connect(&button, &QPushButton::clicked, [&] { ++clicks; });
        const QPoint centre = button.rect().center();
        // Posted events wait in the queue, which takes ownership of them, so both are pending when
        // the progress message is sent.
        QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                             button.mapToGlobal(centre), Qt::LeftButton,
                                                             Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                             button.mapToGlobal(centre), Qt::LeftButton,
                                                             Qt::NoButton, Qt::NoModifier));
        dialog.SendMessage(WM_TRANSFER_PROGRESS, 50, 1);
        QCOMPARE(clicks, 0);
        // Between transfers the same click works.
        QTest::mouseClick(&button, Qt::LeftButton);
        // A total of 1 is the new click alone; the posted pair has added nothing.
        QCOMPARE(clicks, 1);
    }
};

QTEST_MAIN(ProgressTest)
#include "ProgressTest.moc"
