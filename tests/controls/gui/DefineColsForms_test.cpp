// The column chooser, answered through the modal hook with clicks.
#include "controls/gui/DefineColsForms.h"
#include "controls/gui/MQRVTnt.h"
#include "platform/IniFile.h"
#include "core/LangManager.h"
#include "core/gui/LangComponent.h"
#include "core/gui/MQRVBases.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Opens the column chooser on a small TFStringGrid and checks how ticks turn into column widths.
// Fill makes four titled columns and gives the third a width of 0, so that one column starts out
// unticked. DefineColumns runs the form modally, a TScopedModalHook sets ticks and clicks OK or
// Cancel, and the test then reads the grid, where -1 means a hidden column. Further tests cover
// the select boxes, the widths kept in an ini file and the translated captions.
void Fill(TFStringGrid& g)
{
    g.SetGridSize(1, 4);
    const QStringList header = {"No.", "Time", "C [pF]", "tan δ"};
    for (int c = 0; c < 4; ++c)
        g.SetCells(c, 0, header[c]);
    g.SetColWidths(2, 0);
}

}  // namespace

TEST(DefineColForm, TicksVisibleColumnsAndAppliesOnOk)
{
    TFStringGrid g;
    Fill(g);
    bool listed = false;
    {
        TScopedModalHook hook([&](TForm* f) {
            auto* form = static_cast<TDefineColForm*>(f);
            // Noted in the hook and checked after it, so the test also fails if the hook never
            // ran.
            listed = form->clTitles->count() == 4 && form->Checked(0) && !form->Checked(2);
            EXPECT_FALSE(form->cbDefault->isVisibleTo(form));  // no ini file
            form->SetChecked(1, false);
            form->grab().save(TestOutputPath(QStringLiteral("define_columns.png")));
            QTest::mouseClick(form->bnOk, Qt::LeftButton);
        });
        EXPECT_TRUE(g.DefineColumns());
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(g.ModalResult, mrOk);
    EXPECT_EQ(g.ColWidths(1), -1);
    EXPECT_EQ(g.ColWidths(2), -1);  // a width-0 column left unticked is hidden
    EXPECT_GT(g.ColWidths(0), 0);

    const int before = g.ColWidths(3);
    {
        TScopedModalHook hook([](TForm* f) {
            auto* form = static_cast<TDefineColForm*>(f);
            // The column hidden before is ticked and then cancelled: ticks reach the grid only
            // with OK, so its width stays -1.
            form->SetChecked(1, true);
            QTest::mouseClick(form->bnCancel, Qt::LeftButton);
        });
        EXPECT_FALSE(g.DefineColumns());
    }
    EXPECT_EQ(g.ModalResult, mrCancel);
    EXPECT_EQ(g.ColWidths(1), -1);
    EXPECT_EQ(g.ColWidths(3), before);
}

TEST(DefineColForm, SelectAndDeselectBoxes)
{
    TFStringGrid g;
    Fill(g);
    TDefineColForm* form = DefineColForm();
    form->SetStringGrid(&g);
    form->show();
    QTest::mouseClick(form->cbSelectAll, Qt::LeftButton);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(form->Checked(i));
    QTest::mouseClick(form->cbDeselectAll, Qt::LeftButton);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(form->Checked(i));
    // Both boxes work like buttons: they act on the titles and do not stay ticked.
    EXPECT_FALSE(form->cbSelectAll->isChecked());
    EXPECT_FALSE(form->cbDeselectAll->isChecked());
    form->hide();
    // The form is reached through DefineColForm() and outlives this test, while g is a local, so
    // it must not keep the pointer.
    form->SetStringGrid(nullptr);
    // OK without a grid closes with OK and changes nothing.
    TScopedModalHook hook([](TForm* f) { QTest::mouseClick(static_cast<TDefineColForm*>(f)->bnOk, Qt::LeftButton); });
    EXPECT_EQ(form->ShowModal(), mrOk);
}

TEST(DefineColForm, UseAsDefaultStoresTheWidths)
{
    TTempFolder tmp;
    TFStringGrid g;
    Fill(g);
    g.SetName("grResults");
    // With a file name the default box appears, unlike in the first test, and the grid's name
    // becomes the section in that file.
    g.IniFileName = tmp.File("grid.cfg");
    TScopedModalHook hook([](TForm* f) {
        auto* form = static_cast<TDefineColForm*>(f);
        EXPECT_TRUE(form->cbDefault->isVisibleTo(form));
        form->SetChecked(3, false);
        form->cbDefault->setChecked(true);
        QTest::mouseClick(form->bnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(g.DefineColumns());
    const QString stored = TIniFile(g.IniFileName).ReadProfileString("grResults", "ColWidths");
    const QStringList fields = stored.split(';');
    ASSERT_EQ(fields.size(), 4);
    // The third column had width 0 and was left unticked, the fourth was unticked in the hook;
    // both are stored as -1.
    EXPECT_EQ(fields[2], "-1");
    EXPECT_EQ(fields[3], "-1");
    EXPECT_EQ(fields[0].toInt(), g.ColWidths(0));
}

TEST(DefineColForm, TranslatedThroughTheCommonLanguageFile)
{
    TTempFolder dir;
    const QString title = QStringLiteral("Column Chooser Test");
    // The section carries the application title, and the file names a second one with the shared
    // form texts.
    WriteFileBytes(dir.File("Deutsch.lan"), "[" + title.toUtf8() + "]\r\nLanguage=\"Deutsch\"\r\nCommonLanguageFile=\"Common.ori\"\r\n");
    WriteFileBytes(dir.File("Common.ori"), "[Common]\r\nLanguage=\"Deutsch\"\r\n\r\n[DefineColForm]\r\n"
                                      "DefineColForm.Caption=\"Spalten\"\r\ncbSelectAll.Caption=\"Alle\"\r\n"
                                      "cbDefault.Caption=\"Als Vorgabe\"\r\n");
    InstallLangFormTexts();
    TLangManager lm;
    lm.SetApplicationTitle(title);
    lm.SetLanguageFolder(dir.Path());
    CreateMQRVBase()->SetLM(&lm);
    {
        // The inner block destroys the form while the language manager is still installed.
        TDefineColForm form;
        QCoreApplication::processEvents();  // the translation component's first message
        // The language changes while the form exists, so its captions must follow without building
        // it again.
        lm.SetLanguage(QStringLiteral("Deutsch"));
        EXPECT_EQ(form.windowTitle(), "Spalten");
        EXPECT_EQ(form.cbSelectAll->text(), "Alle");
        EXPECT_EQ(form.cbDefault->text(), "Als Vorgabe");
        EXPECT_EQ(form.cbDeselectAll->text(), "Deselect All");  // no entry: kept
    }
    // MQRVBase is global and lm is a local, so the pointer has to be taken back before lm goes.
    MQRVBase->SetLM(nullptr);
}
