/*
 * Declares typed views of the KQ section's elements, which read and write the document through the
 * binding base class instead of holding values of their own. Access starts at the section type and
 * goes down through set-up, sequence or measured data to leaves and grids. One macro table
 * generates the set-up's leaf types, their getters and their registrations, so these cannot drift
 * apart. Limit items hang below the rows of the sequence's grid, and a row must exist before
 * limits can be added to it.
 */
#pragma once
// The "KQ" section: the C tan δ test's set-up, its sequence table with the
// limit items and its measured data.
#include "document/XMLGrid.h"

#include <QStringList>

namespace XMLKQ {

// The names of the seven measuring connections in table-column order (the
// program texts' connection list; the language switch replaces the entries).
QStringList& SConnectionStrings();

// One picture entry of the set-up. The element may occur several times and is therefore reached as
// a list through JPEGFiles.
class TXMLJPEGFilesType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Value() const { return AttrText(QStringLiteral("Value")); }
    QString Title() const { return AttrText(QStringLiteral("Title")); }
    void SetValue(const QString& v) const { SetAttrText(QStringLiteral("Value"), v); }
    void SetTitle(const QString& v) const { SetAttrText(QStringLiteral("Title"), v); }
};
using TXMLJPEGFilesTypeList = TXMLNodeCollection<TXMLJPEGFilesType>;

// Values kept as element text, not in a "Value" attribute.
class TXMLCurrentComparatorType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // XEnable is the one value here that is converted on reading; the others come back as the raw
    // element text, so their callers must deal with blank or non-numeric content.
    int XEnable() const;  // the conversion error when empty
    QString Mode() const { return ChildNode(QStringLiteral("Mode")).Text(); }
    QString XRatioLow() const { return ChildNode(QStringLiteral("XRatioLow")).Text(); }
    QString XRatioHigh() const { return ChildNode(QStringLiteral("XRatioHigh")).Text(); }
    QString HVCableResistor() const { return ChildNode(QStringLiteral("HVCableResistor")).Text(); }
    // Written as plain decimal digits, the form that XEnable() converts back.
    void SetXEnable(int v) const { ChildNode(QStringLiteral("XEnable")).SetText(QString::number(v)); }
    void SetMode(const QString& v) const { ChildNode(QStringLiteral("Mode")).SetText(v); }
    void SetXRatioLow(const QString& v) const { ChildNode(QStringLiteral("XRatioLow")).SetText(v); }
    void SetXRatioHigh(const QString& v) const { ChildNode(QStringLiteral("XRatioHigh")).SetText(v); }
    void SetHVCableResistor(const QString& v) const { ChildNode(QStringLiteral("HVCableResistor")).SetText(v); }
};

// The set-up's children in registration order: element name, leaf kind.
#define KQ_SETUP_LEAVES(X)                                   \
    X(MaxACVoltage, TXMLFloatLeaf)                           \
    X(MeasDisplay1, TXMLIntLeaf)                             \
    X(MeasDisplay2, TXMLIntLeaf)                             \
    X(MeasDisplay3, TXMLIntLeaf)                             \
    X(MeasDisplay4, TXMLIntLeaf)                             \
    X(MeasDisplay5, TXMLIntLeaf)                             \
    X(MeasDisplay6, TXMLIntLeaf)                             \
    X(MeasDisplay7, TXMLIntLeaf)                             \
    X(MeasDisplay8, TXMLIntLeaf)                             \
    X(MeasDisplay11, TXMLIntLeaf)                            \
    X(MeasDisplay12, TXMLIntLeaf)                            \
    X(MeasDisplay13, TXMLIntLeaf)                            \
    X(MeasDisplay14, TXMLIntLeaf)                            \
    X(MeasDisplay15, TXMLIntLeaf)                            \
    X(MeasDisplay16, TXMLIntLeaf)                            \
    X(MeasDisplay17, TXMLIntLeaf)                            \
    X(MeasDisplay18, TXMLIntLeaf)                            \
    X(SWVersion, TXMLGuardedTextLeaf)                        \
    X(CheckMandatories, TXMLIntLeaf)                         \
    X(JPEGName, TXMLTextLeaf)                                \
    X(JPEGCount, TXMLIntLeaf)                                \
    X(StandardCapacitor, TXMLTextLeaf)                       \
    X(StandardCapacitorValue, TXMLValueTextLeaf)             \
    X(StandardCapacitorTanD, TXMLTextLeaf)                   \
    X(StandardCapCableLen, TXMLValueTextLeaf)                \
    X(MeasCableLen, TXMLValueTextLeaf)                       \
    X(CurrentComparator, TXMLCurrentComparatorType)          \
    X(SerialNr, TXMLStrictTextLeaf)                          \
    X(CalibrationDate, TXMLTextLeaf)                         \
    X(TimeFormat, TXMLTextLeaf)                              \
    X(DateFormat, TXMLTextLeaf)                              \
    X(HideSequence, TXMLIntLeaf)                             \
    X(HideMeasData, TXMLIntLeaf)                             \
    X(HideAnalysis, TXMLIntLeaf)                             \
    X(InsulationDefinition, TXMLTextLeaf)                    \
    X(InsulationTemp, TXMLTextLeaf)                          \
    X(AmbientTemp, TXMLTextLeaf)                             \
    X(RelHumidity, TXMLTextLeaf)                             \
    X(TempCorrection, TXMLStrictTextLeaf)                    \
    X(FreqCorrection, TXMLStrictTextLeaf)

// Gives each table entry its own type name: MaxACVoltage yields TXMLMaxACVoltageType as another
// name for TXMLFloatLeaf. Entries of the same kind are thus one C++ type and cannot be told apart
// by overloads. TXMLCurrentComparatorType has to be declared above because the table uses it as a
// kind.
#define KQ_DECLARE_LEAF_TYPE(Name, Kind) using TXML##Name##Type = Kind;
KQ_SETUP_LEAVES(KQ_DECLARE_LEAF_TYPE)
#undef KQ_DECLARE_LEAF_TYPE

class TXMLSetupType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // Holds the leaves of KQ_SETUP_LEAVES in table order, plus the grid and picture entries, which
    // are no leaves and are inserted in the .cpp. Renaming "CalibrationDate" or "HideAnalysis" in
    // the table would move those entries to the end.
    static const std::vector<TXMLRegistration>& Registrations();

// Turns an entry into a getter: SWVersion becomes SWVersion(), which returns the child element
// "SWVersion". The name in the table is therefore both the C++ identifier and the element name in
// stored documents, and changing it changes what is looked up in them.
#define KQ_DECLARE_LEAF_GETTER(Name, Kind) \
    TXML##Name##Type Name() const { return Child<TXML##Name##Type>(QStringLiteral(#Name)); }
    KQ_SETUP_LEAVES(KQ_DECLARE_LEAF_GETTER)
#undef KQ_DECLARE_LEAF_GETTER

    // "TGrid" when present, else "Grid".
    TXMLGridType Grid() const { return PreferredChild<TXMLGridType>(QStringLiteral("TGrid"), QStringLiteral("Grid")); }
    // Several elements of this name can stand directly under the set-up, mixed with the leaves;
    // the collection picks them out by name.
    TXMLJPEGFilesTypeList JPEGFiles() const { return TXMLJPEGFilesTypeList(*this, QStringLiteral("JPEGFiles")); }
};

using TXMLXSelectionType = TXMLIntDefLeaf<0>;
using TXMLYSelectionType = TXMLIntDefLeaf<0>;
using TXMLFieldSelectionType = TXMLGuardedTextLeaf;

// A grid rectangle of table columns and rows.
struct TGridRect {
    // All four edges are inclusive, so Top = Bottom means one row. Columns count from 0 at the
    // left edge of the table, not from the first connection. A default rectangle covers only
    // column 0, which holds no connection, so DeleteLimits removes nothing for it.
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The test steps as a grid, the stored selection, and the limits attached to the steps. A limit is
// a child element "Limit" of its step's row element, so it stays with the step as long as that row
// element is kept.
class TXMLSequenceType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();

    // All limit methods reach their rows through this getter. If a document has both elements,
    // limits are read from and written to "TGrid" only.
    TXMLGridType Grid() const { return PreferredChild<TXMLGridType>(QStringLiteral("TGrid"), QStringLiteral("Grid")); }
    TXMLXSelectionType XSelection() const { return Child<TXMLXSelectionType>(QStringLiteral("XSelection")); }
    TXMLYSelectionType YSelection() const { return Child<TXMLYSelectionType>(QStringLiteral("YSelection")); }
    TXMLFieldSelectionType FieldSelection() const
    {
        return Child<TXMLFieldSelectionType>(QStringLiteral("FieldSelection"));
    }

    // Limit items of step Row (from 1) for a connection and a measured quantity.
    void AddLimit(int Row, const QString& Connection, const QString& MeasItem, const QString& Value, bool IsRel,
                  int ConnectionIdx, int MeasItemIdx, double SIValue) const;
    // Updates the item of this connection and quantity, or adds one when there is none. An update
    // leaves IsRel and the tolerances alone; SetLimitTolerances changes those.
    void SetLimit(int Row, const QString& Connection, const QString& MeasItem, const QString& Value, bool IsRel,
                  int ConnectionIdx, int MeasItemIdx, double SIValue) const;
    // Returns bounds, not the stored tolerances: a value of 50 with an absolute tolerance of -2
    // gives 48. On false the output arguments are untouched. Blank tolerances use what the caller
    // passed in, so preset the four numbers, normally to 0.
    bool GetLimit(int Row, const QString& Connection, const QString& MeasItem, double& AttMin, double& AttMax,
                  QString& AttAction, double& FailMin, double& FailMax, QString& FailAction) const;
    // Counts the items of a connection in one step, limited to one quantity unless MeasItem is
    // blank. Here surrounding blanks in the quantity matter, while case does not. A nested call on
    // the same element returns 0.
    int LimitCount(int Row, const QString& Connection, const QString& MeasItem) const;
    // Has no row or connection argument, since it changes all items of the quantity in the table.
    // IsFail selects the band that is written; the other one is kept.
    void SetLimitTolerances(bool IsFail, const QString& MeasItem, bool IsRel, const QString& Value,
                            const QString& MinTol, const QString& MaxTol, const QString& Action) const;
    // 0 inside the bands (or none applies), 1 outside the attention band, 2 outside the fail band.
    int CheckLimit(int Row, const QString& Connection, const QString& MeasItem, const QString& Value) const;
    // Removes limits only; the rows and their cell texts stay. FromGrid takes the connection names
    // from the header row of the table instead of from SConnectionStrings, which matters when the
    // two differ.
    void DeleteLimits(const TGridRect& Rect, bool FromGrid) const;

    // True while LimitCount runs on this element (its re-entry guard).
    bool InRoutine() const;

private:
    // Null when the grid has no such row; the callers test for this and then do nothing or report
    // no limit.
    TXMLNode Row(int Row) const;
    // The connection search: positions of R's items of the connection (by
    // text, else by its index in SConnectionStrings); the items go to nodes.
    std::vector<int> FindConnection(const TXMLNode& R, const QString& Connection,
                                    std::vector<TXMLNode>* nodes = nullptr) const;
};

// The measured results, stored in the same grid format as the sequence but without limit handling.
class TXMLMeasDataType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();
    TXMLGridType Grid() const { return PreferredChild<TXMLGridType>(QStringLiteral("TGrid"), QStringLiteral("Grid")); }
};

// Entry point of the section. The getters return small views by value, and a setter is const
// because it changes the document and not the view.
class TXMLKQType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();

    QString Name() const { return AttrText(QStringLiteral("Name")); }
    QString Version() const { return AttrText(QStringLiteral("Version")); }
    // These getters ask for the short element names; the longer ones, such as "TKQSequence",
    // appear only in the registrations.
    TXMLSetupType Setup() const { return Child<TXMLSetupType>(QStringLiteral("Setup")); }
    TXMLSequenceType Sequence() const { return Child<TXMLSequenceType>(QStringLiteral("Sequence")); }
    TXMLMeasDataType MeasData() const { return Child<TXMLMeasDataType>(QStringLiteral("MeasData")); }
    void SetName(const QString& v) const { SetAttrText(QStringLiteral("Name"), v); }
    void SetVersion(const QString& v) const { SetAttrText(QStringLiteral("Version"), v); }
};

}  // namespace XMLKQ
