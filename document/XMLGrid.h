#pragma once
// The "Grid" element in which every table of the document is stored: its
// header row, data rows "R" (C000… cell texts, S000… numeric values),
// fixed rows and columns, column flags and formulas. This is the element side;
// the transfer to and from a grid control builds on it.
#include "document/XMLMQBase.h"

class TFStringGridModel;

// "C" or "S" and the column number zero-filled to three digits (four from 1000 on).
QString GridCellName(QChar Kind, int ACol);

// Header element and row element: one attribute per cell.
class TXMLHeadersType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // Attribute C of column ACol; reading a missing one creates it empty.
    QString Cells(int ACol) const { return ReadAttribute(GridCellName(QLatin1Char('C'), ACol)); }
    void SetCells(int ACol, const QString& v) const { SetAttribute(GridCellName(QLatin1Char('C'), ACol), v); }
    // The number of attributes (C and S together).
    int Count() const { return AttributeCount(); }
    // Unless the count already is n: all attributes go and C000 … C(n−1) are added empty.
    void SetCount(int n) const;
};

class TXMLRType : public TXMLHeadersType {
public:
    using TXMLHeadersType::TXMLHeadersType;
    // False when attribute S of ACol is absent (nothing created); else whether it reads as a number.
    bool GetValue(int ACol, double& Value) const;
    void SetValue(int ACol, double Value) const;
};

class TXMLRTypeList : public TXMLNodeCollection<TXMLRType> {
public:
    using TXMLNodeCollection<TXMLRType>::TXMLNodeCollection;
    int ColCount() const;         // Count of the first row, 0 without rows
    void SetColCount(int n) const;  // Count := n on every row
};

class TXMLFormulaType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Title() const { return AttrText(QStringLiteral("Title")); }
    QString Formula() const { return AttrText(QStringLiteral("Formula")); }
    QString Unit() const { return AttrText(QStringLiteral("Unit")); }
    void SetTitle(const QString& v) const { SetAttrText(QStringLiteral("Title"), v); }
    void SetFormula(const QString& v) const { SetAttrText(QStringLiteral("Formula"), v); }
    void SetUnit(const QString& v) const { SetAttrText(QStringLiteral("Unit"), v); }
};

class TXMLFormulaTypeList : public TXMLNodeCollection<TXMLFormulaType> {
public:
    using TXMLNodeCollection<TXMLFormulaType>::TXMLNodeCollection;
    TXMLFormulaType FindByTitle(const QString& Title) const;  // any case; null when none
    int IndexOfTitle(const QString& Title) const;             // -1 when none
    // "Formula_n" (any case) gives item n − 1 when it exists; null otherwise.
    TXMLFormulaType FindByName(const QString& Name) const;
};

using TXMLFixedRowsType = TXMLIntDefLeaf<1>;
using TXMLFixedColsType = TXMLIntDefLeaf<1>;
using TXMLVisibleColsType = TXMLTextLeaf;

class TXMLColWidthsType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Visible() const { return AttrText(QStringLiteral("Visible")); }
    void SetVisible(const QString& v) const { SetAttrText(QStringLiteral("Visible"), v); }
};

class TXMLGridType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();
    // The number of leading non-row children that GetRowNode assumes.
    static constexpr int FirstRow = 2;

    QString Name() const { return AttrText(QStringLiteral("Name")); }
    void SetName(const QString& v) const { SetAttrText(QStringLiteral("Name"), v); }
    TXMLFixedRowsType FixedRows() const { return Child<TXMLFixedRowsType>(QStringLiteral("FixedRows")); }
    TXMLFixedColsType FixedCols() const { return Child<TXMLFixedColsType>(QStringLiteral("FixedCols")); }
    TXMLHeadersType Headers() const { return Child<TXMLHeadersType>(QStringLiteral("Headers")); }
    TXMLColWidthsType ColWidths() const { return Child<TXMLColWidthsType>(QStringLiteral("ColWidths")); }
    TXMLVisibleColsType VisibleCols() const { return Child<TXMLVisibleColsType>(QStringLiteral("VisibleCols")); }
    TXMLRTypeList R() const { return TXMLRTypeList(*this, QStringLiteral("R")); }
    TXMLFormulaTypeList Formula() const { return TXMLFormulaTypeList(*this, QStringLiteral("Formula")); }

    // Row 0 is the header row, row n ≥ 1 the n-th "R"; out of range: '' and no write.
    QString Cells(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, const QString& Value) const;
    int RowCount() const;  // "R" elements + 1
    void SetRowCount(int n) const;
    int ColCount() const;
    void SetColCount(int n) const;
    // The ARow-th "R" (from 1); null when the element has no more than
    // ARow + FirstRow child nodes or fewer than ARow rows.
    TXMLRType GetRowNode(int ARow) const;
    void InitDefaultGrid() const;

    // Writes the grid control's table into the element (name, sizes, headers,
    // visible-column flags, rows with their numeric values). Each grid row
    // keeps its own row element (found by the row's key, RowKey) with all it
    // holds, also after rows were inserted, deleted or moved; elements of
    // rows that are gone are removed.
    void GridToXML(const TFStringGridModel& AGrid) const;
    // Fills the control from the element. Everything is read before the
    // control is touched: a "FixedRows" or "FixedCols" that is no integer reads
    // as 1, "VisibleCols" positions beyond the control are ignored, and a read
    // error leaves control and element as they were (the element is never
    // rewritten from a half-filled control). Each grid row takes the key of
    // its row element.
    void XMLToGrid(TFStringGridModel& AGrid) const;
    // Sizes and data rows, numeric cells through the control's OnConvertSI.
    void XMLToGridSI(TFStringGridModel& AGrid) const;

    // Separated values through a temporary grid filled by XMLToGrid (numbers
    // with a prefix written plain, units in the headers).
    QString GetAsCSVStr(const QString& LeadStr, QChar ASep) const;
    // True when the file was written.
    bool SaveAsCSV(const QString& FileName, QChar ASep, bool Append, bool All) const;
    // The file's table replaces the element's (its "Name" becomes empty);
    // false and the element unchanged when the file cannot be read.
    bool LoadAsCSV(const QString& FileName, QChar ASep, bool Append) const;

private:
    struct TGridTable;
    struct TRowPlan;
    bool ReadTable(TGridTable& Table, bool Numeric, const TFStringGridModel& AGrid) const;
    static void ApplySizes(const TGridTable& Table, TFStringGridModel& AGrid);
    void KeyRows(TGridTable& Table, TFStringGridModel& AGrid) const;
    void SeedWriteMemo(const TGridTable& Table, const TFStringGridModel& AGrid) const;
};
