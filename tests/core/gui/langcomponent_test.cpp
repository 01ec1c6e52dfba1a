// Forms translated by the manager through their TLangComponent: captions,
// hints, list entries, frames; and build mode recording a form.
#include "core/gui/LangComponent.h"

#include "core/LangManager.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

const QString kTitle = QStringLiteral("6350 Dozovozada Vudozeza");

// A control that is a component, as the program's controls are.
template <class W>
class TC : public W, public TComponent {
public:
    TC(TComponent* owner, QWidget* parent, const QString& name, const QString& cls)
        : W(parent), TComponent(owner), FClass(cls)
    {
        SetName(name);
    }
    QString ClassName() const override { return FClass; }

private:
    QString FClass;
};

// The test form: a label, a button, a combo box, a list, an edit, a label
// that is never recorded (Tag 98) and a frame with two labels.
struct TTestForm : TC<QWidget> {
    QLabel* LblInfo;
    QPushButton* BtnStart;
    QComboBox* CbxMode;
    QListWidget* LstUnits;
    QLineEdit* EdtName;
    QLabel* LblSkip;
    TC<QWidget>* Frame;
    QLabel* LblValue;
    QLabel* LblUnit;
    TLangComponent* Lang;

    TTestForm() : TC<QWidget>(nullptr, nullptr, QStringLiteral("FrmTest"), QStringLiteral("TFrmTest"))
    {
        setWindowTitle(QStringLiteral("Test Form"));
        setToolTip(QStringLiteral("The form"));
        auto* lay = new QVBoxLayout(this);
        auto* lbl = new TC<QLabel>(this, this, QStringLiteral("LblInfo"), QStringLiteral("TLabel"));
        lbl->setText(QStringLiteral("Info"));
        lbl->setToolTip(QStringLiteral("Info hint"));
        LblInfo = lbl;
        auto* btn = new TC<QPushButton>(this, this, QStringLiteral("BtnStart"), QStringLiteral("TButton"));
        btn->setText(QStringLiteral("Start\r\nNow"));
        btn->setToolTip(QStringLiteral("Starts"));
        BtnStart = btn;
        auto* cbx = new TC<QComboBox>(this, this, QStringLiteral("CbxMode"), QStringLiteral("TComboBox"));
        cbx->addItem(QStringLiteral("One"), 11);
        cbx->addItem(QStringLiteral("Two"), 22);
        cbx->addItem(QStringLiteral("Three"), 33);
        cbx->setCurrentIndex(1);
        CbxMode = cbx;
        auto* lst = new TC<QListWidget>(this, this, QStringLiteral("LstUnits"), QStringLiteral("TListBox"));
        lst->addItems({QStringLiteral("V"), QStringLiteral("A"), QStringLiteral("Hz"), QStringLiteral("F")});
        lst->setCurrentRow(0);
        LstUnits = lst;
        auto* edt = new TC<QLineEdit>(this, this, QStringLiteral("EdtName"), QStringLiteral("TEdit"));
        edt->setToolTip(QStringLiteral("Name"));
        EdtName = edt;
        auto* skip = new TC<QLabel>(this, this, QStringLiteral("LblSkip"), QStringLiteral("TLabel"));
        skip->setText(QStringLiteral("Skip"));
        skip->Tag = 98;
        LblSkip = skip;
        Frame = new TC<QWidget>(this, this, QStringLiteral("FraValues"), QStringLiteral("TFraValues"));
        Frame->setProperty("IsFrame", true);
        auto* flay = new QVBoxLayout(Frame);
        auto* v = new TC<QLabel>(Frame, Frame, QStringLiteral("LblValue"), QStringLiteral("TLabel"));
        v->setText(QStringLiteral("Value"));
        LblValue = v;
        auto* u = new TC<QLabel>(Frame, Frame, QStringLiteral("LblUnit"), QStringLiteral("TLabel"));
        u->setText(QStringLiteral("Unit"));
        LblUnit = u;
        flay->addWidget(v);
        flay->addWidget(u);
        for (QWidget* w : {static_cast<QWidget*>(lbl), static_cast<QWidget*>(btn), static_cast<QWidget*>(cbx),
                           static_cast<QWidget*>(lst), static_cast<QWidget*>(edt), static_cast<QWidget*>(skip),
                           static_cast<QWidget*>(Frame)})
            lay->addWidget(w);
        Lang = new TLangComponent(this, this);
        Lang->SetName(QStringLiteral("LangComponent1"));
    }
};

QString OutputFolder()
{
    // Beside the test programs in the build folder.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test-output");
    QDir().mkpath(dir);
    return dir;
}

const char* kGerman =
    "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Deutsch\"\r\nCommonLanguageFile=\"Common.ori\"\r\n\r\n"
    "[FrmTest]\r\nFrmTest.Caption=\"Testformular\"\r\nLblInfo.Caption=\"Auskunft\"\r\nLblInfo.Hint=\r\n"
    "BtnStart.Caption=\"Start/r/njetzt\"\r\nCbxMode.List[0]=\"Eins\"\r\nCbxMode.List[1]=\"Zwei\"\r\n"
    "CbxMode.List[2]=\"Drei\"\r\nLstUnits.List[0]=\"Volt\"\r\nLstUnits.List[1]=\"Ampere\"\r\n"
    "EdtName.Hint=\"Name des Pr\u00FCflings\"\r\nLblSkip.Caption=\"\u00DCbersprungen\"\r\n"
    "FraValues.LblValue.Caption=\"Wert hier\"\r\n\r\n"
    "[TFraValues]\r\nLblValue.Caption=\"Wert\"\r\nLblUnit.Caption=\"Einheit\"\r\n\r\n";

}  // namespace

struct LangFormTest : ::testing::Test {
    TTempFolder Dir;
    TScriptedDialogs Dialogs;
    TScopedDialogs Scoped{Dialogs};
    TLangManager LM;
    LangFormTest()
    {
        InstallLangFormTexts();
        LM.SetApplicationTitle(kTitle);
    }
    QString Path(const QString& n) const { return Dir.Path() + QLatin1Char('/') + n; }
};

// Fixture files in each encoding translate the form: line breaks, hints (an
// empty entry clears, a missing one keeps), list entries in place with the
// selection restored, frame-class sections and the per-form override.
TEST_F(LangFormTest, ALanguageSwitchTranslatesTheForm)
{
    const TIniEncoding encodings[] = {TIniEncoding::Win1252, TIniEncoding::Utf8, TIniEncoding::Utf16LE,
                                      TIniEncoding::Utf16BE};
    for (const TIniEncoding e : encodings) {
        SCOPED_TRACE(int(e));
        TTempFolder dir;
        WriteFileBytes(dir.File("Deutsch.lan"), TIniFile::EncodeText(QString::fromUtf8(kGerman), e));
        WriteFileBytes(dir.File("Common.ori"), "[Common]\r\nLanguage=\"Deutsch\"\r\n");
        TLangManager lm;
        lm.SetApplicationTitle(kTitle);
        lm.SetLanguageFolder(dir.Path());
        TTestForm form;
        int changed = 0;
        form.Lang->OnLanguageChanged = [&](TLangComponent* s) {
            EXPECT_EQ(s, form.Lang);
            ++changed;
        };
        form.Lang->SetLanManager(&lm);
        QCoreApplication::processEvents();  // the posted 4044: no language yet, nothing changes
        EXPECT_EQ(form.windowTitle(), "Test Form");
        EXPECT_EQ(changed, 1);

        lm.SetLanguage(QStringLiteral("Deutsch"));
        EXPECT_EQ(changed, 2);
        EXPECT_EQ(form.windowTitle(), "Testformular");
        EXPECT_EQ(form.toolTip(), "The form");  // no entry: kept
        EXPECT_EQ(form.LblInfo->text(), "Auskunft");
        EXPECT_EQ(form.LblInfo->toolTip(), "");  // an empty entry clears
        EXPECT_EQ(form.BtnStart->text(), "Start\r\njetzt");
        EXPECT_EQ(form.BtnStart->toolTip(), "Starts");
        ASSERT_EQ(form.CbxMode->count(), 3);
        EXPECT_EQ(form.CbxMode->itemText(0), "Eins");
        EXPECT_EQ(form.CbxMode->itemData(2).toInt(), 33);  // in place
        EXPECT_EQ(form.CbxMode->currentIndex(), 1);
        ASSERT_EQ(form.LstUnits->count(), 2);  // cut to the entries read
        EXPECT_EQ(form.LstUnits->item(1)->text(), "Ampere");
        EXPECT_EQ(form.LstUnits->currentRow(), 0);
        EXPECT_EQ(form.EdtName->toolTip(), QString::fromUtf8("Name des Pr\u00FCflings"));
        EXPECT_EQ(form.LblSkip->text(), QString::fromUtf8("\u00DCbersprungen"));
        EXPECT_EQ(form.LblValue->text(), "Wert hier");  // the form's override
        EXPECT_EQ(form.LblUnit->text(), "Einheit");     // the frame's entry
        if (e == TIniEncoding::Win1252) {
            form.resize(320, 360);
            form.show();
            QCoreApplication::processEvents();
            EXPECT_TRUE(form.grab().save(OutputFolder() + QStringLiteral("/lang_translated_form.png")));
        }
    }
}

TEST_F(LangFormTest, ACommonFrameTakesItsTextsFromTheCommonFile)
{
    WriteFileBytes(Path("Deutsch.lan"),
                   "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Deutsch\"\r\n[TFraValues]\r\nLblUnit.Caption=\"App\"\r\n");
    WriteFileBytes(Path("Common.ori"), "[Common]\r\nLanguage=\"Deutsch\"\r\n[TFraValues]\r\nLblUnit.Caption=\"Gemeinsam\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    TTestForm form;
    form.Frame->Tag = 99;
    form.Lang->SetLanManager(&LM);
    LM.SetLanguage(QStringLiteral("Deutsch"));
    EXPECT_EQ(form.LblUnit->text(), "Gemeinsam");
    EXPECT_EQ(form.LblValue->text(), "Value");
}

// Build mode records the form by the class table, the frame rule and the
// Tag rules.
TEST_F(LangFormTest, BuildModeRecordsTheForm)
{
    WriteFileBytes(Path("Common.ori"), "[Common]\r\nLanguage=\"x\"\r\n[TFraValues]\r\nLblValue.Caption=\"Other\"\r\n");
    LM.SetLanguageFolder(Dir.Path());  // no language file: the folder is not taken
    Dialogs.Push(mrOk, Path("kq6350.ori"));
    Dialogs.Push(mrNo);  // keep the common file
    TTestForm form;
    form.Lang->SetLanManager(&LM);
    LM.SetBuildLanguage(true);  // records every registered form at once
    const TIniFile app(Path("kq6350.ori"));
    EXPECT_EQ(app.ReadString("FrmTest", "FrmTest.Caption"), "\"Test Form\"");
    EXPECT_EQ(app.ReadString("FrmTest", "FrmTest.Hint"), "\"The form\"");
    EXPECT_EQ(app.ReadString("FrmTest", "BtnStart.Caption"), "\"Start/r/nNow\"");
    EXPECT_EQ(app.ReadString("FrmTest", "CbxMode.List[2]"), "\"Three\"");
    EXPECT_EQ(app.ReadString("FrmTest", "LstUnits.List[3]"), "\"F\"");
    EXPECT_EQ(app.ReadString("FrmTest", "EdtName.Hint"), "\"Name\"");
    EXPECT_FALSE(app.ValueExists("FrmTest", "EdtName.Caption"));
    EXPECT_FALSE(app.ValueExists("FrmTest", "LblSkip.Caption"));  // Tag 98
    EXPECT_FALSE(app.ValueExists("FrmTest", "LblInfo.Hint") && app.ReadString("FrmTest", "LblInfo.Hint").isEmpty());
    // The frame: a text the common file holds differently is this form's override;
    // one it lacks goes to the frame class's section of the application file.
    EXPECT_EQ(app.ReadString("FrmTest", "FraValues.LblValue.Caption"), "\"Value\"");
    EXPECT_EQ(app.ReadString("TFraValues", "LblUnit.Caption"), "\"Unit\"");
    EXPECT_FALSE(app.ValueExists("FrmTest", "FraValues.LblUnit.Caption"));
    const TIniFile common(Path("Common.ori"));
    EXPECT_FALSE(common.ValueExists("TFraValues", "LblUnit.Caption"));
}

// Texts and list entries with line breaks of any kind are recorded so that
// the recorded file translates a fresh form back to them.
TEST_F(LangFormTest, RecordedLineBreaksTranslateBack)
{
    WriteFileBytes(Path("Common.ori"), "[Common]\r\nLanguage=\"x\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    Dialogs.Push(mrOk, Path("kq6350.ori"));
    Dialogs.Push(mrNo);  // keep the common file
    TTestForm form;
    form.BtnStart->setText(QStringLiteral("Start\nNow"));
    form.CbxMode->setItemText(1, QStringLiteral("Two\nlines\r\nor three"));
    form.EdtName->setToolTip(QStringLiteral("Name\rof it"));
    form.Lang->SetLanManager(&LM);
    LM.SetBuildLanguage(true);
    ASSERT_TRUE(QFile::copy(Path("kq6350.ori"), Path("Original.lan")));

    TLangManager reader;
    reader.SetApplicationTitle(kTitle);
    reader.SetLanguageFolder(Dir.Path());
    TTestForm fresh;
    fresh.Lang->SetLanManager(&reader);
    reader.SetLanguage(QStringLiteral("ORIGINAL"));
    EXPECT_EQ(fresh.BtnStart->text(), QStringLiteral("Start\nNow"));
    EXPECT_EQ(fresh.CbxMode->itemText(1), QStringLiteral("Two\nlines\r\nor three"));
    EXPECT_EQ(fresh.CbxMode->itemText(2), QStringLiteral("Three"));
    EXPECT_EQ(fresh.EdtName->toolTip(), QStringLiteral("Name\rof it"));
}

// The touch controls take part through their properties alone: a multi-state
// button whose state lies beyond the translated captions shows the last one
// and keeps its state; a numeric edit without a visible unit keeps its unit.
TEST_F(LangFormTest, ControlsOfOurOwnTakePartThroughTheirProperties)
{
    WriteFileBytes(Path("Deutsch.lan"), "[6350 Dozovozada Vudozeza]\r\nLanguage=\"Deutsch\"\r\n[FrmTest]\r\n"
                                        "BtnMode.List[0]=\"Aus\"\r\nBtnMode.List[1]=\"Ein\"\r\n"
                                        "NumU.Unit=\"Volt\"\r\nNumU.Label=\"Spannung\"\r\n");
    WriteFileBytes(Path("Common.ori"), "[Common]\r\nLanguage=\"Deutsch\"\r\n");
    LM.SetLanguageFolder(Dir.Path());
    TTestForm form;
    auto* state = new TC<QWidget>(&form, &form, QStringLiteral("BtnMode"), QStringLiteral("TStateButton"));
    state->setProperty("CaptionItems", QStringList{"Off", "On", "Auto"});
    state->setProperty("State", 2);
    state->setProperty("Caption", QStringLiteral("Auto"));
    auto* num = new TC<QWidget>(&form, &form, QStringLiteral("NumU"), QStringLiteral("TNumEdit"));
    num->setProperty("UnitStr", QStringLiteral("V"));
    num->setProperty("LabelStr", QStringLiteral("Voltage"));
    num->setProperty("WithUnit", false);
    num->setProperty("Value", 230.0);
    form.Lang->SetLanManager(&LM);
    LM.SetLanguage(QStringLiteral("Deutsch"));
    EXPECT_EQ(state->property("CaptionItems").toStringList(), (QStringList{"Aus", "Ein"}));
    EXPECT_EQ(state->property("State").toInt(), 2);
    EXPECT_EQ(state->property("Caption").toString(), "Ein");
    EXPECT_EQ(num->property("UnitStr").toString(), "V");
    EXPECT_EQ(num->property("LabelStr").toString(), "Spannung");
    EXPECT_EQ(num->property("Value").toDouble(), 230.0);
}
