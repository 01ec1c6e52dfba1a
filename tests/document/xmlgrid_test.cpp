/*
 * Checks how a grid held as XML answers calls for cells, sizes, headers, numbers and formulas, and
 * what those calls leave behind in the markup. Small grids are parsed from literal text, changed
 * through the wrapper, then read back through it or as serialized XML. Steps within a test build
 * on each other, so a later expectation holds just for the tree the earlier setters left.
 */
#include "document/XMLGrid.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
TXMLGridType XmlGrid(const QByteArray& xml) { return TXMLGridType(TXMLDocument::Parse(xml)->DocumentElement()); }
}  // namespace

TEST(XMLGrid, RowsCellsAndSizes)
{
    const TXMLGridType g = XmlGrid("<Grid><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/><Headers C000=\"A\" C001=\"B\"/>"
                                "<ColWidths Visible=\"11\"/><R C000=\"a1\" C001=\"b1\"/><Other/><R C000=\"a2\" C001=\"b2\"/></Grid>");
    EXPECT_EQ(g.GetRowNode(1).Attribute("C000"), "a1");
    EXPECT_EQ(g.GetRowNode(2).Attribute("C000"), "a2");  // only "R" children count
    EXPECT_TRUE(g.GetRowNode(3).IsNull());
    EXPECT_TRUE(g.GetRowNode(0).IsNull());
    // Row 0 is the Headers node, so two R nodes give three rows. Cells takes the column first,
    // then the row.
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.ColCount(), 2);
    EXPECT_EQ(g.Cells(1, 0), "B");
    EXPECT_EQ(g.Cells(1, 2), "b2");
    EXPECT_EQ(g.Cells(2, 0), "");   // beyond the headers: nothing created
    EXPECT_EQ(g.Headers().Count(), 2);
    EXPECT_EQ(g.Cells(0, 3), "");
    EXPECT_EQ(g.Cells(0, -1), "");
    g.SetCells(0, 3, "x");  // no such row: nothing
    g.SetCells(0, 1, "new");
    EXPECT_EQ(g.Cells(0, 1), "new");
    EXPECT_EQ(g.FixedRows().Value(), 1);

    g.SetRowCount(2);  // surplus rows go from the end
    EXPECT_EQ(g.R().Count(), 1);
    EXPECT_EQ(g.Cells(0, 1), "new");
    g.SetRowCount(3);
    EXPECT_EQ(g.R()[1].Count(), 0);
    EXPECT_EQ(g.ColCount(), 2);  // headers and the first row
    g.SetColCount(3);
    // Changing the column count rewrites the cells of the row as blanks: the "new" set above is
    // gone.
    EXPECT_EQ(g.R()[0].XML(), "<R C000=\"\" C001=\"\" C002=\"\"/>");

    const TXMLRType row = g.R()[0];
    double v = 5;
    // A missing number returns false and must not create S001. Numbers live in S attributes beside
    // the C texts.
    EXPECT_FALSE(row.GetValue(1, v));
    EXPECT_FALSE(row.HasAttribute("S001"));
    row.SetValue(1, 1.25e-8);
    EXPECT_EQ(row.Attribute("S001"), "1.25E-8");
    EXPECT_TRUE(row.GetValue(1, v));
    EXPECT_DOUBLE_EQ(v, 1.25e-8);
    row.SetValue(2, 0.0125);
    EXPECT_EQ(row.Attribute("S002"), "0.0125");
    // Three digits are the minimum width, not a limit.
    EXPECT_EQ(GridCellName('C', 1000), "C1000");

    const TXMLGridType bad = XmlGrid("<Grid><FixedRows Value=\"x\"/></Grid>");
    EXPECT_THROW(bad.FixedRows().Value(), EVariantTypeCastError);
    EXPECT_EQ(bad.FixedCols().Value(), 1);
}

TEST(XMLGrid, FormulasAndDefaultGrid)
{
    const TXMLGridType g = XmlGrid("<Grid/>");
    g.InitDefaultGrid();
    EXPECT_EQ(g.XML(), "<Grid><Headers C000=\"\" C001=\"\" C002=\"\" C003=\"\" C004=\"\"/><R C000=\"\" C001=\"\" "
                       "C002=\"\" C003=\"\" C004=\"\"/><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/><Formula/></Grid>");
    const TXMLFormulaTypeList f = g.Formula();
    f[0].SetTitle("Ratio");
    f.Add().SetTitle("Loss");
    EXPECT_EQ(f.IndexOfTitle("LOSS"), 1);
    EXPECT_EQ(f.IndexOfTitle("none"), -1);
    EXPECT_EQ(f.FindByTitle("ratio"), f[0]);
    // The suffix counts from 1, so formula_2 is index 1, and case is ignored.
    EXPECT_EQ(f.FindByName("formula_2"), f[1]);
    EXPECT_TRUE(f.FindByName("Formula").IsNull());
    EXPECT_TRUE(f.FindByName("Formula_0").IsNull());
    EXPECT_TRUE(f.FindByName("Formula_3").IsNull());
    EXPECT_TRUE(f.FindByName("Other_1").IsNull());
}
