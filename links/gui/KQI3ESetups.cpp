/*
 * Builds a dialog around one link frame and takes over its buttons. The constructor hides the
 * choices for the other link kinds and replaces the frame's own OK handling, so that a click has
 * the frame copy its controls into the link, then stores the settings, and sets the modal result
 * last. The host fills SettingsFile before OK is clicked.
 */
#include "links/gui/KQI3ESetups.h"

#include "core/gui/LangComponent.h"
#include "links/gui/I3ESetupFrames.h"

#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TKQI3ESetupDlg::TKQI3ESetupDlg(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("KQI3ESetupDlg"));
    SetCaption(QStringLiteral("Setup Remote Interface"));
    QFont f(QStringLiteral("Arial"));
    setFont(f);
    LangComponent1 = new TLangComponent(this, this);
    LangComponent1->SetName(QStringLiteral("LangComponent1"));
    LangComponent1->SetUseCommonLanguageFile(false);
    LangComponent1->hide();
    auto* l = new QVBoxLayout(this);
    I3ESetupFrame1 = new TI3ESetupFrame(this, this);
    I3ESetupFrame1->SetName(QStringLiteral("I3ESetupFrame1"));
    l->addWidget(I3ESetupFrame1);
    I3ESetupFrame1->rbRS232->hide();
    I3ESetupFrame1->rb488->hide();
    I3ESetupFrame1->rbPrologix->hide();
    I3ESetupFrame1->Panel4->hide();
    // The dialog's OK runs the frame's OK itself, then stores.
    disconnect(I3ESetupFrame1->OKBtn, nullptr, I3ESetupFrame1, nullptr);
    connect(I3ESetupFrame1->OKBtn, &QPushButton::clicked, this, [this] {
        I3ESetupFrame1OKBtnClick();
        SetModalResult(mrOk);
    });
    connect(I3ESetupFrame1->CancelBtn, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

void TKQI3ESetupDlg::I3ESetupFrame1OKBtnClick()
{
    I3ESetupFrame1->OKBtnClick();
    // With no path set, the link still takes the new values but no settings file is written.
    if (!SettingsFile.isEmpty())
        I3ESetupFrame1->StoreSettings(SettingsFile);
}
