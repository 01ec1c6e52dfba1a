// The test-cell frame over the analyzer data module, driven by clicks and
// typing: select then edit, the cells that open nothing, Apply with its
// units, the document save only for an existing file, the document column
// through the file manager, the cell count, the document copy and a
// picture.
#include "app/KQ6350CellFrames.h"

#include "app/KQ6350SetupFrame.h"
#include "app/KQFileManager.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumInput.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/MQConsts.h"
#include "document/MQXML.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"
#include "platform/gui/Forms.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

struct CellFrameTest : TDataModuleFixture {
    std::unique_ptr<TKQ6350CellFrame> F;
    QWidget* Other = nullptr;  // where the focus goes when an editor is left

    ~CellFrameTest() override
    {
        F.reset();
        FreeKQ6350FileManager();
    }
    void Start(int Cells = 3)
    {
        Build();
        TouchScreenInput = false;  // a desk with mouse and keyboard (the 800-pixel screen says touch)
        M->SetNumberOfCells(Cells);
        for (int i = 0; i < Cells; ++i) {
            TCellInfo c;
            c.SerialNr = QStringLiteral("S-%1").arg(i + 1);
            c.C_Air = (120 + i) * 1e-12;
            c.Temperature = 20 + i;
            c.LastCalibrated = QStringLiteral("0%1.02.24").arg(i + 1);
            M->SetCellInfo(i, c);
        }
        M->KQDoc()->SetFileName(Folders.Temp.File(QStringLiteral("docs/Cells.xml")));
        F = std::make_unique<TKQ6350CellFrame>();
        F->resize(640, 300);
        Other = F->edCellMax;
        F->show();
        QApplication::setActiveWindow(F.get());
        F->activateWindow();
        F->DataToFields();
        Settle();
    }
    static void Pump()
    {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }
    void ClickCell(int Col, int Row)
    {
        const TRect r = F->sgCellParams->CellRect(Col, Row);
        ASSERT_FALSE(r.Right <= r.Left) << Col << "," << Row;
        QTest::mouseClick(F->sgCellParams, Qt::LeftButton, {}, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
        Pump();
    }
    void Leave()
    {
        Other->setFocus();
        Pump();
    }
    void Retype(QLineEdit* e, const QString& Text)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, Text);
    }
    QString Cell(int Col, int Row) const { return F->sgCellParams->Cells(Col, Row); }
    int Applies() { return Count(wm_SettingsChanged, 0); }
};

}  // namespace

TEST_F(CellFrameTest, TitlesAndRows)
{
    Start();
    const QStringList titles{" ", "File Name", "Serial Nr", "C Air", "@Temperature", "Calibrated"};
    EXPECT_EQ(F->sgCellParams->Rows(0), titles);
    EXPECT_EQ(F->sgCellParams->RowCount(), 4);
    EXPECT_EQ(F->sgCellParams->Rows(2),
              (QStringList{"2", "", "S-2", "121 p" + SSIFarad, "21 " + SSICelsius, "02.02.24"}));
    EXPECT_EQ(F->edCellMax->Value(), 3);
}

TEST_F(CellFrameTest, OneClickSelectsTheSecondEdits)
{
    Start();
    ClickCell(TKQ6350CellFrame::colSerial, 1);
    EXPECT_TRUE(F->NoEditorVisible());
    // Another cell only selects.
    ClickCell(TKQ6350CellFrame::colCAir, 2);
    EXPECT_TRUE(F->NoEditorVisible());
    ClickCell(TKQ6350CellFrame::colCAir, 2);
    ASSERT_TRUE(F->edCap->isVisible());
    // The editor lies over its cell and shows the cell's value.
    const TRect r = F->sgCellParams->CellRect(TKQ6350CellFrame::colCAir, 2);
    EXPECT_EQ(F->edCap->x(), F->sgCellParams->x() + r.Left + 1);
    EXPECT_EQ(F->edCap->width(), r.Right - r.Left + 1);
    EXPECT_NEAR(F->edCap->Value(), 121e-12, 1e-18);
    // Left unchanged: hidden, no Apply, the cell as it was.
    Leave();
    EXPECT_FALSE(F->edCap->isVisible());
    EXPECT_EQ(Applies(), 0);
    EXPECT_EQ(Cell(TKQ6350CellFrame::colCAir, 2), "121 p" + SSIFarad);
    // After an editor closed, one click on the same cell selects it again only.
    ClickCell(TKQ6350CellFrame::colCAir, 2);
    EXPECT_TRUE(F->NoEditorVisible());
    ClickCell(TKQ6350CellFrame::colCAir, 2);
    EXPECT_TRUE(F->edCap->isVisible());
    Leave();
    // The text columns share the text editor; the number column and the
    // title row open nothing.
    for (int col : {TKQ6350CellFrame::colSerial, TKQ6350CellFrame::colCalibrated}) {
        ClickCell(col, 3);
        ClickCell(col, 3);
        EXPECT_TRUE(F->edText->isVisible()) << col;
        EXPECT_EQ(F->edText->Text(), Cell(col, 3));
        Leave();
    }
    for (auto [col, row] : {std::pair{0, 1}, std::pair{2, 0}, std::pair{4, 0}}) {
        ClickCell(col, row);
        ClickCell(col, row);
        EXPECT_TRUE(F->NoEditorVisible()) << col << "," << row;
    }
    EXPECT_EQ(Applies(), 0);
}

TEST_F(CellFrameTest, ApplyStoresTheNumbersWithTheirUnits)
{
    Start();
    const QString doc = M->KQDoc()->FileName();
    ASSERT_FALSE(QFile::exists(doc));
    Settle();
    ClickCell(TKQ6350CellFrame::colCAir, 1);
    ClickCell(TKQ6350CellFrame::colCAir, 1);
    Retype(F->edCap, QStringLiteral("150p"));
    Leave();
    EXPECT_EQ(Applies(), 1);
    EXPECT_NEAR(M->CellInfo(0).C_Air, 150e-12, 1e-18);
    EXPECT_EQ(Cell(TKQ6350CellFrame::colCAir, 1), F->edCap->Text().trimmed());
    // The document has never been saved: it stays unsaved.
    EXPECT_FALSE(QFile::exists(doc));

    ClickCell(TKQ6350CellFrame::colTemperature, 2);
    ClickCell(TKQ6350CellFrame::colTemperature, 2);
    Retype(F->edTemp, QStringLiteral("25.5"));
    Leave();
    EXPECT_DOUBLE_EQ(M->CellInfo(1).Temperature, 25.5);
    // A value outside the editor's limits is not taken.
    Settle();
    ClickCell(TKQ6350CellFrame::colTemperature, 2);
    ClickCell(TKQ6350CellFrame::colTemperature, 2);
    Retype(F->edTemp, QStringLiteral("400"));
    Leave();
    EXPECT_DOUBLE_EQ(M->CellInfo(1).Temperature, 25.5);
    EXPECT_EQ(Applies(), 0);
    Folders.Dialogs.Clear();

    // Saved once, the document is saved again with the new table.
    ASSERT_TRUE(M->KQDoc()->Save(doc, false, false));
    Settle();
    ClickCell(TKQ6350CellFrame::colSerial, 3);
    ClickCell(TKQ6350CellFrame::colSerial, 3);
    Retype(F->edText, QStringLiteral("SN 4711"));
    Leave();
    EXPECT_EQ(M->CellInfo(2).SerialNr, "SN 4711");
    TMQXML reread;
    ASSERT_TRUE(reread.Load(doc));
    const TXMLNode grid =
        TMQXML::GetXMLNode(reread.XML6351(), QStringLiteral("TestSetup/CellParams/Grid"), false);
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid.ChildElements(QStringLiteral("R"))[2].Attribute(QStringLiteral("C002")) == "SN 4711");
    // The records went to the settings file, and every window heard of it.
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    EXPECT_EQ(ini.ReadString(TKQ6350Global::Section, QStringLiteral("Cell[2].SerialNr"), QString()), "SN 4711");
    EXPECT_EQ(Applies(), 1);
    // The Apply button does the same.
    Settle();
    QTest::mouseClick(F->bnApplyCells, Qt::LeftButton);
    EXPECT_EQ(Applies(), 1);
}

TEST_F(CellFrameTest, TheDocumentColumnThroughTheFileManager)
{
    Start();
    TMQXML other;
    const QString otherFile = Folders.Temp.File(QStringLiteral("docs/Cell 2 oil.xml"));
    ASSERT_TRUE(other.Save(otherFile, false, false));
    const QString before = M->KQDoc()->FileName();
    int shown = 0;
    {
        // Cancel: the cell keeps no file; the document looked at stays open.
        TScopedModalHook cancel([&](TForm* f) {
            ++shown;
            KQ6350FileManager()->LoadXMLFile(otherFile);
            f->SetModalResult(mrCancel);
        });
        ClickCell(TKQ6350CellFrame::colFile, 2);
        ClickCell(TKQ6350CellFrame::colFile, 2);
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(M->CellInfo(1).XMLFile, "");
    EXPECT_EQ(Cell(TKQ6350CellFrame::colFile, 2), "");
    EXPECT_EQ(M->KQDoc()->FileName(), otherFile);
    EXPECT_FALSE(F->Loading);
    {
        M->SetActSelectHeating(htNone);
        Settle();
        TScopedModalHook ok([&](TForm* f) {
            ++shown;
            EXPECT_TRUE(F->Loading);
            f->SetModalResult(mrOk);
        });
        // The file manager was the last thing this cell did: one click opens it again.
        ClickCell(TKQ6350CellFrame::colFile, 2);
    }
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(M->CellInfo(1).XMLFile, otherFile);
    EXPECT_EQ(Cell(TKQ6350CellFrame::colFile, 2), "Cell 2 oil");
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);
    EXPECT_FALSE(F->Loading);
    EXPECT_NE(before, otherFile);
}

TEST_F(CellFrameTest, TheNumberOfCells)
{
    Start();
    Retype(F->edCellMax, QStringLiteral("0"));
    QTest::keyClick(F->edCellMax, Qt::Key_Return);
    EXPECT_EQ(M->NumberOfCells(), 0);
    EXPECT_EQ(F->sgCellParams->RowCount(), 1);
    EXPECT_EQ(Cell(TKQ6350CellFrame::colFile, 0), "File Name");
    // Raised again: empty rows, no files; the title row is fixed again.
    Retype(F->edCellMax, QStringLiteral("2"));
    QTest::keyClick(F->edCellMax, Qt::Key_Return);
    EXPECT_EQ(M->NumberOfCells(), 2);
    EXPECT_EQ(F->sgCellParams->RowCount(), 3);
    EXPECT_EQ(F->sgCellParams->FixedRows(), 1);
    EXPECT_EQ(Cell(TKQ6350CellFrame::colFile, 1), "");
    EXPECT_EQ(Cell(TKQ6350CellFrame::colNumber, 2), "2");
    // More than ten is refused.
    Retype(F->edCellMax, QStringLiteral("11"));
    QTest::keyClick(F->edCellMax, Qt::Key_Return);
    EXPECT_EQ(M->NumberOfCells(), 2);
    // The document keeps a copy of the table.
    const TXMLNode grid =
        TMQXML::GetXMLNode(M->KQDoc()->XML6351(), QStringLiteral("TestSetup/CellParams/Grid"), false);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid.Attribute(QStringLiteral("Name")), "CellParams");
    EXPECT_EQ(grid.ChildElements(QStringLiteral("R")).size(), 2u);
}

TEST_F(CellFrameTest, TouchInputCommitsWhenTheKeypadReturns)
{
    Start();
    {
        const TScopedTouchScreenInput touch(true);  // the panel PC
        TScopedModalHook keypad([&](TForm* f) {
            auto* k = static_cast<TNumInputForm*>(f);
            k->show();  // the operator taps the keypad's keys
            for (const char* key : {"3", "0", "OK"}) {
                TNumKey* b = k->Key(QString::fromLatin1(key));
                ASSERT_NE(b, nullptr) << key;
                QTest::mouseClick(b, Qt::LeftButton);
            }
        });
        ClickCell(TKQ6350CellFrame::colTemperature, 1);
        ClickCell(TKQ6350CellFrame::colTemperature, 1);
    }
    EXPECT_TRUE(F->NoEditorVisible());
    EXPECT_DOUBLE_EQ(M->CellInfo(0).Temperature, 30);
    EXPECT_EQ(Applies(), 1);
}

TEST_F(CellFrameTest, Picture)
{
    Build();
    M->SetNumberOfCells(4);
    for (int i = 0; i < 4; ++i) {
        TCellInfo c;
        c.SerialNr = QStringLiteral("4861-%1").arg(1040 + i);
        c.C_Air = (60 + 3.5 * i) * 1e-12;
        c.Temperature = 22.5;
        c.LastCalibrated = QStringLiteral("1%1.01.2024").arg(i);
        if (i < 2)
            c.XMLFile = Folders.Temp.File(QStringLiteral("docs/Transformer oil %1.xml").arg(i + 1));
        M->SetCellInfo(i, c);
    }
    TKQ6350SetupFrame page;
    page.resize(730, 460);
    page.show();
    page.KQ6350CellFrame1->DataToFields();
    page.ShowCellGrid(2);
    Pump();
    EXPECT_TRUE(page.grab().save(TestOutputPath(QStringLiteral("cell_frame.png"))));
}
