// The touch file dialogs in a temporary folder tree, driven by clicks and
// keys; messages and questions answered by the scripted dialog service.
#include "controls/gui/XMLDialogs.h"
#include "controls/FileListing.h"
#include "core/WinTools.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "document/MQXML.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

// How the history keeps a file: relative to the program's folder where the
// two share more than the root (the test folder's place decides).
QString Entry(const QString& FileName) { return RelativeToFolder(FileName, GetExeFolder()); }

// Writes a file and sets its modification time back by AgeDays. The date sorting test depends on
// these ages.
void WriteFile(const QString& Name, const QByteArray& Data, int AgeDays = 0)
{
    QFile f(Name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Data);
    // The data has to be on its way before the time is set; a later write from the buffer would
    // set the time to now again.
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addDays(-AgeDays), QFileDevice::FileModificationTime);
}

// root: a.XML (a document naming its style sheet), b.xml, c.cfg, sheet.xsl, sub/
struct TTree {
    // Holds the temporary folder for as long as the tree lives.
    TTempFolder Tmp;
    QString Root;
    TTree()
    {
        // The dialogs' paths are compared as plain strings, so the root is brought into the
        // cleaned form first.
        Root = QDir::cleanPath(Tmp.Path());
        QDir(Root).mkdir(QStringLiteral("sub"));
        // The capital extension checks that the filter ".xml" ignores letter case.
        WriteFile(File("a.XML"),
                  "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"sheet.xsl\"?>\n"
                  "<MQRVDoc Name=\"a\"><DUTGeneral><Value>Transformer T1</Value></DUTGeneral></MQRVDoc>\n", 1);
        WriteFile(File("b.xml"), "<MQRVDoc Name=\"b\"/>\n", 3);
        WriteFile(File("c.cfg"), "[x]\n", 2);
        // The heading "Test report" stands in the style sheet and not in a.XML. Finding it in the
        // preview shows that the document was transformed.
        WriteFile(File("sheet.xsl"),
                  "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                  "<xsl:template match=\"/\"><html><body><h2>Test report</h2><table border=\"1\"><tr><td>Object</td>"
                  "<td><xsl:value-of select=\"MQRVDoc/DUTGeneral/Value\"/></td></tr></table></body></html>"
                  "</xsl:template></xsl:stylesheet>");
    }
    QString File(const char* n) const { return Root + QLatin1Char('/') + QString::fromUtf8(n); }
};

// The names in column 0 from top to bottom, so a comparison checks the order as well as the
// contents.
QStringList Names(const TFolderList* l)
{
    QStringList r;
    for (int i = 0; i < l->topLevelItemCount(); ++i)
        r << l->topLevelItem(i)->text(0);
    return r;
}

// Finds the item by its exact name and clicks the middle of its row. An unknown name is recorded
// as a failure and the test goes on without a click.
void ClickItem(TFolderList* l, const QString& Name, bool Double = false)
{
    for (int i = 0; i < l->topLevelItemCount(); ++i)
        if (l->topLevelItem(i)->text(0) == Name) {
            const QPoint p = l->visualItemRect(l->topLevelItem(i)).center();
            QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, p);
            // A real double click begins with a single one, so the second event follows the first
            // at the same point.
            if (Double)
                QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, p);
            return;
        }
    ADD_FAILURE() << "no item " << Name.toStdString();
}

// Enters a name as the operator does, ending with Return, so the box's own check of the name runs
// before any button is clicked.
void TypeName(TXMLOpenDialog* d, const QString& Text)
{
    d->cbFileName->lineEdit()->clear();
    QTest::keyClicks(d->cbFileName->lineEdit(), Text);
    QTest::keyClick(d->cbFileName->lineEdit(), Qt::Key_Return);
}

template <class T>
struct TDialogFixture {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // dialog goes while the scripted dialogs and the folder still exist.
    TTree Tree;
    TScriptedDialogs Dialogs;
    TScopedDialogs Scope{Dialogs};
    T Dialog;
    TDialogFixture()
    {
        // Puts the history file into the temporary folder. The empty history that follows gives
        // every test the same start.
        Dialog.CFGFileName = Tree.File("cbFileName.cfg");
        Dialog.SetHistory({});
        Dialog.SetPath(Tree.Root);
        Dialog.SetFilter(QStringLiteral(".xml"));
    }
    // The texts of all messages and questions so far, in the order in which they were asked.
    QStringList Texts() const
    {
        QStringList r;
        for (const TDialogRequest& q : Dialogs.Requests())
            r << q.Text;
        return r;
    }
};

}  // namespace

TEST(XMLOpenDialog, ListingPathAndFilter)
{
    TDialogFixture<TXMLOpenDialog> f;
    TXMLOpenDialog& d = f.Dialog;
    d.show();
    EXPECT_EQ(d.Caption(), QStringLiteral("Load File"));
    EXPECT_EQ(d.Path(), f.Tree.Root);
    EXPECT_EQ(Names(d.lbFiles), QStringList({"a.XML", "b.xml"}));  // c.cfg hidden, folders not yet listed
    d.SetPath(QStringLiteral("sub"));                                  // relative: ignored
    EXPECT_EQ(d.Path(), f.Tree.Root);

    d.HomeFolder = f.Tree.Root;
    QTest::mouseClick(d.bnHomeFolder, Qt::LeftButton);  // the navigation lists folders
    EXPECT_EQ(Names(d.lbFiles), QStringList({"sub", "a.XML", "b.xml"}));
    // Nothing in the dialog is touched after this write. The new name can get into the list
    // through the watcher alone, at some later moment, hence the waiting.
    WriteFile(f.Tree.File("e.xml"), "<x/>");
    EXPECT_TRUE(WaitUntil([&] { return Names(d.lbFiles).contains(QStringLiteral("e.xml")); }));  // the watcher

    // The folder box: the folder, its ancestors and the special folders.
    EXPECT_EQ(d.scPath->itemData(d.scPath->currentIndex()).toString(), f.Tree.Root);
    EXPECT_GE(d.scPath->findData(QDir::rootPath()), 0);
    d.hide();
    // The same call on a dialog that is showing gives a message, as OpenKeepsTheHistory checks. In
    // both cases the folder stays as it was.
    d.SetPath(f.Tree.File("missing"));  // not showing: no message
    EXPECT_EQ(f.Dialogs.Count(), 0);
    EXPECT_EQ(d.Path(), f.Tree.Root);
}

TEST(XMLOpenDialog, OpenKeepsTheHistory)
{
    TDialogFixture<TXMLOpenDialog> f;
    TXMLOpenDialog& d = f.Dialog;
    // Ten more files, enough to push everything older out of the history.
    for (int i = 0; i < 10; ++i)
        WriteFile(f.Tree.File(QStringLiteral("h%1.xml").arg(i).toUtf8().constData()), "<x/>");
    d.SetHistory({QStringLiteral("old.xml")});
    d.SetFilter(QStringLiteral(".xml"));
    // The hook stands in for the operator while ShowModal runs. It is local to this function, so
    // it is still installed during the call and gone afterwards.
    auto open = [&](const QString& name) {
        TScopedModalHook hook([&](TForm*) {
            d.show();
            ClickItem(d.lbFiles, name);
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);
        });
        return d.ShowModal();
    };
    EXPECT_EQ(open(QStringLiteral("a.XML")), mrOk);
    EXPECT_EQ(d.FileName(), f.Tree.File("a.XML"));
    // The newest file comes first. The entry that was there before moves down, though no such file
    // exists.
    EXPECT_EQ(d.History(), QStringList({Entry(f.Tree.File("a.XML")), QStringLiteral("old.xml")}));
    EXPECT_EQ(open(QStringLiteral("b.xml")), mrOk);
    EXPECT_EQ(open(QStringLiteral("a.XML")), mrOk);  // known: the order stays
    EXPECT_EQ(d.History(), QStringList({Entry(f.Tree.File("b.xml")), Entry(f.Tree.File("a.XML")), QStringLiteral("old.xml")}));
    // Three entries and ten new ones would make 13. The history keeps ten, so just h9 to h0 are
    // left, with h9 in front.
    for (int i = 0; i < 10; ++i)
        open(QStringLiteral("h%1.xml").arg(i));
    const QStringList h = d.History();
    EXPECT_EQ(h.size(), 10);
    EXPECT_EQ(h.front(), Entry(f.Tree.File("h9.xml")));
    QStringList saved;
    // The history is also written to the file, in the same order.
    ASSERT_TRUE(LoadHistoryFile(d.CFGFileName, saved));
    EXPECT_EQ(saved, h);

    // A double click opens as well; a file that went away is reported and the dialog stays.
    {
        TScopedModalHook hook([&](TForm*) {
            d.show();
            ClickItem(d.lbFiles, QStringLiteral("b.xml"), true);
        });
        EXPECT_EQ(d.ShowModal(), mrOk);
    }
    {
        TScopedModalHook hook([&](TForm*) {
            d.show();
            ClickItem(d.lbFiles, QStringLiteral("b.xml"));
            // The file goes away between the choice and the click on Open, so the dialog has to
            // look at the disk again when it opens.
            QFile::remove(f.Tree.File("b.xml"));
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);
            EXPECT_EQ(d.ModalResult(), mrNone);
            d.SetPath(f.Tree.File("gone"));  // showing: the not-ready text
            // The refused file has left the dialog open; Cancel ends it.
            QTest::mouseClick(d.bnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(d.ShowModal(), mrCancel);
    }
    // These are all the messages of the whole test: the successful openings asked nothing.
    EXPECT_EQ(f.Texts(), QStringList({QStringLiteral("File :%1\r\ndoes not exists\r\nPlease select a valid file.")
                                          .arg(f.Tree.File("b.xml")),
                                      QStringLiteral("Drive : \"%1\" not ready").arg(f.Tree.File("gone"))}));
}

TEST(XMLOpenDialog, PreviewAndPicture)
{
    TDialogFixture<TXMLOpenDialog> f;
    TXMLOpenDialog& d = f.Dialog;
    d.resize(703, 454);
    d.show();
    // Selecting a file is enough for the preview; Open is not clicked.
    ClickItem(d.lbFiles, QStringLiteral("a.XML"));
    EXPECT_TRUE(d.WebBrowser1->isVisible());
    EXPECT_TRUE(d.WebBrowser1->toPlainText().contains(QStringLiteral("Transformer T1")));
    EXPECT_TRUE(d.WebBrowser1->toPlainText().contains(QStringLiteral("Test report")));  // through the style sheet
    // The name box shows the name without its extension.
    EXPECT_EQ(d.cbFileName->currentText(), QStringLiteral("a"));
    d.grab().save(TestOutputPath(QStringLiteral("xml_open_dialog.png")));

    // A document as the program saves it (UTF-16), beside the program's style sheet.
    TMQXML doc;
    doc.New();
    doc.DUTGeneral();
    doc.Save(f.Tree.File("Trafo.xml"), true, false);
    // QFile::copy does not replace an existing file, so any style sheet already there is removed
    // first. The result is not checked, as there may be none.
    QFile::remove(f.Tree.File("MQRVDoc.xsl"));
    ASSERT_TRUE(QFile::copy(SourcePath(QStringLiteral("resources/MQRVDoc.xsl")), f.Tree.File("MQRVDoc.xsl")));
    // Lists the new file now, without waiting for the watcher.
    d.lbFiles->Refresh();
    ClickItem(d.lbFiles, QStringLiteral("Trafo.xml"));
    EXPECT_TRUE(d.WebBrowser1->isVisible());
    EXPECT_FALSE(d.WebBrowser1->toPlainText().contains(QStringLiteral("<MQRVDoc")));  // rendered, not the source
    d.grab().save(TestOutputPath(QStringLiteral("xml_open_dialog_document.png")));

    QImage pic(40, 30, QImage::Format_RGB32);
    pic.fill(Qt::red);
    pic.save(f.Tree.File("pic.bmp"));
    // The new filter brings the picture into the list. Choosing it swaps the browser for the
    // picture view.
    d.SetFilter(QStringLiteral(".bmp"));
    ClickItem(d.lbFiles, QStringLiteral("pic.bmp"));
    EXPECT_FALSE(d.WebBrowser1->isVisible());
    EXPECT_TRUE(d.imViewBMP->isVisible());
    d.hide();
}

TEST(XMLOpenDialog, DateColumnSortsUpThenDown)
{
    TDialogFixture<TXMLOpenDialog> f;
    TXMLOpenDialog& d = f.Dialog;
    // With an age of 0 days this is the newest; b.xml has 3 days and a.XML one.
    WriteFile(f.Tree.File("n.xml"), "<x/>", 0);
    d.lbFiles->Refresh();
    d.show();
    QHeaderView* h = d.lbFiles->header();
    int clicks = 0;
    // Counts the clicks that reach the header. Two show that the second was not lost, so the
    // turned order is its doing.
    QObject::connect(h, &QHeaderView::sectionClicked, [&](int) { ++clicks; });
    // Section 3 is the date column. Its place is asked for before each click.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 5, h->height() / 2));
    EXPECT_EQ(Names(d.lbFiles), QStringList({"b.xml", "a.XML", "n.xml"}));  // oldest first
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 5, h->height() / 2));
    EXPECT_EQ(clicks, 2);

    EXPECT_EQ(Names(d.lbFiles), QStringList({"n.xml", "a.XML", "b.xml"}));
    d.hide();
}

TEST(XMLOpenDialog, NewFolderThroughTheQuery)
{
    TDialogFixture<TXMLOpenDialog> f;
    TXMLOpenDialog& d = f.Dialog;
    d.show();
    // TouchScreenInput is global, so its value is kept and put back at the end.
    const bool touch = TouchScreenInput;
    TouchScreenInput = false;
    // The answer is queued before the click, because the question is asked and answered while the
    // click is handled.
    f.Dialogs.Push(mrOk, QStringLiteral("Results"));
    QTest::mouseClick(d.bnNew, Qt::LeftButton);
    EXPECT_TRUE(QDir(f.Tree.File("Results")).exists());
    EXPECT_TRUE(Names(d.lbFiles).contains(QStringLiteral("Results")));
    ASSERT_EQ(f.Dialogs.Count(), 1);
    EXPECT_EQ(f.Dialogs.Requests()[0].Caption, QStringLiteral("Create Directory"));
    EXPECT_EQ(f.Dialogs.Requests()[0].Text, QStringLiteral("Directory Name"));
    f.Dialogs.Push(mrOk, QStringLiteral("Results"));  // exists already
    QTest::mouseClick(d.bnNew, Qt::LeftButton);
    // The second attempt asks for the name as before and then reports the failure, so the message
    // is the last request.
    EXPECT_EQ(f.Texts().back(), QStringLiteral("Not possible to Create Directory"));
    // With touch input the installed name entry is used.
    TouchScreenInput = true;
    QString hint;
    // The callback gets the proposed path as a hint and hands back a name; true stands for
    // confirmed.
    SetTouchNameInput([&](const QString& Hint, QString& Text) {
        hint = Hint;
        Text = QStringLiteral("Touch");
        return true;
    });
    QTest::mouseClick(d.bnNew, Qt::LeftButton);
    // The callback refers to the local variable hint and must not stay installed after the test.
    SetTouchNameInput(nullptr);
    TouchScreenInput = touch;
    // The hint is the full path of a proposed folder in the current one, not just its name.
    EXPECT_EQ(hint, f.Tree.Root + QStringLiteral("/New Folder"));
    EXPECT_TRUE(QDir(f.Tree.File("Touch")).exists());
    d.hide();
}

TEST(XMLSaveDialog, NamesQuestionsAndHistory)
{
    TDialogFixture<TXMLSaveDialog> f;
    TXMLSaveDialog& d = f.Dialog;
    EXPECT_EQ(d.Caption(), QStringLiteral("Save File"));
    EXPECT_EQ(d.bnOpen->Caption(), QStringLiteral("Save"));
    // Gives the dialog a valid name to go back to when a bad one is refused.
    d.SetFileName(f.Tree.File("b.xml"));
    EXPECT_EQ(d.cbFileName->currentText(), QStringLiteral("b"));
    {
        TScopedModalHook hook([&](TForm*) {
            d.show();
            d.grab().save(TestOutputPath(QStringLiteral("xml_save_dialog.png")));
            TypeName(&d, QStringLiteral("a?b"));  // refused, the box goes back
            EXPECT_EQ(d.cbFileName->currentText(), QStringLiteral("b"));
            // Set directly, without Return, so the bad name is still in the box when Save is
            // clicked. This reaches the check made by Save and not the one made on entry.
            d.cbFileName->setEditText(QStringLiteral("a?b"));
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);  // Save with the bad name: refused too
            EXPECT_EQ(d.ModalResult(), mrNone);
            EXPECT_EQ(d.cbFileName->currentText(), QStringLiteral("b"));
            // Declining the question leaves the dialog open with the same name; the next click
            // asks again and is confirmed.
            f.Dialogs.Push(mrCancel);  // replace b.xml? no
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);
            EXPECT_EQ(d.ModalResult(), mrNone);
            f.Dialogs.Push(mrOk);
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);
        });
        EXPECT_EQ(d.ShowModal(), mrOk);
    }
    EXPECT_EQ(d.FileName(), f.Tree.File("b.xml"));
    const QString bad = QStringLiteral("FileName \"a?b\" is not a valid filename\r\nPlease try again.");
    const QString replace = QStringLiteral("File \"%1\" already exists\r\nDo you want to replace it ?").arg(f.Tree.File("b.xml"));
    // Two refusals, one from Return and one from Save, then the question twice. Request 2, counted
    // from 0, is the first question.
    EXPECT_EQ(f.Texts(), QStringList({bad, bad, replace, replace}));
    EXPECT_EQ(f.Dialogs.Requests()[2].Buttons, mbOKCancel);

    // A new name typed without the extension takes the previous one's.
    for (int i = 0; i < 12; ++i) {
        TScopedModalHook hook([&](TForm*) {
            d.show();
            TypeName(&d, QStringLiteral("new%1").arg(i));
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);
        });
        EXPECT_EQ(d.ShowModal(), mrOk);
        EXPECT_EQ(d.FileName(), f.Tree.File(QStringLiteral("new%1.xml").arg(i).toUtf8().constData()));
    }
    {
        TScopedModalHook hook([&](TForm*) {
            d.show();
            TypeName(&d, QStringLiteral("new3.xml"));  // with the extension: not doubled
            QTest::mouseClick(d.bnOpen, Qt::LeftButton);
        });
        EXPECT_EQ(d.ShowModal(), mrOk);
        EXPECT_EQ(d.FileName(), f.Tree.File("new3.xml"));
    }
    // With b.xml thirteen names were chosen, which leaves new11 down to new2. Choosing new3 again
    // neither moves it to the front nor adds it a second time, so new11 is still first.
    const QStringList h = d.History();
    EXPECT_EQ(h.size(), 10);  // at most ten
    EXPECT_EQ(h.front(), Entry(f.Tree.File("new11.xml")));
    EXPECT_EQ(h.count(Entry(f.Tree.File("new3.xml"))), 1);
}

TEST(XMLFileDialog, ReturnsTheChosenName)
{
    TTree tree;
    TScriptedDialogs dialogs;
    TScopedDialogs scope(dialogs);
    const bool touch = TouchScreenInput;
    // With touch input XMLFileDialog uses the two touch dialogs; the last part of the test turns
    // it off.
    TouchScreenInput = true;
    TXMLOpenDialog* d = XMLOpenDialog();
    EXPECT_EQ(XMLOpenDialog(), d);  // one instance
    // This shared dialog has not been given a history file in the temporary folder as the fixture
    // does, so saving is turned off.
    d->SaveCFGFile = false;
    QString name;
    {
        TScopedModalHook hook([&](TForm* form) {
            EXPECT_EQ(form, d);
            EXPECT_EQ(d->Caption(), QStringLiteral("Open Test"));
            EXPECT_EQ(d->Filter(), QStringLiteral(".xml"));
            d->show();
            ClickItem(d->lbFiles, QStringLiteral("b.xml"));
            QTest::mouseClick(d->bnOpen, Qt::LeftButton);
        });
        // The fourth argument chooses between opening (false) and saving (true). The first takes
        // the full path of the chosen file.
        EXPECT_TRUE(XMLFileDialog(name, QStringLiteral("Test Files(*.xml)|*.xml"), QStringLiteral(".xml"), false,
                                  tree.Root, QStringLiteral("Open Test")));
    }
    EXPECT_EQ(name, tree.File("b.xml"));
    {
        TScopedModalHook hook([&](TForm* form) {
            EXPECT_EQ(form, XMLSaveDialog());
            QTest::mouseClick(XMLSaveDialog()->bnCancel, Qt::LeftButton);
        });
        QString keep = QStringLiteral("x");
        XMLSaveDialog()->SaveCFGFile = false;
        // Cancel gives false and leaves the caller's name as it was.
        EXPECT_FALSE(XMLFileDialog(keep, QStringLiteral("Test Files(*.xml)|*.xml"), QStringLiteral(".xml"), true,
                                   tree.Root, QStringLiteral("Save")));
        EXPECT_EQ(keep, QStringLiteral("x"));
    }
    // A name with nothing before its extension is refused in the dialog,
    // which stays open.
    {
        XMLSaveDialog()->SaveCFGFile = false;
        TScopedModalHook hook([&](TForm*) {
            TXMLSaveDialog* s = XMLSaveDialog();
            s->show();
            s->cbFileName->setEditText(QStringLiteral(".xml"));
            QTest::mouseClick(s->bnOpen, Qt::LeftButton);
            EXPECT_EQ(s->ModalResult(), mrNone);
            QTest::mouseClick(s->bnCancel, Qt::LeftButton);
        });
        QString keep = tree.File("b.xml");
        EXPECT_FALSE(XMLFileDialog(keep, QStringLiteral("Test Files(*.xml)|*.xml"), QStringLiteral(".xml"), true,
                                   tree.Root, QStringLiteral("Save")));
        EXPECT_EQ(keep, tree.File("b.xml"));
        // Stops before back() is called on an empty list.
        ASSERT_GT(dialogs.Count(), 0);
        EXPECT_TRUE(dialogs.Requests().back().Text.contains(QStringLiteral("\".xml\" is not a valid filename")));
    }
    // Ends the two shared dialogs; d must not be used from here on.
    FreeXMLDialogs();
    // Without touch input the platform's prompt asks; a save refuses the
    // same names with the same message.
    TouchScreenInput = false;
    // What the prompt answers, and whether XMLFileDialog is to accept it.
    struct TPromptCase {
        QString Answer;
        bool Chosen;
    };
    // Nothing or just a blank before the extension is refused; a blank inside a name is allowed.
    for (const TPromptCase& c : {TPromptCase{tree.Root + QStringLiteral("/.xml"), false},
                                 TPromptCase{tree.Root + QStringLiteral("/ .xml"), false},
                                 TPromptCase{tree.Root + QStringLiteral("/Oil A.xml"), true}}) {
        SCOPED_TRACE(c.Answer.toStdString());
        // The save prompt gets this case's file, any other request its default answer. It refers
        // to c, so it is set again on each turn.
        dialogs.Responder = [&](const TDialogRequest& r) {
            return r.Kind == TDialogKind::SaveFile ? TDialogAnswer{int(mrOk), c.Answer}
                                                   : TDialogAnswer{r.DefaultResult, QString()};
        };
        // The requests add up over the whole test, so the difference is what counts: one for an
        // accepted name, two for a refused one.
        const int asked = dialogs.Count();
        QString chosen = tree.File("b.xml");
        EXPECT_EQ(XMLFileDialog(chosen, QStringLiteral("Test Files(*.xml)|*.xml"), QStringLiteral(".xml"), true,
                                tree.Root, QStringLiteral("Save")),
                  c.Chosen);
        EXPECT_EQ(chosen, c.Chosen ? c.Answer : tree.File("b.xml"));
        EXPECT_EQ(dialogs.Count(), asked + (c.Chosen ? 1 : 2));  // the prompt, and the message
        if (!c.Chosen) {
            EXPECT_EQ(dialogs.Requests().back().Kind, TDialogKind::Message);
        }
    }
    TouchScreenInput = touch;
    // The descriptions are dropped and the patterns kept: "*.xml" gives ".xml", and "*.csv;*.txt"
    // is split into ".csv" and ".txt". All are joined with a bar.
    EXPECT_EQ(ExtensionsOfFilter(QStringLiteral("Test Files(*.xml)|*.xml|CSV(*.csv;*.txt)|*.csv;*.txt")),
              QStringLiteral(".xml|.csv|.txt"));
    // "*.*" limits nothing and gives an empty string. A bare extension without a description comes
    // back unchanged.
    EXPECT_EQ(ExtensionsOfFilter(QStringLiteral("All files (*.*)|*.*")), QString());
    EXPECT_EQ(ExtensionsOfFilter(QStringLiteral(".xml")), QStringLiteral(".xml"));
}
