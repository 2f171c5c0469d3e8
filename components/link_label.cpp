#include "components/link_label.h"

#include <QMouseEvent>

namespace {

// Turns presses and releases on the label into one click, like a TLabel's OnClick.
class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* label, std::function<void()> onClick)
        : QObject(label), m_label(label), m_onClick(std::move(onClick)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        if (type == QEvent::MouseButtonRelease) {
            const bool click = m_pressed && m_label->rect().contains(mouse->position().toPoint());
            m_pressed = false;
            if (click)
                m_onClick();
        } else {
            m_pressed = true;
        }
        return true;
    }

private:
    QWidget* m_label;
    std::function<void()> m_onClick;
    bool m_pressed = false;
};

}  // namespace

QLabel* makeLinkLabel(QWidget* parent, const QString& text, QPoint pos,
                      std::function<void()> onClick) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
    l->setCursor(Qt::PointingHandCursor);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->move(pos);
    l->adjustSize();
    l->installEventFilter(new ClickFilter(l, std::move(onClick)));
    return l;
}
