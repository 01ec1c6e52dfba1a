#pragma once
// TKQScopeTabFrame: the main window's scope tab. A top spacer (pnDummy1),
// the oscilloscope frame KQScopeFrame1 below it and, filling the rest, the
// hardware control frame ControlFrame1, which the host supplies
// (SetControlFrame): the hardware control frame lives above this folder, so
// the tab only gives it its place. The host registers KQScopeFrame1 and
// ControlFrame1 on the bus. Main thread only.
#include "platform/Component.h"
#include "views/KQScopeFrame.h"

#include <QWidget>

class QVBoxLayout;

class TKQScopeTabFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int DummyHeight = 66;

    explicit TKQScopeTabFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQScopeTabFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQScopeTabFrame"); }

    QWidget* pnDummy1 = nullptr;
    TKQScopeFrame* KQScopeFrame1 = nullptr;
    QWidget* ControlFrame1 = nullptr;  // the host's, or nullptr

    // Places Frame below the oscilloscope (reparented to the tab); a frame
    // placed before is taken out and left to its owner.
    void SetControlFrame(QWidget* Frame);
    // The oscilloscope frame's repeat timer.
    void KQScopeFrame1Timer1Timer() { KQScopeFrame1->Timer1Timer(); }

private:
    QVBoxLayout* FLayout = nullptr;
};
