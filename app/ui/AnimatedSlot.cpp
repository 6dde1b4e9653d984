#include "app/ui/AnimatedSlot.h"

#include "platform/SpringCurve.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int springResponse = 500;

} // namespace

AnimatedSlot::AnimatedSlot(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(SpringCurve::duration(springResponse));
    m_animation->setEasingCurve(SpringCurve::curve<springResponse>());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal progress = value.toReal();
        // The height of the target is read again at each step: it follows a text that
        // changes while the slot moves.
        const int target = heightOf(m_current);
        setShownHeight(m_fromHeight + qRound((target - m_fromHeight) * progress));
        if (m_fade)
            m_fade->setOpacity(progress);
    });
    connect(m_animation, &QVariantAnimation::finished, this, &AnimatedSlot::finish);
    // The slot takes the height it is given by its own hint, no more.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AnimatedSlot::addWidget(QWidget* widget)
{
    widget->setParent(this);
    widget->hide();
    m_widgets.append(widget);
    updateGeometry();
}

bool AnimatedSlot::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void AnimatedSlot::setCurrentWidget(QWidget* widget)
{
    if (widget == m_current)
        return;
    const bool animated = isVisible();
    m_animation->stop();
    if (m_fade && m_current)
        m_current->setGraphicsEffect(nullptr);
    for (QWidget* each : std::as_const(m_widgets)) {
        if (each != widget)
            each->hide();
    }
    m_current = widget;
    if (widget)
        widget->show();
    placeWidgets();
    if (!animated) {
        finish();
        return;
    }
    m_fromHeight = m_height;
    if (widget) {
        m_fade = new QGraphicsOpacityEffect(widget);
        m_fade->setOpacity(0);
        widget->setGraphicsEffect(m_fade);
    }
    m_animation->start();
}

void AnimatedSlot::finish()
{
    m_animation->stop();
    // The effect would otherwise draw the widget off-screen first, for ever.
    if (m_fade && m_current)
        m_current->setGraphicsEffect(nullptr);
    setShownHeight(heightOf(m_current));
}

int AnimatedSlot::heightOf(QWidget* widget) const
{
    if (!widget)
        return 0;
    const int width = std::clamp(widget->sizeHint().width(), widget->minimumWidth(),
                                 widget->maximumWidth());
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

void AnimatedSlot::setShownHeight(int height)
{
    if (height == m_height)
        return;
    m_height = height;
    updateGeometry();
}

QSize AnimatedSlot::sizeHint() const
{
    int width = 0;
    for (QWidget* widget : m_widgets)
        width = std::max(width, std::clamp(widget->sizeHint().width(), widget->minimumWidth(),
                                           widget->maximumWidth()));
    return {width, m_height};
}

QSize AnimatedSlot::minimumSizeHint() const
{
    return sizeHint();
}

bool AnimatedSlot::event(QEvent* event)
{
    // A widget of the slot whose size hint changed (a new text, a row shown) asks its parent
    // to lay it out again.
    if (event->type() == QEvent::LayoutRequest) {
        if (!isAnimating())
            setShownHeight(heightOf(m_current));
        placeWidgets();
    }
    return QWidget::event(event);
}

void AnimatedSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeWidgets();
}

void AnimatedSlot::placeWidgets()
{
    // At its full height from the top: while the slot is lower, it cuts the widget off
    // rather than squashing it.
    for (QWidget* widget : std::as_const(m_widgets)) {
        const int widgetWidth = std::min(width(), std::clamp(widget->sizeHint().width(),
                                                             widget->minimumWidth(),
                                                             widget->maximumWidth()));
        widget->setGeometry((width() - widgetWidth) / 2, 0, widgetWidth, heightOf(widget));
    }
}
