#include "WholeFrame.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QRegion>

namespace ui {
namespace {

class CFrameRing : public QWidget {
public:
    explicit CFrameRing(QAbstractScrollArea* list) : QWidget(list) {
        setObjectName(QStringLiteral("WholeFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        list->installEventFilter(this);
        Follow(list);
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* list = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Resize:
            Follow(list);
            [[fallthrough]];
        case QEvent::ChildAdded:
        case QEvent::LayoutRequest:
        case QEvent::Show:
            // The list lays out its scroll bars and header after it has
            // seen these, and may raise them: the ring goes back on top
            // once it has.
            QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The line colour of the style's other frames in these dialogs.
        const QColor line = palette().color(QPalette::Window).darker(140).lighter(108);
        const int w = width(), h = height();
        // Filled, not stroked: a filled pixel row is never split.
        painter.fillRect(0, 0, w, 1, line);
        painter.fillRect(0, h - 1, w, 1, line);
        painter.fillRect(0, 0, 1, h, line);
        painter.fillRect(w - 1, 0, 1, h, line);
    }

private:
    void Follow(QWidget* list) {
        setGeometry(list->rect());
        const QRect whole = rect();
        setMask(QRegion(whole).subtracted(QRegion(whole.adjusted(1, 1, -1, -1))));
        raise();
    }
};

} // namespace

void GiveWholeFrame(QAbstractScrollArea* list) {
    list->setFrameShape(QFrame::NoFrame);
    // The contents and the scroll bars stand inside the ring.
    list->setContentsMargins(1, 1, 1, 1);
    new CFrameRing(list);
}

} // namespace ui
