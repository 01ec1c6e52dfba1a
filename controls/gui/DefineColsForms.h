#pragma once
// TDefineColForm: the column chooser of the string grids. It lists every
// column by its header text, ticked when the column is visible; OK makes the
// ticked columns visible (width 20, then fitted) and hides the others (-1).
// "Use As Default" is read by the grid afterwards (it then stores the
// widths). One dialog serves the whole program (DefineColForm()). Its texts
// are translated through the common language file.
#include "platform/gui/Forms.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class TFStringGrid;
class TLangComponent;

class TDefineColForm : public TForm {
    Q_OBJECT
public:
    explicit TDefineColForm(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TDefineColForm"); }

    TFStringGrid* StringGrid() const { return FStringGrid; }
    // Remembers the grid, lists its columns, unticks "Use As Default".
    void SetStringGrid(TFStringGrid* Grid);

    QListWidget* clTitles;
    QCheckBox* cbSelectAll;
    QCheckBox* cbDeselectAll;
    QCheckBox* cbDefault;
    QPushButton* bnOk;
    QPushButton* bnCancel;
    // The dialog's translation component (the common language file); linked
    // to the shared translation manager when there is one.
    TLangComponent* LM;

    bool Checked(int Index) const;
    void SetChecked(int Index, bool Value);

private:
    void SetAll(bool Value);
    void OkClick();
    TFStringGrid* FStringGrid = nullptr;
};

// The one column chooser (made on first use).
TDefineColForm* DefineColForm();
