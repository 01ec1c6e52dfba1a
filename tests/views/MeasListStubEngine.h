#pragma once
// The measuring engine as the measurement list sees it, for tests and
// benchmarks: the catalogue the test builds in List (then CatalogueBuilt),
// value texts by quantity (Values; none: an empty text), the connection
// "UST A", the measuring pause as the list last set it (StopLog keeps every
// setting), no bus. Derive from it to answer more.
#include "views/KQMeasListSeams.h"

#include <map>
#include <memory>
#include <vector>

class TStubMeasListEngine : public IKQMeasListEngine {
public:
    // A catalogue entry of three decimals (PrintLabel: its label on the panel printer).
    void Add(const QString& Title, TMeasValues Quantity, const QString& Unit, const QString& PrintLabel = QString())
    {
        List.Add(Title, std::make_unique<TMeasItem>(Quantity, Unit, nullptr, 3, false, PrintLabel));
    }
    // Takes the blank-free titles of List (after List is built).
    void CatalogueBuilt()
    {
        SpaceLessTitles.clear();
        for (int i = 0; i < List.Count(); ++i)
            SpaceLessTitles.append(SpaceLess(List.Title(i)));
    }

    const TMeasValList* Catalogue() const override { return &List; }
    const QStringList* CatalogueSpaceLess() const override { return &SpaceLessTitles; }
    QString GetMeasValue(TMeasValues Quantity) override
    {
        const auto it = Values.find(Quantity);
        return it != Values.end() ? it->second : QString();
    }
    QString ActiveConnectionName() const override { return QStringLiteral("UST A"); }
    bool IsMeasuringStopped() const override { return Stopped; }
    void SetIsMeasuringStopped(bool Value) override
    {
        Stopped = Value;
        StopLog.push_back(Value);
    }
    TWinMsgList* Bus() const override { return nullptr; }

    TMeasValList List;
    QStringList SpaceLessTitles;
    std::map<TMeasValues, QString> Values;
    bool Stopped = false;
    std::vector<bool> StopLog;
};
