/*
 * Provides the widgets of the main window's page area: a slot with a window handle of its own, and
 * a page control with self-painted tabs on the right edge. Messages to a slot are counted first
 * and then offered to OnMessage. The page control passes its tab extent to the bar, whose size
 * hint and painting follow from it.
 */
#include "app/KQMainFrames.h"

#include "platform/Colors.h"
#include "platform/gui/Canvas.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOptionTab>
#include <QVBoxLayout>

TKQFrameSlot::TKQFrameSlot(const QString& Name, const QString& Caption, QWidget* Parent) : QFrame(Parent)
{
    setObjectName(Name);
    setProperty("IsFrame", true);
    // The handler captures this, so the handle must not outlive the slot; the destructor gives it
    // back.
    FHandle = AllocateHWnd(this, [this](TMessage& m) {
        ++FMessages[m.Msg];
        if (OnMessage)
            OnMessage(m);
    });
    if (!Caption.isEmpty()) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ToQColor(clBtnFace));
        setPalette(pal);
        setAutoFillBackground(true);
        auto* l = new QVBoxLayout(this);
        auto* text = new QLabel(Caption, this);
        text->setObjectName(Name + QStringLiteral("Text"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        l->addWidget(text);
    }
}

int TKQFrameSlot::MessageCount(uint32_t Msg) const
{
    // Looks up with find, because operator[] would add an entry and cannot be used in a const
    // method.
    const auto it = FMessages.find(Msg);
    return it == FMessages.end() ? 0 : it->second;
}

TKQFrameSlot::~TKQFrameSlot()
{
    DeallocateHWnd(FHandle);
}

TKQMainTabBar::TKQMainTabBar(QWidget* Parent) : QTabBar(Parent)
{
    setExpanding(false);
    setDrawBase(false);
}

QSize TKQMainTabBar::tabSizeHint(int) const
{
    return QSize(TabDepthPx, TabExtentPx);
}

void TKQMainTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
        if (!isTabVisible(i))
            continue;
        const QRect r = tabRect(i).adjusted(1, 1, -2, -1);
        const bool current = i == currentIndex();
        const bool lit = i == Highlighted;
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, current ? QColor(255, 255, 255) : QColor(236, 233, 216));
        g.setColorAt(1, current ? QColor(214, 223, 247) : QColor(198, 195, 178));
        p.setPen(QColor(0, 60, 116));
        p.setBrush(g);
        p.drawRoundedRect(r, 4, 4);
        if (lit) {
            p.setPen(QPen(QColor(255, 200, 60), 3));
            p.drawLine(r.right() - 1, r.top() + 3, r.right() - 1, r.bottom() - 3);
        }
        // Starts from the widget's font for each tab, so the bold of the current tab does not
        // carry over.
        QFont f = font();
        f.setBold(current);
        p.setFont(f);
        p.setPen(isTabEnabled(i) ? QColor(0, 0, 0) : QColor(128, 128, 128));
        p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignCenter | Qt::TextWordWrap, tabText(i));
    }
}

TKQMainPageControl::TKQMainPageControl(QWidget* Parent) : QTabWidget(Parent), FTabs(new TKQMainTabBar(this))
{
    // Qt expects its own tab bar to be replaced before the first page is added, hence here.
    setTabBar(FTabs);
    setTabPosition(QTabWidget::East);
    setDocumentMode(true);
}

void TKQMainPageControl::SetTabExtent(int Extent)
{
    // Keeps tabs usable in a tiny window: a page control of height 0 gives TabExtent -2, which
    // becomes 8.
    FTabs->TabExtentPx = std::max(Extent, 8);
    FTabs->updateGeometry();
    FTabs->adjustSize();
    updateGeometry();
    // The tab bar sizes itself from the hints at the next layout pass.
    resize(size() + QSize(0, 1));
    // Qt sends no resize event for an unchanged size, so the height goes up one pixel and back.
    resize(size() - QSize(0, 1));
}
