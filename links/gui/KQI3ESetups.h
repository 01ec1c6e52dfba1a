#pragma once
// "Setup Remote Interface": the modal dialog of the remote-control link. It
// hosts one link set-up frame with only the LAN kind selectable; OK applies
// the shown kind and stores the settings file.
#include "platform/gui/Forms.h"

class TI3ESetupFrame;
class TLangComponent;

class TKQI3ESetupDlg : public TForm {
    Q_OBJECT
public:
    explicit TKQI3ESetupDlg(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TKQI3ESetupDlg"); }

    TI3ESetupFrame* I3ESetupFrame1;
    TLangComponent* LangComponent1;
    // The settings file OK stores into.
    QString SettingsFile;

    void I3ESetupFrame1OKBtnClick();
};
