/*
 * Holds the code tables, initial values and registration lists behind the section bindings.
 * SetValue of a coded element stores the number together with its text, which comes from
 * StandardText or ConfigurationText. A new winding goes from Add or Insert through its own
 * InitValues to that of the tap changer data, so its integer values can be read at once without a
 * conversion error.
 */
#include "document/XMLSections.h"

#include <array>

const std::vector<TXMLRegistration>& TXMLDUTGeneralType::Registrations()
{
    // Built on the first call and kept until the program ends. The leaf rows come from the same
    // list as the getters, and # keeps names as written: SerialNo gives {"SerialNo",
    // "TXMLSerialNoType"}, although that type is an alias of TXMLTextLeaf.
    static const std::vector<TXMLRegistration> r = {
#define DUT_REGISTER(Name, Class) {#Name, #Class},
        DUT_GENERAL_LEAVES(DUT_REGISTER)
#undef DUT_REGISTER
        {"AuxTitleList", "TXMLAuxTitleListType"},
        {"AuxTextList", "TXMLAuxTextListType"}};
    return r;
}

namespace XML6351 {

const std::vector<TXMLRegistration>& TXML6351Type::Registrations()
{
    static const std::vector<TXMLRegistration> r = {{"DCResistivity", "TXMLDCResistivityType"},
                                                    {"DUTInsulation", "TXMLDUTInsulationType"},
                                                    {"TestReports", "TXMLNotesType"},
                                                    {"CellParams", "TXMLGridType"}};
    return r;
}

}  // namespace XML6351

namespace XMLTTR {

QString StandardText(int Value)
{
    static const std::array<const char*, 3> texts = {"IEC / VDE", "ANSI / IEEE", "AUSTRALIAN"};
    // 1 gives "ANSI / IEEE"; 3 and -1 both give "--".
    return Value >= 0 && size_t(Value) < texts.size() ? QString::fromLatin1(texts[size_t(Value)])
                                                      : QStringLiteral("--");
}

void TXMLStandardType::SetValue(int v) const
{
    SetAttrInt(QStringLiteral("Value"), v);
    SetAttrText(QStringLiteral("ValueStr"), StandardText(v));
}

const std::vector<TXMLRegistration>& TXMLSetupType::Registrations()
{
    // Adjacent literals join, so Standard gives the class name "TXMLStandardType".
    static const std::vector<TXMLRegistration> r = {
#define TTR_REGISTER(Name) {#Name, "TXML" #Name "Type"},
        TTR_SETUP_CHILDREN(TTR_REGISTER)
#undef TTR_REGISTER
    };
    return r;
}

const std::vector<TXMLRegistration>& TXMLTTRType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {
        {"Setup", "TXMLSetupType"}, {"Measurement", "TXMLMeasurementType"}, {"Analysis", "TXMLAnalysisType"}};
    return r;
}

}  // namespace XMLTTR

QString ConfigurationText(int Value)
{
    static const std::array<const char*, 8> texts = {"D", "Y", "YN", "Z", "ZN", "1P", "CT", "?"};
    return Value >= 0 && size_t(Value) < texts.size() ? QString::fromLatin1(texts[size_t(Value)])
                                                      : QStringLiteral("??");
}

void TXMLConfigurationType::SetValue(int v) const
{
    SetAttrInt(QStringLiteral("Value"), v);
    SetAttrText(QStringLiteral("ValueStr"), ConfigurationText(v));
}

void TXMLTapChangerDataType::InitValues() const
{
    // Each getter appends its leaf when absent, so these calls also create the elements; "Name"
    // and "Grid" are left alone.
    NrOfTaps().SetValue(1);
    NominalTap().SetValue(1);
    FirstTap().SetValue(1);
}

const std::vector<TXMLRegistration>& TXMLWindingType::Registrations()
{
    static const std::vector<TXMLRegistration> r = {{"NominalPower", "TXMLNominalPowerType"},
                                                    {"NominalCurrent", "TXMLNominalCurrentType"},
                                                    {"NominalVoltage", "TXMLNominalVoltageType"},
                                                    {"Configuration", "TXMLConfigurationType"},
                                                    {"VectorGroup", "TXMLVectorGroupType"},
                                                    {"TapChangerAvailable", "TXMLTapChangerAvailableType"},
                                                    {"TapChangerData", "TXMLTapChangerDataType"},
                                                    {"Grid", "TXMLGridType"}};
    return r;
}

void TXMLWindingType::InitValues() const
{
    // "Avail" is an attribute of the winding itself. The values below are child elements, and on a
    // new winding they are appended in the order of these calls.
    SetAvail(0);
    NominalPower().SetValue(QStringLiteral("0 VA"));
    NominalCurrent().SetValue(QStringLiteral(" 0 A"));
    NominalVoltage().SetValue(QStringLiteral(" 0 V"));
    Configuration().SetValue(0);
    // Has to follow SetValue, which has just stored "D" for code 0. Only the stored text is
    // emptied: ValueStr() works from the number and still gives "D".
    Configuration().SetValueStr(QString());
    VectorGroup().SetValue(0);
    TapChangerAvailable().SetValue(0);
    TapChangerData().InitValues();
}

TXMLWindingType TXMLDUTTrafoDataType::Add() const
{
    const TXMLWindingType w = Windings().Add();
    w.InitValues();
    return w;
}

TXMLWindingType TXMLDUTTrafoDataType::Insert(int Index) const
{
    // Index counts windings only: with the children TrafoConfiguration, Winding, Winding,
    // Insert(1) puts the new one at child position 2. A negative or too large index appends.
    const TXMLWindingType w = Windings().Insert(Index);
    w.InitValues();
    return w;
}
