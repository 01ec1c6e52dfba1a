#pragma once
// TFStringGrid: the table control of every window that lists values. It is
// its own table (TFStringGridModel: the visible grid, the full table and the
// row map) painted by the string grid widget; the document and the views
// that need no widget take it as a TFStringGridModel.
#include "controls/FStringGridModel.h"
#include "controls/gui/StringGrid.h"

class TFStringGrid : public TStringGrid, public TFStringGridModel {
    Q_OBJECT
public:
    explicit TFStringGrid(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TFStringGrid() override;
    QString ClassName() const override { return QStringLiteral("TFStringGrid"); }
    void SetName(const QString& name) override;
};
