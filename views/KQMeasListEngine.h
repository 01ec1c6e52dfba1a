/*
 * Adapts the program-wide TKQGlobal object to the narrow IKQMeasListEngine interface, so that the
 * measurement list can ask for catalogue, values, printer and test conditions without depending on
 * that class.
 */
#pragma once
// The measurement list's view of the program's global instrument state.
#include "views/KQMeasListSeams.h"

class TKQGlobal;

class TKQGlobalMeasListEngine : public IKQMeasListEngine {
public:
    explicit TKQGlobalMeasListEngine(TKQGlobal& Global) : G(Global) {}
    const TMeasValList* Catalogue() const override;
    const QStringList* CatalogueSpaceLess() const override;
    int GetMeasValueIdx(const QString& Title) const override;
    QString GetMeasValue(TMeasValues Quantity) override;
    QString ActiveConnectionName() const override;
    bool IsMeasuringStopped() const override;
    void SetIsMeasuringStopped(bool Value) override;
    bool TouchScreenInput() const override;
    bool IsTavin() const override;
    bool Simulation() const override;
    TWinMsgList* Bus() const override;
    bool UseMicroCatalogue() override;
    TKQEngineConditions Conditions() const override;
    int ModelNumber() const override;
    QString UnitSerialNr() const override;
    TGPTPrinter* LinePrinter() const override;
    QString LogoFile() const override;
    int LinePrinterMode() const override;

private:
    // Held by reference and not owned: the TKQGlobal given to the constructor must outlive this
    // adapter, which a list may own through SetEngine.
    TKQGlobal& G;
};
