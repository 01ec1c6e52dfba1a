/*
 * Runs the sequence page: a heating strip above three runners, one for each heating place. The
 * runners reach the analyzer through a table of callbacks built by AnalyzerHost. Bus messages
 * arrive in WndProc; for a changed cell or heating source the strip reacts first, then
 * ArrangeRunners copies its visible cells to the runners. A stop of the whole page marks every
 * runner before it stops the first. The DC page and the page switch are plugged in later by
 * ConnectSequencePage, so the host's callbacks test those seams before they use them.
 */
#include "app/KQ6350Sequence.h"

#include "app/KQHeatingSelector.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/gui/PanelButton.h"
#include "core/KQMessages.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "sequences/gui/KQ6350SeqFrames.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// What a runner needs of the analyzer.
TSeqFrameHost AnalyzerHost(TKQ6350SequenceFrame* Page)
{
    TSeqFrameHost h;
    h.RegisterBuiltins = [](TSeqParser& P) { RegisterSeqFunctions(P); };
    // Heat arrives as a plain int; the range test keeps a value outside htLiquid1 to htNone from
    // being cast to THeatings. Such a value counts as not running.
    h.SequenceRunning = [](int Heat) {
        return KQ6350Global && Heat >= htLiquid1 && Heat <= htNone && KQ6350Global->SequenceRunning(THeatings(Heat));
    };
    h.SetSequenceRunning = [](int Heat, bool On) {
        if (KQ6350Global && Heat >= htLiquid1 && Heat <= htNone)
            KQ6350Global->SetSequenceRunning(THeatings(Heat), On);
    };
    h.AnySequenceRuns = [Page] { return Page->IsRunning(); };
    // A DC test that is still ending has its outputs on until it has ended;
    // a shorting has both on.
    h.AnalyzerHVOn = [Page] {
        if (KQ6350Global && (KQ6350Global->IsHVOn() || KQ6350Global->IsDCShorting()))
            return true;
        for (int heat = htLiquid1; heat <= htSolid; ++heat)
            if (Page->Seams.DCTestOf && Page->Seams.DCTestOf(heat))
                return true;
        return false;
    };
    // The source goes off first, then the LEDs, then the DC page stops its shorting and its test.
    // A missing source or device skips its own step and the rest still runs.
    h.SwitchOffHV = [Page](int Heat) {
        if (KQ6350Global) {
            if (THVSource* hv = KQ6350Global->HVSource())
                hv->SetHVOff(true);
            if (KQ6350Global->KQ6351Device1)
                KQ6350Global->KQ6351Device1->SetHVLeds(THeatings(Heat), false);
        }
        if (Page->Seams.StopDC)
            Page->Seams.StopDC();
    };
    h.HVStillGoingOff = [Page](int Heat) { return Page->Seams.DCTestOf && Page->Seams.DCTestOf(Heat); };
    h.SetIsHeating = [](int Heat, bool On) {
        if (KQ6350Global && Heat >= htLiquid1 && Heat <= htNone)
            KQ6350Global->SetIsHeating(THeatings(Heat), On);
    };
    h.PostNotifyAll = [](uint32_t Msg, WPARAM W, LPARAM L) {
        // The list pointer is loaded once, so the test and the call use the same value; without a
        // list the message is dropped.
        if (KQGlobal)
            if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
                bus->PostNotifyAll(Msg, W, L);
    };
    h.PostNotifyAllText = [](uint32_t Msg, const QString& Text, WPARAM W, LPARAM L) {
        if (KQGlobal)
            if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
                bus->PostNotifyAllText(Msg, Text, W, L);
    };
    h.ShowSequencePage = [Page] {
        if (Page->Seams.ShowPage)
            Page->Seams.ShowPage();
    };
    h.CloseIdlePrompts = [] {
        // The loop includes htNone, so a prompt held under that ordinal is closed too. A prompt
        // whose sequence still runs stays open.
        for (int heat = htLiquid1; heat <= htNone; ++heat) {
            ISeqPrompt* p = SeqAnalyzer().Prompt(heat);
            if (p && !(KQ6350Global && KQ6350Global->SequenceRunning(THeatings(heat))))
                p->Close();
        }
    };
    h.MainWindowGeometry = [Page] { return Page->window()->frameGeometry(); };
    return h;
}

}  // namespace

TKQ6350SequenceFrame::TKQ6350SequenceFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQ6350SequenceFrame1"));
    setObjectName(QStringLiteral("KQ6350SequenceFrame1"));
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(2);
    KQ6350HeatFrame1 = new TKQ6350HeatFrame(this, this);
    KQ6350HeatFrame1->SetName(QStringLiteral("KQ6350HeatFrame1"));
    KQ6350HeatFrame1->setObjectName(QStringLiteral("KQ6350HeatFrame1"));
    // The strip's argument is used as a page index, and Runner gives null outside 0 to 2, so such
    // an index reads as not running. The runners need not exist yet: the lambda looks them up when
    // it is called.
    KQ6350HeatFrame1->Seams.RunnerIsRunning = [this](int i) { return Runner(i) && Runner(i)->IsRunning(); };
    KQ6350HeatFrame1->Seams.RunnerStopSequence = [this](int i) {
        if (Runner(i))
            Runner(i)->StopSequence();
    };
    main->addWidget(KQ6350HeatFrame1, 0, Qt::AlignTop | Qt::AlignLeft);
    RunnerArea = new QWidget(this);
    RunnerArea->setObjectName(QStringLiteral("RunnerArea"));
    // RunnerArea has no layout; its resize event is what makes PlaceRunners set the geometries
    // again.
    RunnerArea->installEventFilter(this);
    main->addWidget(RunnerArea, 1);

    const TSeqFrameHost host = AnalyzerHost(this);
    const char* names[3] = {"SeqFrame1", "SeqFrame2", "SeqFrame3"};
    const THeatings heats[3] = {htLiquid1, htSolid, htLiquid2};
    TSeqFrame** frames[3] = {&SeqFrame1, &SeqFrame2, &SeqFrame3};
    for (int i = 0; i < 3; ++i) {
        auto* f = new TSeqFrame(this, RunnerArea);
        f->SetName(QString::fromLatin1(names[i]));
        f->setObjectName(QString::fromLatin1(names[i]));
        f->Host = host;
        f->Tag = heats[i];
        f->SetActualHeat(heats[i]);
        *frames[i] = f;
    }
    SeqFrame1->SetSequenceFolder(MQRVPath + QStringLiteral("Sequences/Liquids/"));
    SeqFrame2->SetSequenceFolder(MQRVPath + QStringLiteral("Sequences/Solids/"));
    SeqFrame3->SetSequenceFolder(MQRVPath + QStringLiteral("Sequences/Liquids/"));
    pnSelectCell = new QLabel(QStringLiteral("Please Select A Test Cell First"), RunnerArea);
    pnSelectCell->setObjectName(QStringLiteral("pnSelectCell"));
    pnSelectCell->setAlignment(Qt::AlignCenter);
    pnSelectCell->setFrameShape(QFrame::Panel);
    pnSelectCell->setFrameShadow(QFrame::Raised);
    QFont f = pnSelectCell->font();
    f.setPointSize(14);
    pnSelectCell->setFont(f);
    // The handle comes after the strip and the runners, because WndProc uses them without a null
    // test.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
    ArrangeRunners();
}

TKQ6350SequenceFrame::~TKQ6350SequenceFrame()
{
    // The handle goes while the strip and the runners still exist, so no message can reach WndProc
    // after them.
    DeallocateHWnd(FHandle);
    FHandle = 0;
}

// Index is the place on the page, not the heating ordinal: Runner(1) is the solid runner, while
// ordinal 1, htLiquid2, belongs to SeqFrame3.
TSeqFrame* TKQ6350SequenceFrame::Runner(int Index) const
{
    switch (Index) {
    case 0: return SeqFrame1;
    case 1: return SeqFrame2;
    case 2: return SeqFrame3;
    default: return nullptr;
    }
}

TSeqFrame* TKQ6350SequenceFrame::RunnerOfHeat(int Heat) const
{
    switch (Heat) {
    case htLiquid1: return SeqFrame1;
    case htLiquid2: return SeqFrame3;
    case htSolid: return SeqFrame2;
    default: return nullptr;
    }
}

bool TKQ6350SequenceFrame::IsRunning() const
{
    return SeqFrame1->IsRunning() || SeqFrame2->IsRunning() || SeqFrame3->IsRunning();
}

void TKQ6350SequenceFrame::StopSequence(const QString& Reason)
{
    // Every run first takes no step any more: a stop that waits (a DC
    // test's end) runs events, and no other run may take the owner mark or
    // switch on meanwhile.
    for (TSeqFrame* f : {SeqFrame1, SeqFrame2, SeqFrame3})
        f->MarkStopped();
    // Idle runners get the stop as well; StopSequenceOf below spares them.
    SeqFrame1->StopSequence(Reason);
    SeqFrame2->StopSequence(Reason);
    SeqFrame3->StopSequence(Reason);
}

void TKQ6350SequenceFrame::StopSequenceOf(int Heat, const QString& Reason)
{
    // Only a run: an idle runner's stop would switch its heating off.
    if (TSeqFrame* f = RunnerOfHeat(Heat); f && f->IsRunning())
        f->StopSequence(Reason);
}

// Takes visibility and cells over from the heating strip. isHidden asks for the explicit hide
// flag, so the result holds even while the page itself is not on screen, where isVisible would be
// false for every box.
void TKQ6350SequenceFrame::ArrangeRunners()
{
    TKQ6350HeatFrame& h = *KQ6350HeatFrame1;
    SeqFrame1->setVisible(!h.gbCell1->isHidden());
    SeqFrame2->setVisible(!h.gbCellSolid->isHidden());
    SeqFrame3->setVisible(!h.gbCell2->isHidden());
    SeqFrame1->SetActualHeat(htLiquid1);
    // The liquid cells are numbered from the button's caption, the solid cell from the button's
    // state.
    SeqFrame1->SetActualCell(h.CellNrFromCaption(h.bnCellLiquid1));
    SeqFrame1->Tag = htLiquid1;
    SeqFrame2->SetActualHeat(htSolid);
    SeqFrame2->SetActualCell(h.bnCellSolid->State());
    SeqFrame2->Tag = htSolid;
    SeqFrame3->SetActualHeat(htLiquid2);
    SeqFrame3->Tag = htLiquid2;
    SeqFrame3->SetActualCell(h.CellNrFromCaption(h.bnCellLiquid2));
    pnSelectCell->setVisible(h.gbCell1->isHidden() && h.gbCellSolid->isHidden() && h.gbCell2->isHidden());
    PlaceRunners();
}

// Example with an area 901 pixels wide: with three runners SeqFrame1 gets 901 / 2 = 450, SeqFrame2
// (901 - 450) / 2 = 225 and SeqFrame3 the remaining 226. Without SeqFrame1 the other two get 450
// and 451. The last one takes what is left, so integer division leaves no gap.
void TKQ6350SequenceFrame::PlaceRunners()
{
    const QRect r = RunnerArea->rect();
    pnSelectCell->setGeometry(r.adjusted(20, 20, -20, -20));
    std::vector<TSeqFrame*> shown;
    for (TSeqFrame* f : {SeqFrame1, SeqFrame2, SeqFrame3})
        if (!f->isHidden())
            shown.push_back(f);
    if (shown.empty())
        return;
    // SeqFrame1 takes half the width beside another runner, all of it alone;
    // the others share the rest.
    int x = 0;
    const int n = int(shown.size());
    for (int i = 0; i < n; ++i) {
        int w;
        if (i == n - 1)
            w = r.width() - x;
        else if (shown[size_t(i)] == SeqFrame1)
            w = r.width() / 2;
        else
            w = (r.width() - x) / (n - i);
        shown[size_t(i)]->setGeometry(x, 0, w, r.height());
        x += w;
    }
}

bool TKQ6350SequenceFrame::eventFilter(QObject* o, QEvent* e)
{
    if (o == RunnerArea && e->type() == QEvent::Resize)
        PlaceRunners();
    return QWidget::eventFilter(o, e);
}

void TKQ6350SequenceFrame::WndProc(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_StartupFinished:
        // The runners get their heating and cell before their own startup step, and are arranged
        // again after it so that the layout matches the strip as it is by then.
        ArrangeRunners();
        SeqFrame1->SetSequenceFolder(MQRVPath + QStringLiteral("Sequences/Liquids/"));
        SeqFrame2->SetSequenceFolder(MQRVPath + QStringLiteral("Sequences/Solids/"));
        SeqFrame3->SetSequenceFolder(MQRVPath + QStringLiteral("Sequences/Liquids/"));
        SeqFrame1->WMStartupFinished();
        SeqFrame2->WMStartupFinished();
        SeqFrame3->WMStartupFinished();
        ArrangeRunners();
        break;
    case wm_KQDocInit:
        // Only the report: the selection belongs to the measuring pages.
        // (written only when there is one, so an untouched document stays so).
        if (ActiveDocument && !ActiveDocument->XML6351().TestReports().Value().isEmpty())
            ActiveDocument->XML6351().TestReports().SetValue(QString());
        break;
    case wm_SeqMessage: KQ6350HeatFrame1->WMSeqMessage(Msg); break;
    case wm_SettingsChanged:
        // The strip handles the message before ArrangeRunners reads its boxes and captions; the
        // other way round the runners could take the old cell.
        KQ6350HeatFrame1->WMSettingsChanged(Msg);
        if (Msg.WParam == olCellChanged)
            ArrangeRunners();
        break;
    case wm_StatusChanged:
        KQ6350HeatFrame1->WMStatusChanged(Msg);
        if (Msg.WParam == olHeatingSourceConnected)
            ArrangeRunners();
        break;
    default: break;
    }
}

// ---- The main window's side --------------------------------------------------------------

#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"

// The pointers are captured as they are at this call, so the pages must exist before it. A DC page
// that is null here makes StopDC do nothing and DCTestOf answer false until the seams are set
// again.
void TKQ6350MainForm::ConnectSequencePage()
{
    TKQ6350SequenceFrame* page = KQ6350SequenceFrame1;
    page->Seams.StopDC = [m = KQ6350MegaOhmFrame1] {
        if (m) {
            m->StopShorting();
            m->StopTest();
        }
    };
    page->Seams.DCTestOf = [m = KQ6350MegaOhmFrame1](int Heat) { return m && m->TestOf(THeatings(Heat)); };
    page->Seams.ShowPage = [this] { SelectPage(mpSequence); };
    page->KQ6350HeatFrame1->Seams.RefTempText = [s = KQ6350HeatSetup1](THeatings h) { return s->RefTempText(h); };
    // Every heating strip stops a heating's sequence through its runner.
    for (TKQ6350HeatFrame* h : {KQ6350ManualFrame1 ? KQ6350ManualFrame1->KQ6350HeatFrame1 : nullptr,
                                KQ6350MegaOhmFrame1 ? KQ6350MegaOhmFrame1->KQ6350HeatFrame1 : nullptr}) {
        if (!h || h == page->KQ6350HeatFrame1)
            continue;
        // The copied functions stay bound to the sequence page, so the strips ask and stop the
        // same three runners.
        h->Seams.RunnerIsRunning = page->KQ6350HeatFrame1->Seams.RunnerIsRunning;
        h->Seams.RunnerStopSequence = page->KQ6350HeatFrame1->Seams.RunnerStopSequence;
    }
}
