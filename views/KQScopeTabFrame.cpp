/*
 * Stacks a spacer, the oscilloscope frame and a place for one host-supplied widget in a vertical
 * layout. The last layout item is that place, holding either a stretch or the host's frame, and
 * SetControlFrame relies on this when it swaps the item. The scope gets stretch 3 and the last
 * item 1, so they share the spare height three to one.
 */
#include "views/KQScopeTabFrame.h"

#include "platform/gui/Canvas.h"

#include <QVBoxLayout>

TKQScopeTabFrame::TKQScopeTabFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    setProperty("IsFrame", true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);
    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    pnDummy1 = new QWidget(this);
    pnDummy1->setObjectName(QStringLiteral("pnDummy1"));
    pnDummy1->setFixedHeight(DummyHeight);
    FLayout->addWidget(pnDummy1);
    KQScopeFrame1 = new TKQScopeFrame(this, this);
    KQScopeFrame1->SetName(QStringLiteral("KQScopeFrame1"));
    KQScopeFrame1->setObjectName(QStringLiteral("KQScopeFrame1"));
    FLayout->addWidget(KQScopeFrame1, 3);
    FLayout->addStretch(1);  // the control frame's place until the host gives one
}

TKQScopeTabFrame::~TKQScopeTabFrame()
{
    BeginDestroy();
}

void TKQScopeTabFrame::SetControlFrame(QWidget* Frame)
{
    if (ControlFrame1 == Frame)
        return;
    // The stretch (or the former frame) at the end makes way.
    QLayoutItem* last = FLayout->takeAt(FLayout->count() - 1);
    // Deleting the layout item leaves its widget alive, and clearing the parent keeps this tab
    // from destroying it later.
    if (last) {
        if (QWidget* w = last->widget()) {
            w->hide();
            w->setParent(nullptr);
        }
        delete last;
    }
    ControlFrame1 = Frame;
    if (Frame) {
        Frame->setParent(this);
        FLayout->addWidget(Frame, 1);
        Frame->show();
    } else {
        FLayout->addStretch(1);
    }
}
