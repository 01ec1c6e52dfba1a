#include "controls/gui/MQRVTnt.h"

TFStringGrid::TFStringGrid(TComponent* AOwner, QWidget* Parent)
    : TStringGrid(TExternalModel{}, Parent), TFStringGridModel(AOwner)
{
    SetModel(this);
}

TFStringGrid::~TFStringGrid()
{
    // The table part goes before the widget part: the widget lets go of it first.
    DetachModel();
}

void TFStringGrid::SetName(const QString& name)
{
    TFStringGridModel::SetName(name);
    setObjectName(name);
}
