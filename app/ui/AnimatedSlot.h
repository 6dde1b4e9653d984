#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

// A place of a screen that shows one of its widgets, or none, and moves from one to another
// the way the screen's spring does (response 0.5 s, no overshoot): its height goes from the
// height it had to the height of the widget now shown, and that widget fades in; the widget
// that leaves is hidden at once. Each widget is laid out at the top of the slot, centred, at
// its own size; the slot is as wide as its widest widget. Without a screen to show it on,
// the slot changes at once. Main thread.
class AnimatedSlot : public QWidget {
    Q_OBJECT

public:
    explicit AnimatedSlot(QWidget* parent = nullptr);

    // Takes widget into the slot, hidden.
    void addWidget(QWidget* widget);
    // Shows widget (one of the slot's, or none); animated while the slot is on screen.
    void setCurrentWidget(QWidget* widget);
    QWidget* currentWidget() const { return m_current; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int heightOf(QWidget* widget) const;
    void placeWidgets();
    void setShownHeight(int height);
    void finish();

    QList<QWidget*> m_widgets;
    QPointer<QWidget> m_current;
    // The height the slot asks for now: the current widget's, or a step on the way to it.
    int m_height = 0;
    int m_fromHeight = 0;
    QVariantAnimation* m_animation;
    QPointer<QGraphicsOpacityEffect> m_fade;
};
