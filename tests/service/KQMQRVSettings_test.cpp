// The factory calibration form in a temporary configuration folder with
// scripted answers: the history file, the factory store, the question of
// OK, a blank operator, and the service page's button that opens the form.
#include "service/KQMQRVSettings.h"

#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/KQConsts.h"
#include "core/KQMessages.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/WallClock.h"
#include "service/KQ1394InfoFrames.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

namespace {

// Runs the calibration form on a simulated unit and checks the history bytes, bus messages and
// modal results that come out. The fixture freezes the wall clock, builds the engine, records bus
// messages and answers dialogs from a script. A test then shows the form, or the service page that
// opens it, and clicks its panel buttons. Windows are declared after the fixture, so they are
// destroyed before the engine they refer to.
struct TMQRVFixture {
    TKQGlobalFolders Folders;
    TScopedNow Wall{QDateTime(QDate(2024, 6, 12), QTime(14, 5, 9))};
    std::unique_ptr<TKQGlobal> G;
    TBusRecorder Rec;
    QStringList Questions;
    int Answer = mrYes;

    TMQRVFixture()
    {
        // The program file is there and writable: the factory copy may be stored.
        QFile program(Folders.Temp.File(QStringLiteral("kq6350")));
        // Opening for writing creates an empty file. EXPECT is used because the ASSERT macros
        // return from the function, which does not compile in a constructor.
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        env.PostSimStartupFinished = false;
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        G->KQModelRegStr = QStringLiteral("6360");
        {
            std::lock_guard<std::recursive_mutex> g(G->SettingsFile.Lock());
            G->Settings.SerialNr = QStringLiteral("B777");
            // One day before the frozen clock, so the time stamp and the calibration date of a
            // history line cannot be mistaken for each other.
            G->Settings.LastCalibrationDate = QStringLiteral("11.06.24");
        }
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
        Folders.Dialogs.Responder = [this](const TDialogRequest& r) {
            Questions << r.Text;
            // The text is recorded before the answer. A box with just OK gets mrOk whatever Answer
            // holds; other boxes get Answer, so a test scripts its reply by setting that one
            // field.
            return TDialogAnswer{r.Buttons == mbOK ? int(mrOk) : Answer, QString()};
        };
    }
    // The order matters: the responder goes first because it captures this fixture, then the
    // recorder leaves the list while the engine still owns it, and the engine ends before the
    // folders do.
    ~TMQRVFixture()
    {
        Folders.Dialogs.Responder = nullptr;
        G->WinMsgList.load()->UnRegisterHWND(Rec.Handle);
        G.reset();
    }
    QString HisFile() const { return QFileInfo(KQWinCFGFileName).absolutePath() + QStringLiteral("/6360.his"); }
    // Reads without text translation, so CR LF and LF stay distinguishable. A file that cannot be
    // opened gives an empty array, which fails a comparison with expected lines.
    QByteArray HisBytes() const
    {
        QFile f(HisFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Click(TPanelButton* B) { QTest::mouseClick(B, Qt::LeftButton); }
};

// The fixture's frozen time as the history writes it; it must be changed together with Wall.
const QString MQRVStamp = QStringLiteral("12.06.24 14:05:09");

}  // namespace

TEST(KQMQRVSettingsForm, FactoryStoreThenOKGivesTwoLinesAndNoQuestion)
{
    TMQRVFixture f;
    TKQMQRVSettingsForm form(*f.G);
    form.FormShow();
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.HistoryFile, f.HisFile());
    EXPECT_FALSE(QFileInfo::exists(f.HisFile()));
    EXPECT_EQ(form.edLastCalDate->text(), QStringLiteral("11.06.24"));
    EXPECT_EQ(form.dtLastCalDate->date(), QDate(2024, 6, 11));
    EXPECT_TRUE(form.mmHistory->toPlainText().isEmpty());
    // The operator picks another date; the history keeps the text shown.
    form.dtLastCalDate->setDate(QDate(2024, 7, 1));
    QTest::keyClicks(form.edOperator, QStringLiteral("Hans Muster"));

    TMQRVFixture::Click(form.bnFactorySettings);
    EXPECT_TRUE(form.IsSaved);
    EXPECT_TRUE(QFileInfo::exists(KQWinORIFileName)) << "the present settings became the factory copy";
    TMQRVFixture::Click(form.pnOK);
    EXPECT_TRUE(f.Questions.isEmpty()) << f.Questions.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(form.ModalResult(), mrOk);
    // The picker now stands at 1 July, yet both lines carry 11.06.24, the text shown in the edit.
    // Two tabs leave an empty column before the remark.
    const QString first = MQRVStamp + QStringLiteral("\tHans Muster\tB777\t11.06.24\t\tFactory Setup Stored");
    const QString second = MQRVStamp + QStringLiteral("\tHans Muster\tB777\t11.06.24");
    EXPECT_EQ(f.HisBytes(), (first + QStringLiteral("\r\n") + second + QStringLiteral("\r\n")).toLatin1());
    {
        std::lock_guard<std::recursive_mutex> g(f.G->SettingsFile.Lock());
        // The picked date, unlike the history, does reach the settings: 1 July 2024 becomes
        // 01.07.24.
        EXPECT_EQ(f.G->Settings.LastCalibrationDate, QStringLiteral("01.07.24"));
    }
    // One message in total for the two clicks, the factory store and OK.
    EXPECT_EQ(f.Rec.Count(wm_LoadSettings), 1) << "sent to every window";
    QApplication::processEvents();
    EXPECT_GE(f.Rec.Count(wm_SettingsChanged), 1);
}

TEST(KQMQRVSettingsForm, OKAloneAsksOnceAndKeepsAnLFHistory)
{
    // Each answer gets its own fixture, so the files and recorded questions of the first round
    // cannot affect the second.
    for (int answer : {int(mrNo), int(mrYes)}) {
        TMQRVFixture f;
        f.Answer = answer;
        // With no factory copy beforehand, its existence after OK depends on the answer alone.
        QFile::remove(KQWinORIFileName);
        // An older history written with LF line ends.
        {
            QFile old(f.HisFile());
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("01.01.20 08:00:00\tAnna\tB777\t01.01.20\n");
        }
        TKQMQRVSettingsForm form(*f.G);
        form.FormShow();
        form.show();
        QApplication::processEvents();
        EXPECT_EQ(form.mmHistory->toPlainText(), QStringLiteral("01.01.20 08:00:00\tAnna\tB777\t01.01.20"));
        form.edOperator->setText(QStringLiteral("Otto"));
        TMQRVFixture::Click(form.pnOK);
        EXPECT_EQ(f.Questions, QStringList{KQConsts::SMsgStoreAsFactory()}) << answer;
        EXPECT_EQ(QFileInfo::exists(KQWinORIFileName), answer == mrYes) << answer;
        // The old line now ends in CR LF too, and the new one follows without a blank line
        // between. Answering yes adds no factory remark here, so both answers give the same bytes.
        EXPECT_EQ(f.HisBytes(), QByteArray("01.01.20 08:00:00\tAnna\tB777\t01.01.20\r\n") +
                                    (MQRVStamp + QStringLiteral("\tOtto\tB777\t11.06.24\r\n")).toLatin1())
            << answer;
        EXPECT_FALSE(QFileInfo::exists(f.HisFile() + QStringLiteral(".~tmp")));
    }
}

TEST(KQMQRVSettingsForm, BlankOperatorIsRefused)
{
    TMQRVFixture f;
    TKQMQRVSettingsForm form(*f.G);
    form.FormShow();
    form.show();
    QApplication::processEvents();
    // focusWidget reports a widget of the active window, so the focus check below needs the form
    // to be active.
    QApplication::setActiveWindow(&form);
    form.edOperator->setText(QStringLiteral("  \t "));
    // The focus starts away from the operator edit; otherwise its return there after the refusal
    // would prove nothing.
    form.dtLastCalDate->setFocus();
    for (TPanelButton* b : {form.bnFactorySettings, form.pnOK}) {
        f.Questions.clear();
        TMQRVFixture::Click(b);
        EXPECT_EQ(f.Questions, QStringList{KQConsts::SErrEnterOperator()}) << b->objectName().toStdString();
        EXPECT_EQ(form.PageControl1->ActivePage(), form.tsCalibration);
        EXPECT_EQ(QApplication::focusWidget(), form.edOperator);
        // mrNone means the refusal has not ended the form, so the second button can be tried on
        // the same one.
        EXPECT_EQ(form.ModalResult(), mrNone);
        EXPECT_FALSE(form.IsSaved);
        EXPECT_FALSE(QFileInfo::exists(f.HisFile()));
        form.dtLastCalDate->setFocus();
    }
    EXPECT_EQ(f.Rec.Count(wm_LoadSettings), 0);
    // Cancel closes with nothing written.
    TMQRVFixture::Click(form.pnCancel);
    EXPECT_EQ(form.ModalResult(), mrCancel);
    EXPECT_FALSE(QFileInfo::exists(f.HisFile()));
}

TEST(KQMQRVSettingsForm, ServicePageButtonOpensTheForm)
{
    TMQRVFixture f;
    {
        // Two earlier entries for the picture.
        QFile old(f.HisFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("01.01.20 08:00:00\tAnna\tB777\t01.01.20\t\tFactory Setup Stored\r\n"
                  "02.01.20 09:30:00\tAnna\tB777\t01.01.20\r\n");
    }
    TKQ1394InfoFrame page(*f.G);
    page.resize(736, 440);
    page.show();
    QApplication::processEvents();
    f.G->InService = false;
    // SendMessage runs the page's handler before it returns, so the button's visibility can be
    // checked at once.
    SendMessage(page.Handle(), wm_SettingsChanged, 0, 0);
    EXPECT_FALSE(page.pnMQRVSettings->isVisibleTo(&page)) << "service mode only";
    f.G->InService = true;
    SendMessage(page.Handle(), wm_SettingsChanged, 0, 0);
    EXPECT_TRUE(page.pnMQRVSettings->isVisibleTo(&page));
    QApplication::processEvents();
    int opened = 0;
    {
        // The hook stands in for the person while the form is modal; it has to end the form
        // itself, which the click on Cancel does.
        TScopedModalHook hook([&](TForm* Form) {
            auto* form = dynamic_cast<TKQMQRVSettingsForm*>(Form);
            // ASSERT leaves just the lambda. A wrong form type would then keep opened at 0, and
            // the count after the click fails as well.
            ASSERT_NE(form, nullptr);
            ++opened;
            EXPECT_EQ(form->Caption(), QStringLiteral("MQRV Settings"));
            EXPECT_EQ(form->HistoryFile, f.HisFile());
            // Two entries give exactly two lines, so the final CR LF must not show up as an empty
            // third one.
            EXPECT_EQ(form->mmHistory->toPlainText().split(QLatin1Char('\n')).size(), 2);
            form->edOperator->setText(QStringLiteral("Hans Muster"));
            form->show();
            QApplication::processEvents();
            form->grab().toImage().save(TestOutputPath(QStringLiteral("factory_settings_form.png")));
            TMQRVFixture::Click(form->pnCancel);
        });
        TMQRVFixture::Click(page.pnMQRVSettings);
    }
    EXPECT_EQ(opened, 1);
    f.G->InService = false;
}
