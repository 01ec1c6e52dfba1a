#pragma once
// TKQ6350SequenceFrame: the "Sequence" page. The heating strip on top and
// below it one sequence runner (sequences/gui/KQ6350SeqFrames.h) per heating
// place that has a test cell: SeqFrame1 liquid heating 1 (Tag 0), SeqFrame2
// the solid heating (Tag 2), SeqFrame3 liquid heating 2 (Tag 1). Visible
// runners share the width in that order; with none, "Please Select A Test
// Cell First".
//
// The runners reach the analyzer over the data module (KQ6350Global), the bus
// (KQGlobal) and the built-ins' registration; the DC page's stop comes
// through Seams.StopDC (set by the main window). On the bus as Handle() (the
// main window registers it). Main thread only.
#include "links/KQ6351Devices.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class TKQ6350HeatFrame;
class TSeqFrame;

class TKQ6350SequenceFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQ6350SequenceFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350SequenceFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350SequenceFrame"); }

    TKQ6350HeatFrame* KQ6350HeatFrame1 = nullptr;
    TSeqFrame* SeqFrame1 = nullptr;  // htLiquid1
    TSeqFrame* SeqFrame2 = nullptr;  // htSolid
    TSeqFrame* SeqFrame3 = nullptr;  // htLiquid2
    QWidget* RunnerArea = nullptr;
    QLabel* pnSelectCell = nullptr;

    struct TPageSeams {
        // Stops DC shorting and the DC measurement on the DC page.
        std::function<void()> StopDC;
        // The DC page's measurement of the heating has not ended yet.
        std::function<bool(int Heat)> DCTestOf;
        // The main window shows this page.
        std::function<void()> ShowPage;
    };
    TPageSeams Seams;

    HWND Handle() const { return FHandle; }

    // The runner by its index on the page (0 SeqFrame1, 1 SeqFrame2, 2 SeqFrame3).
    TSeqFrame* Runner(int Index) const;
    // The runner of a heating ordinal (null for htNone and outside).
    TSeqFrame* RunnerOfHeat(int Heat) const;
    bool IsRunning() const;
    void StartSequence() {}
    // Every run stops; with a Reason (an alarm) each run that was running
    // says why in its message and the program log.
    void StopSequence(const QString& Reason = QString());
    // The heating's run, when it runs, stops for Reason.
    void StopSequenceOf(int Heat, const QString& Reason);
    void ArrangeRunners();

    void WndProc(TMessage& Msg);

private:
    void PlaceRunners();
    bool eventFilter(QObject* o, QEvent* e) override;

    HWND FHandle = 0;
};
