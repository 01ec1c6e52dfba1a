// Names that differ in case only are two documents, as the file system has
// them: a cell's own file opens and gets its rows while a file of that name
// in another case is open, whether the cell changes or the cell in force is
// chosen again; a controller's load of such a file opens it too. A cell's
// own file that is open already is not opened again.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQFileManager.h"
#include "app/KQHeatingSelector.h"
#include "app/core/KQ6350Globals.h"
#include "document/MQXML.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

const QString SCaseGrid = QStringLiteral("KQ/MeasData/Grid");

// The rows of File's C tan delta grid whose test cell starts with Cell.
int CaseRowsOf(const QString& File, const QString& Cell)
{
    int n = 0;
    for (const QStringList& r : FileDataRows(File, SCaseGrid, 4))
        n += r[3].startsWith(Cell) ? 1 : 0;
    return n;
}

void CaseGiveCellFile(TKQ6350Global& Data, int Cell, const QString& File)
{
    TCellInfo info = Data.CellInfo(Cell - 1);
    info.XMLFile = File;
    Data.SetCellInfo(Cell - 1, info);
}

}  // namespace

TEST(CellFileNameCase, ACellsOwnFileOpensBesideOneThatDiffersInCase)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const QString upper = RoadEmptyDocument(QStringLiteral("Cs.xml"));
        const QString lower = RoadEmptyDocument(QStringLiteral("cs.xml"));
        ASSERT_TRUE(QFileInfo(upper).isFile());
        ASSERT_TRUE(QFileInfo(lower).isFile());
        ASSERT_NE(QFileInfo(upper).canonicalFilePath(), QFileInfo(lower).canonicalFilePath())
            << "a file system that keeps case";

        // Cell 1's file is "Cs.xml", cell 2's "cs.xml": a change of cell.
        CaseGiveCellFile(data, 1, upper);
        CaseGiveCellFile(data, 2, lower);
        RoadChooseCell(w, false, 1);
        ASSERT_EQ(ActiveDocument->FileName(), upper);
        RoadRecord(w, false, QStringLiteral("U"), 1, 1);
        RoadChooseCell(w, false, 2);
        EXPECT_EQ(data.ActCellToMeasure(), 2);
        EXPECT_EQ(ActiveDocument->FileName(), lower);
        RoadRecord(w, false, QStringLiteral("L"), 1, 1);
        FileManager(w, &TKQ6350FileManager::bnSave);
        EXPECT_EQ(CaseRowsOf(lower, QStringLiteral("#2:")), 1) << "the row is in the cell's own file";
        EXPECT_EQ(CaseRowsOf(upper, QStringLiteral("#2:")), 0);
        EXPECT_EQ(CaseRowsOf(upper, QStringLiteral("#1:")), 1);

        // The cell in force chosen again while the other name is open: its
        // own file opens. Its own file open already: nothing opens again.
        ASSERT_TRUE(ActiveDocument);
        KQ6350FileManager()->LoadXMLFile(upper);
        ASSERT_EQ(ActiveDocument->FileName(), upper);
        ASSERT_EQ(data.ActCellToMeasure(), 2);
        RoadChooseCell(w, false, 2);
        EXPECT_EQ(ActiveDocument->FileName(), lower);
        RoadRecord(w, false, QStringLiteral("L"), 2, 2);
        FileManager(w, &TKQ6350FileManager::bnSave);
        EXPECT_EQ(CaseRowsOf(lower, QStringLiteral("#2:")), 2);
        EXPECT_EQ(CaseRowsOf(upper, QStringLiteral("#2:")), 0);

        // A controller's load of the other name opens it.
        EXPECT_EQ(KQ6350FileManager()->LoadXMLFileForController(upper), QString());
        EXPECT_EQ(ActiveDocument->FileName(), upper);
        EXPECT_EQ(KQ6350FileManager()->LoadXMLFileForController(lower), QString());
        EXPECT_EQ(ActiveDocument->FileName(), lower);
    });
}
