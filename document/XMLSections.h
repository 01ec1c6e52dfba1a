/*
 * Gives typed access to the document's sections through light handles that look up an element or
 * attribute by name on each call and cache no values. A path such as TTR, Setup, Standard is
 * walked getter by getter, and each step appends the element when it is absent, so even a read can
 * change the document. Leaves turn the attribute text into a string or an integer, and a strict
 * integer leaf throws when its text is empty. The macro lists keep aliases, getters and
 * registration rows in step. Windings and picture entries are repeated elements and go through
 * TXMLNodeCollection, which creates an item only on request.
 */
#pragma once
// The sections besides "KQ": the device under test ("DUTGeneral"), the DC
// resistivity section ("XML6351", namespace XML6351), the turns-ratio section
// ("TTR", namespace XMLTTR) and the transformer data ("DUTTrafoData"). Leaves
// are declared by table; code tables are data, one place each.
#include "document/XMLGrid.h"

// ---- "DUTGeneral" -------------------------------------------------------------

// Seven text attributes "S0" … "S6".
class TXMLAuxListType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // The attribute name is built from i, so S(3) reads "S3". The index is not checked: keep it
    // within 0 to 6, since any other value would add an attribute outside the list.
    QString S(int i) const { return AttrText(QStringLiteral("S%1").arg(i)); }
    void SetS(int i, const QString& v) const { SetAttrText(QStringLiteral("S%1").arg(i), v); }
};
using TXMLAuxTitleListType = TXMLAuxListType;
using TXMLAuxTextListType = TXMLAuxListType;

// Child element, binding class.
#define DUT_GENERAL_LEAVES(X)       \
    X(Class, TXMLDUTClassType)      \
    X(Type, TXMLDUTType)            \
    X(Description, TXMLDescriptionType) \
    X(User, TXMLUserType)           \
    X(Manufacturer, TXMLManufacturerType) \
    X(Location, TXMLLocationType)   \
    X(SerialNo, TXMLSerialNoType)   \
    X(InventoryNo, TXMLInventoryNoType) \
    X(Built, TXMLBuiltType)         \
    X(AuxiliaryTitle, TXMLAuxiliaryTitleType) \
    X(Operator, TXMLOperatorType)   \
    X(Supervisor, TXMLSupervisorType) \
    X(Job, TXMLJobType)             \
    X(Notes, TXMLNotesType)

// Every leaf class of the list becomes another name for TXMLTextLeaf. The names therefore differ
// for the reader but not for the compiler, and functions cannot be overloaded on them.
#define DUT_DECLARE_LEAF(Name, Class) using Class = TXMLTextLeaf;
// Has to come before TXMLDUTGeneralType, whose generated getters return these types.
DUT_GENERAL_LEAVES(DUT_DECLARE_LEAF)
#undef DUT_DECLARE_LEAF

class TXMLDUTGeneralType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // The getters do not consult this table. "AuxTitleList" and "AuxTextList" are outside the leaf
    // list and have rows of their own in it.
    static const std::vector<TXMLRegistration>& Registrations();
    QString Version() const { return AttrText(QStringLiteral("Version")); }
    void SetVersion(const QString& v) const { SetAttrText(QStringLiteral("Version"), v); }
// One token serves as both method name and element name: SerialNo gives SerialNo(), which binds
// the child "SerialNo". Renaming an entry of the list thus also changes which element is read and
// written.
#define DUT_DECLARE_GETTER(Name, Class) \
    Class Name() const { return Child<Class>(QStringLiteral(#Name)); }
    DUT_GENERAL_LEAVES(DUT_DECLARE_GETTER)
#undef DUT_DECLARE_GETTER
    TXMLAuxTitleListType AuxTitleList() const { return Child<TXMLAuxTitleListType>(QStringLiteral("AuxTitleList")); }
    // Titles and texts share one class and differ only in the element they are bound to.
    TXMLAuxTextListType AuxTextList() const { return Child<TXMLAuxTextListType>(QStringLiteral("AuxTextList")); }
};

// ---- "XML6351" ----------------------------------------------------------------

namespace XML6351 {

using TXMLDCVoltageType = TXMLValueTextLeaf;
using TXMLHVOnTimeType = TXMLValueTextLeaf;
using TXMLDCResistivityType2 = TXMLValueTextLeaf;
using TXMLElectricalStressType = TXMLValueTextLeaf;

// Both leaves carry a "Value" and a separate "Text"; setting one does not update the other.
class TXMLSetupType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    TXMLDCVoltageType DCVoltage() const { return Child<TXMLDCVoltageType>(QStringLiteral("DCVoltage")); }
    TXMLHVOnTimeType HVOnTime() const { return Child<TXMLHVOnTimeType>(QStringLiteral("HVOnTime")); }
};

// Results of the resistivity test: two value-and-text leaves beside the grid. The leaf class ends
// in 2 because TXMLDCResistivityType names the container declared below.
class TXMLMeasDataType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // The result leaf "DCResistivity" (the container of that name is one level up).
    TXMLDCResistivityType2 DCResistivity() const { return Child<TXMLDCResistivityType2>(QStringLiteral("DCResistivity")); }
    TXMLElectricalStressType ElectricalStress() const
    {
        return Child<TXMLElectricalStressType>(QStringLiteral("ElectricalStress"));
    }
    TXMLGridType Grid() const { return Child<TXMLGridType>(QStringLiteral("Grid")); }
};

// The element name occurs twice on one path: DCResistivity, MeasData, DCResistivity. This class is
// the outer one, and the inner one is the result leaf.
class TXMLDCResistivityType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    TXMLSetupType Setup() const { return Child<TXMLSetupType>(QStringLiteral("Setup")); }
    TXMLMeasDataType MeasData() const { return Child<TXMLMeasDataType>(QStringLiteral("MeasData")); }
};

// The list gives names only; the class name is formed from each, so TakenDate leads to
// TXMLTakenDateType.
#define DUT_INSULATION_LEAVES(X) X(TakenDate) X(Material) X(Location) X(TakenBy) X(Quantity) X(Container) X(AnalysisNr)
// The aliases land in namespace XML6351. TXMLLocationType here hides the global alias of that
// name, which is the same leaf class.
#define INS_DECLARE_LEAF(Name) using TXML##Name##Type = TXMLTextLeaf;
DUT_INSULATION_LEAVES(INS_DECLARE_LEAF)
#undef INS_DECLARE_LEAF

class TXMLDUTInsulationType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
// Uses the aliases generated above, so each entry needs no further declaration; its element is
// read and written as text, "Quantity" included.
#define INS_DECLARE_GETTER(Name) \
    TXML##Name##Type Name() const { return Child<TXML##Name##Type>(QStringLiteral(#Name)); }
    DUT_INSULATION_LEAVES(INS_DECLARE_GETTER)
#undef INS_DECLARE_GETTER
};

using TXMLNotesType = ::TXMLNotesType;

// Root of the section. "Version", "Name" and "FileName" are attributes of this element itself,
// while set-up, results, sample data and report are child elements.
class TXML6351Type : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();
    // Reading an absent attribute gives an empty text and leaves the attribute in the document,
    // empty; the same holds for the two below.
    QString Version() const { return AttrText(QStringLiteral("Version")); }
    QString Name() const { return AttrText(QStringLiteral("Name")); }
    QString FileName() const { return AttrText(QStringLiteral("FileName")); }
    // The container "DCResistivity" of set-up and measured data.
    TXMLDCResistivityType DCResistivity() const { return Child<TXMLDCResistivityType>(QStringLiteral("DCResistivity")); }
    TXMLDUTInsulationType DUTInsulation() const { return Child<TXMLDUTInsulationType>(QStringLiteral("DUTInsulation")); }
    // The report text that test sequences build up.
    TXMLNotesType TestReports() const { return Child<TXMLNotesType>(QStringLiteral("TestReports")); }
    TXMLGridType CellParams() const { return Child<TXMLGridType>(QStringLiteral("CellParams")); }
    void SetVersion(const QString& v) const { SetAttrText(QStringLiteral("Version"), v); }
    void SetName(const QString& v) const { SetAttrText(QStringLiteral("Name"), v); }
    void SetFileName(const QString& v) const { SetAttrText(QStringLiteral("FileName"), v); }
};

}  // namespace XML6351

// ---- "TTR" --------------------------------------------------------------------

namespace XMLTTR {

// The standards of "Standard": "IEC / VDE", "ANSI / IEEE", "AUSTRALIAN", else "--".
QString StandardText(int Value);

// Integer leaves raise the conversion error for an empty value, but the two
// winding selections read it as 0 (H) and 1 (X).
using TXMLActTestVoltageType = TXMLTextLeaf;
using TXMLActMeasWindingHType = TXMLIntDefLeaf<0>;
using TXMLActMeasWindingXType = TXMLIntDefLeaf<1>;
using TXMLActMeasHVTapIdxType = TXMLIntLeaf;
using TXMLActMeasLVTapIdxType = TXMLIntLeaf;
using TXMLActMeasTVTapIdxType = TXMLIntLeaf;
using TXMLActWindMeasPhaseAType = TXMLTextLeaf;
using TXMLActWindMeasPhaseBType = TXMLTextLeaf;
using TXMLActWindMeasPhaseCType = TXMLTextLeaf;
using TXMLTimeFormatType = TXMLTextLeaf;
using TXMLDateFormatType = TXMLTextLeaf;
using TXMLAmbientTempType = TXMLTextLeaf;
using TXMLRelHumidityType = TXMLTextLeaf;
using TXMLPressureType = TXMLTextLeaf;
using TXMLGraphSelectionType = TXMLIntLeaf;
using TXMLXSelectionType = TXMLIntLeaf;
using TXMLYSelectionType = TXMLIntLeaf;
using TXMLMaxRelRatioErrorGreenType = TXMLTextLeaf;
using TXMLMaxRelRatioErrorYellowType = TXMLTextLeaf;
using TXMLMaxRelPhaseErrorGreenType = TXMLTextLeaf;
using TXMLMaxRelPhaseErrorYellowType = TXMLTextLeaf;
using TXMLJPEGNameType = TXMLTextLeaf;
using TXMLJPEGCountType = TXMLIntLeaf;

// A standard stored as a number with its text beside it. The number decides: SetValue writes both,
// and reading the text derives it from the number again.
class TXMLStandardType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // An empty or absent "Value" raises the conversion error, and so does ValueStr(), which calls
    // this first. There is no default standard.
    int Value() const { return AttrInt(QStringLiteral("Value")); }
    // The text of the standard "Value" stands for (the stored "ValueStr" is not read).
    QString ValueStr() const { return StandardText(Value()); }
    // Any number is stored as given; one outside the table gets the text "--".
    void SetValue(int v) const;
    // Changes the stored text alone. ValueStr() does not show it, and the next SetValue overwrites
    // it.
    void SetValueStr(const QString& v) const { SetAttrText(QStringLiteral("ValueStr"), v); }
};

// The three ambient readings are text leaves, so no number format is checked on reading or
// writing.
class TXMLConditionType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    TXMLAmbientTempType AmbientTemp() const { return Child<TXMLAmbientTempType>(QStringLiteral("AmbientTemp")); }
    TXMLRelHumidityType RelHumidity() const { return Child<TXMLRelHumidityType>(QStringLiteral("RelHumidity")); }
    TXMLPressureType Pressure() const { return Child<TXMLPressureType>(QStringLiteral("Pressure")); }
};

// An entry Name needs a type TXMLNameType in this namespace. Standard and Condition are classes of
// their own and must be declared before the list is expanded in TXMLSetupType; the others are leaf
// aliases.
#define TTR_SETUP_CHILDREN(X)                                                                       \
    X(ActTestVoltage) X(ActMeasWindingH) X(ActMeasWindingX) X(ActMeasHVTapIdx) X(ActMeasLVTapIdx) \
    X(ActMeasTVTapIdx) X(ActWindMeasPhaseA) X(ActWindMeasPhaseB) X(ActWindMeasPhaseC) X(TimeFormat) \
    X(DateFormat) X(Standard) X(Condition)

// Set-up of the turns-ratio test. Its leaves differ on empty input: the two winding selections
// fall back to 0 and 1, while the tap indexes throw, so a new set-up needs those written before
// they are read.
class TXMLSetupType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();
// Stays defined past this class because TXMLAnalysisType uses it too; it is undefined only after
// that.
#define TTR_DECLARE_GETTER(Name) \
    TXML##Name##Type Name() const { return Child<TXML##Name##Type>(QStringLiteral(#Name)); }
    TTR_SETUP_CHILDREN(TTR_DECLARE_GETTER)
    // A new set-up gets no initial values.
    void InitValues() const {}
};

class TXMLMeasurementType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    TXMLGridType Grid() const { return Child<TXMLGridType>(QStringLiteral("Grid")); }
};

// One entry of the repeated "JPEGFiles" element, with its data in two attributes of the element
// itself rather than in leaves.
class TXMLJPEGFilesType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Value() const { return AttrText(QStringLiteral("Value")); }
    QString Title() const { return AttrText(QStringLiteral("Title")); }
    void SetValue(const QString& v) const { SetAttrText(QStringLiteral("Value"), v); }
    void SetTitle(const QString& v) const { SetAttrText(QStringLiteral("Title"), v); }
};
using TXMLJPEGFilesTypeList = TXMLNodeCollection<TXMLJPEGFilesType>;

// The three selections and JPEGCount are strict integers, while the error limits and JPEGName are
// plain text. JPEGCount is a stored number of its own: adding to or deleting from JPEGFiles() does
// not change it.
#define TTR_ANALYSIS_LEAVES(X)                                                                  \
    X(GraphSelection) X(XSelection) X(YSelection) X(MaxRelRatioErrorGreen) X(MaxRelRatioErrorYellow) \
    X(MaxRelPhaseErrorGreen) X(MaxRelPhaseErrorYellow) X(JPEGName) X(JPEGCount)

// Combines single leaves, a grid and a repeated list, so its children are reached in two ways: by
// name through Child, and by index through the collection.
class TXMLAnalysisType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    TTR_ANALYSIS_LEAVES(TTR_DECLARE_GETTER)
    TXMLGridType Grid() const { return Child<TXMLGridType>(QStringLiteral("Grid")); }
    // Asking for the list appends nothing, unlike the getters above; without entries Count() is 0.
    TXMLJPEGFilesTypeList JPEGFiles() const { return TXMLJPEGFilesTypeList(*this, QStringLiteral("JPEGFiles")); }
};
#undef TTR_DECLARE_GETTER

// Root of the section, with "Version" as its own attribute and three child elements.
class TXMLTTRType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();
    TXMLMeasurementType Measurement() const { return Child<TXMLMeasurementType>(QStringLiteral("Measurement")); }
    QString Version() const { return AttrText(QStringLiteral("Version")); }
    TXMLSetupType Setup() const { return Child<TXMLSetupType>(QStringLiteral("Setup")); }
    void SetVersion(const QString& v) const { SetAttrText(QStringLiteral("Version"), v); }
    TXMLAnalysisType Analysis() const { return Child<TXMLAnalysisType>(QStringLiteral("Analysis")); }
    // Writes nothing, so the integer leaves of a new section throw until they have been set.
    void InitValues() const {}
};

}  // namespace XMLTTR

// ---- "DUTTrafoData" -------------------------------------------------------------

// The winding configurations: "D", "Y", "YN", "Z", "ZN", "1P", "CT", "?", else "??".
QString ConfigurationText(int Value);

using TXMLTrafoConfigurationType = TXMLTextLeaf;
using TXMLNominalPowerType = TXMLTextLeaf;
using TXMLNominalCurrentType = TXMLTextLeaf;
using TXMLNominalVoltageType = TXMLTextLeaf;
using TXMLVectorGroupType = TXMLIntLeaf;
using TXMLTapChangerAvailableType = TXMLIntLeaf;
using TXMLNrOfTapsType = TXMLIntLeaf;
using TXMLNominalTapType = TXMLIntLeaf;
using TXMLFirstTapType = TXMLIntLeaf;

// Follows the same rule as the standard of the "TTR" section: the number is what counts, and the
// text is derived from it on reading.
class TXMLConfigurationType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // Throws on an empty or absent "Value"; TXMLWindingType::InitValues stores 0 so that a new
    // winding can be read.
    int Value() const { return AttrInt(QStringLiteral("Value")); }
    void SetValue(int v) const;
    // The text of the code "Value" holds (the stored "ValueStr" is not read).
    QString ValueStr() const { return ConfigurationText(Value()); }
    // Replaces only the stored text. InitValues of a winding uses it to empty the text that
    // SetValue has just written.
    void SetValueStr(const QString& v) const { SetAttrText(QStringLiteral("ValueStr"), v); }
};

// Tap data of one winding. The three tap numbers are strict integers, so reading them before
// InitValues or a setter has run raises the conversion error.
class TXMLTapChangerDataType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Name() const { return AttrText(QStringLiteral("Name")); }
    TXMLNrOfTapsType NrOfTaps() const { return Child<TXMLNrOfTapsType>(QStringLiteral("NrOfTaps")); }
    TXMLNominalTapType NominalTap() const { return Child<TXMLNominalTapType>(QStringLiteral("NominalTap")); }
    TXMLFirstTapType FirstTap() const { return Child<TXMLFirstTapType>(QStringLiteral("FirstTap")); }
    TXMLGridType Grid() const { return Child<TXMLGridType>(QStringLiteral("Grid")); }
    void SetName(const QString& v) const { SetAttrText(QStringLiteral("Name"), v); }
    // Sets the number of taps, the nominal tap and the first tap to 1, overwriting values already
    // there.
    void InitValues() const;
};

// One "Winding" element. Nominal power, current and voltage are texts that include their unit, as
// in "0 VA", while the configuration, vector group and tap changer flag are integers.
class TXMLWindingType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    static const std::vector<TXMLRegistration>& Registrations();
    QString Name() const { return AttrText(QStringLiteral("Name")); }
    // Throws when the attribute is empty or absent; InitValues sets it to 0.
    int Avail() const { return AttrInt(QStringLiteral("Avail")); }
    TXMLNominalPowerType NominalPower() const { return Child<TXMLNominalPowerType>(QStringLiteral("NominalPower")); }
    TXMLNominalCurrentType NominalCurrent() const { return Child<TXMLNominalCurrentType>(QStringLiteral("NominalCurrent")); }
    TXMLNominalVoltageType NominalVoltage() const { return Child<TXMLNominalVoltageType>(QStringLiteral("NominalVoltage")); }
    TXMLConfigurationType Configuration() const { return Child<TXMLConfigurationType>(QStringLiteral("Configuration")); }
    TXMLVectorGroupType VectorGroup() const { return Child<TXMLVectorGroupType>(QStringLiteral("VectorGroup")); }
    // The flag is independent of TapChangerData(): that element can be present with the flag at 0,
    // as it is after InitValues.
    TXMLTapChangerAvailableType TapChangerAvailable() const
    {
        return Child<TXMLTapChangerAvailableType>(QStringLiteral("TapChangerAvailable"));
    }
    TXMLTapChangerDataType TapChangerData() const { return Child<TXMLTapChangerDataType>(QStringLiteral("TapChangerData")); }
    void SetName(const QString& v) const { SetAttrText(QStringLiteral("Name"), v); }
    void SetAvail(int v) const { SetAttrInt(QStringLiteral("Avail"), v); }
    // Overwrites the listed values even on a winding that is in use; "Name" and "Grid" keep their
    // content.
    void InitValues() const;
};

// A collection of "Winding" items ("TrafoConfiguration" is no item).
class TXMLDUTTrafoDataType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Version() const { return AttrText(QStringLiteral("Version")); }
    void SetVersion(const QString& v) const { SetAttrText(QStringLiteral("Version"), v); }
    // Reading it may append the element among the windings. Winding indexes do not shift, since
    // the collection skips other tags.
    TXMLTrafoConfigurationType TrafoConfiguration() const
    {
        return Child<TXMLTrafoConfigurationType>(QStringLiteral("TrafoConfiguration"));
    }
    int Count() const { return Windings().Count(); }
    // An index out of range gives a null handle and creates no winding; check the index against
    // Count() first.
    TXMLWindingType Winding(int Index) const { return Windings().Items(Index); }
    // Removes the windings only; "TrafoConfiguration" and the attributes stay.
    void Clear() const { Windings().Clear(); }
    // Later windings move down by one, so a loop that deletes several should run from the last
    // index to the first. An index out of range does nothing.
    void Delete(int Index) const { Windings().Delete(Index); }
    // A null node or one with another tag is ignored, so passing the "TrafoConfiguration" element
    // removes nothing.
    void Remove(const TXMLNode& n) const { Windings().Remove(n); }
    // A new winding with its initial values, appended or inserted at a winding index.
    TXMLWindingType Add() const;
    TXMLWindingType Insert(int Index) const;

private:
    // Built anew for each call from this handle and the tag. It holds no list of items, so a count
    // or index reflects the children present at that moment, including changes made through other
    // handles.
    TXMLNodeCollection<TXMLWindingType> Windings() const
    {
        return TXMLNodeCollection<TXMLWindingType>(*this, QStringLiteral("Winding"));
    }
};
