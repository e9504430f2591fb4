// The progress window's answers to the transfer engine.
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/dialogs/TransferEvents.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using ui::CProgressDlg;

namespace {

struct BoxSeen {
    int count = 0;
    QString text, caption;
    bool noIsDefault = false;
    bool escapeLeftItOpen = false;
};

// Answers the next message boxes with `answers`, noting what they showed.
void AnswerBoxes(QList<QMessageBox::StandardButton> answers, BoxSeen& seen) {
    QTimer::singleShot(0, [answers, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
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
        QApplication::sendEvent(box, &repeat);
        seen.escapeLeftItOpen = box->isVisible();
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
        for (int percent : {0, 37, 100, 0}) {
            QCOMPARE(dialog.SendMessage(WM_TRANSFER_PROGRESS, percent, 12), LRESULT(0));
            QCOMPARE(dialog.Position(), percent);
        }
    }

    void abortQueryAsksOnlyWhileEscapeIsHeld() {
        CProgressDlg dialog;
        dialog.SetText(cp1251::Rus("Импорт данных:\nФайл MDB:\ta.mdb\nФайл DDT:\tb.ddt"));
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        BoxSeen seen;
        QCOMPARE(dialog.SendMessage(WM_TRANSFER_ABORT, 0, 0), LRESULT(1));
        QCOMPARE(seen.count, 0);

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
        QCOMPARE(clicks, 1);
    }
};

QTEST_MAIN(ProgressTest)
#include "ProgressTest.moc"
