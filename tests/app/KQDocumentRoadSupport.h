#pragma once
// The operator's hands on the document road of an in-process program run
// (KQProgramTestSupport.h): dialogs answered as the operator does, the pages'
// tabs, typing into a field, and the file manager's buttons.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQFileManager.h"
#include "app/KQHeatingSelector.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "links/MetrelDevices.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/gui/Forms.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>
#include <QTest>

inline const QString SDocNotSaved = QStringLiteral("is not saved");
// What "Record" and a controller's REC say with no test cell chosen.
inline const QString SDocNoCell = QStringLiteral("No test cell is chosen");

// Dialogs answered as the operator does: the file and folder dialogs with
// the names set (Cancel where none is), "is not saved" with NotSaved, a cell
// without a document with No, everything else with its default.
struct TDocRoadFixture : TProgramFolderFixture {
    QString SaveName, OpenName, Folder;
    int NotSaved = mrNo;

    TDocRoadFixture()
    {
        SeedCells(1, 2);
        S.ShellOpen = [](const QString&, const QString&) { return true; };
        S.StartProgram = [](const QString&, const QString&) { return true; };
        Dialogs.Responder = [this](const TDialogRequest& r) {
            if (r.Kind == TDialogKind::SaveFile)
                return TDialogAnswer{SaveName.isEmpty() ? int(mrCancel) : int(mrOk), SaveName};
            if (r.Kind == TDialogKind::OpenFile)
                return TDialogAnswer{OpenName.isEmpty() ? int(mrCancel) : int(mrOk), OpenName};
            if (r.Kind == TDialogKind::SelectFolder)
                return TDialogAnswer{Folder.isEmpty() ? int(mrCancel) : int(mrOk), Folder};
            if (r.Text.startsWith(QStringLiteral("There is no file assigned")))
                return TDialogAnswer{int(mrNo), QString()};
            if (r.Text.contains(SDocNotSaved))
                return TDialogAnswer{NotSaved, QString()};
            return TDialogAnswer{r.DefaultResult, QString()};
        };
    }
    // The texts asked so far that hold Part.
    int Count(const QString& Part) const
    {
        int n = 0;
        for (const QString& t : Texts())
            n += t.contains(Part) ? 1 : 0;
        return n;
    }
    int Questions() const { return Count(SDocNotSaved); }
};

inline void ShowPage(TKQ6350MainForm& W, int Page)
{
    QTabBar* bar = W.pcMainPageControl->Tabs();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Page).center());
    ProcessEvents();
}

inline void TypeText(QLineEdit* Edit, const QString& Text)
{
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
    ProcessEvents();
}

// F6, then a button of the file manager. A file manager that stays open (its
// dialog cancelled, a name refused) is closed as the operator closes it.
inline void FileManager(TKQ6350MainForm& W, TPanelButton* TKQ6350FileManager::*Button)
{
    TScopedModalHook hook([&](TForm* Form) {
        auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
        ASSERT_NE(fm, nullptr);
        Form->show();  // the hook stands for the dialog's loop
        ProcessEvents();
        QTest::mouseClick(fm->*Button, Qt::LeftButton);
        if (fm->isVisible())
            fm->hide();
    });
    QTest::mouseClick(W.bnF[5], Qt::LeftButton);
    ProcessEvents();
}

// The heating strip of the C tan delta page (DC false) or of the DC page.
inline TKQ6350HeatFrame* RoadStrip(TKQ6350MainForm& W, bool DC)
{
    return DC ? W.KQ6350MegaOhmFrame1->KQ6350HeatFrame1 : W.KQ6350ManualFrame1->KQ6350HeatFrame1;
}

// The first liquid heating's Cell on that page's strip, as the operator
// chooses it.
inline void RoadChooseCell(TKQ6350MainForm& W, bool DC, int Cell)
{
    ShowPage(W, DC ? mpMegaOhm : mpManual);
    ChoosePopupEntry(RoadStrip(W, DC)->bnCellLiquid1, QStringLiteral("Cell %1").arg(Cell));
    ProcessEvents();
}

// Rows From..To recorded on the C tan delta page (DC false) or the DC page,
// each with its sample text "<Tag>-<n>"; the rows as the page's grid shows
// them (their first Columns cells, all when 0).
inline TTableRows RoadRecord(TKQ6350MainForm& W, bool DC, const QString& Tag, int From, int To, int Columns = 0)
{
    ShowPage(W, DC ? mpMegaOhm : mpManual);
    TKQ6350ManualFrame& m = *W.KQ6350ManualFrame1;
    TKQ6350MegaOhmFrame& d = *W.KQ6350MegaOhmFrame1;
    TFStringGrid& g = DC ? *d.ML->sgMeasData : *m.ML->sgMeasData;
    TTableRows made;
    for (int r = From; r <= To; ++r) {
        const QString sample = QStringLiteral("%1-%2").arg(Tag).arg(r);
        TypeText(DC ? d.edSampleId : m.edSampleId, sample);
        if (DC)
            d.AddMeasurement(d.ML->sgMeasData, false, QString(), -1);
        else
            QTest::mouseClick(m.bnRecData, Qt::LeftButton);
        ProcessEvents();
        const TTableRows rows = GridDataRows(g);
        if (!rows.empty() && rows.back()[2] == sample)
            made.push_back(Columns > 0 ? rows.back().mid(0, Columns) : rows.back());
    }
    EXPECT_EQ(int(made.size()), To - From + 1) << Tag.toStdString();
    return made;
}

// The DC page's tester powered on along the manual clock; the step that
// moves it on (one tester interval, then the events it set off).
inline std::function<void()> RoadPoweredTester(TKQ6350MainForm& W, TManualClock& Clock)
{
    TMetrelMegaOhm& tester = *W.KQ6350MegaOhmFrame1->Metrel;
    auto step = [&Clock, &tester] {
        Clock.Advance(TMetrelMegaOhm::StepInterval + 1);
        tester.Tick();
        ProcessEvents();
    };
    for (int i = 0; i < 20 && tester.State() != mtIsPowerOn; ++i)
        step();
    EXPECT_EQ(tester.State(), mtIsPowerOn);
    return step;
}

// F1 on the C tan delta page: the high voltage on at 1000 V, or off again.
inline void RoadSetManualHV(TKQ6350MainForm& W, bool On)
{
    TKQ6350ManualFrame& m = *W.KQ6350ManualFrame1;
    ShowPage(W, mpManual);
    if (On)
        TypeText(m.edRefVoltage, QStringLiteral("1000"));
    W.SetFunctionKeys();
    QTest::mouseClick(W.bnF[0], Qt::LeftButton);
    ProcessEvents();
    ASSERT_EQ(m.IsHVOn(), On);
}

// A document file of the data folder with no rows, as a cell's own document
// or another saved test.
inline QString RoadEmptyDocument(const QString& Name)
{
    TMQXML d;
    d.New();
    const QString file = DataPath + Name;
    d.Save(file, true, false);
    return file;
}
