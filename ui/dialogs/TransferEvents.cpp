/*
 * Follows the Escape key through an application-wide event filter, which also swallows input while
 * its drop count is above zero. ProcessTransferEvents and WaitWithPainting raise that count for as
 * long as they run Qt's events, so painting goes on while clicks and keys are lost.
 * AnswerAbortQuery processes events first to bring the Escape state up to date, and asks its
 * question after that count has been taken back, so the user can answer.
 */
#include "TransferEvents.h"

#include "ui/controls/MessageBox.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

namespace ui {
namespace {

class CKeyWatch : public QObject {
public:
    static CKeyWatch& Instance() {
        // Built once, on the first call, and never deleted. The filter is installed on qApp, so
        // the QApplication must exist by then.
        static CKeyWatch* watch = [] {
            auto* created = new CKeyWatch;
            qApp->installEventFilter(created);
            return created;
        }();
        return *watch;
    }

    bool escapeDown = false;
    // A count, not a flag, so that scopes can nest: with two open it is 2, and closing the inner
    // one leaves 1, which still drops input.
    int dropInput = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A held key can produce repeated release and press events; skipping those keeps the
            // state true until the real release.
            if (key->key() == Qt::Key_Escape && !key->isAutoRepeat())
                escapeDown = event->type() == QEvent::KeyPress;
            return dropInput > 0;
        }
        case QEvent::ApplicationDeactivate:
            // A release in another application's window never reaches us.
            escapeDown = false;
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::Close:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return dropInput > 0;
        default:
            return false;
        }
    }
};

struct DropInput {
    DropInput() { ++CKeyWatch::Instance().dropInput; }
    ~DropInput() { --CKeyWatch::Instance().dropInput; }
};

} // namespace

void WatchKeys() {
    CKeyWatch::Instance();
}

bool IsEscapeDown() {
    return CKeyWatch::Instance().escapeDown;
}

void ProcessTransferEvents() {
    DropInput drop;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitWithPainting(int milliseconds) {
    DropInput drop;
    QEventLoop loop;
    // A coarse timer may fire a little early; the text must stand its full time.
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

LRESULT AnswerAbortQuery(QWidget* owner) {
    ProcessTransferEvents();
    if (!IsEscapeDown())
        return 1;
    const bool stop = AskYesNo(owner, QString::fromUtf8("Вы хотите прервать экспорт?"),
                               QString::fromUtf8("Прерывание операции"));
    return stop ? 0 : 1;
}

} // namespace ui
