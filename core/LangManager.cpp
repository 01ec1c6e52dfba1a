/*
 * Loads the language files of one folder and uses them to translate forms, single texts and string
 * lists, or in build mode records those texts into new files. The application title has to be set
 * before the folder, because it names the section a scan looks for, and the folder before the
 * language, because SetLanguage picks from the scanned lists. A switch replaces the in-memory
 * files, forgets which forms were already handled and then notifies the registered receivers. Form
 * work goes out through the installed ILangFormTexts, while named texts and lists are read and
 * written here directly.
 */
#include "core/LangManager.h"

#include "core/WinTools.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Win1252.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {

// Not owned: nothing here deletes the object, so whoever installs it keeps it alive or sets
// nullptr before it goes.
ILangFormTexts* gFormTexts = nullptr;


QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString ShortDate() { return QLocale::c().toString(QDate::currentDate(), QStringLiteral("dd.MM.yyyy")); }

// Folder with a trailing slash; "\" separators become "/".
QString WithSlash(QString f)
{
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty folder stays empty; with a slash added it would turn into the root folder.
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f;
}

// Standard unquoting of a list entry: enclosing quotes removed, doubled
// quotes inside made single.
QString ListDequote(QString v)
{
    // A lone quote both starts and ends the text, so the length check leaves it as it is. As an
    // example, "a ""b""" first loses the outer pair and then becomes a "b".
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
        v = v.mid(1, v.size() - 2);
        v.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    }
    return v;
}

}  // namespace

void SetLangFormTexts(ILangFormTexts* texts) { gFormTexts = texts; }
ILangFormTexts* LangFormTexts() { return gFormTexts; }

QString WideDequote(const QString& s)
{
    if (s.isEmpty() || s.front() != QLatin1Char('"'))
        return s;
    // The search runs from the end, so quotes inside the text survive and anything after the last
    // quote is dropped. In "English" the last quote is at 8, and the seven characters from 1 on
    // remain. An empty pair has its last quote at 1 and comes back with its quotes.
    const qsizetype last = s.lastIndexOf(QLatin1Char('"'));
    if (last < 2)
        return s;
    return s.mid(1, last - 1);
}

QString LangDecodeBreaks(const QString& s) { return DecodeIniBreaks(s, true); }

QString LangEncodeBreaks(const QString& s) { return EncodeIniBreaks(s, true); }

// Both defaults carry their quotes, like values in a language file; Language() strips them,
// Created() returns them as stored.
TLangManager::TLangManager(TComponent* AOwner)
    : TComponent(AOwner),
      FLanguage(QStringLiteral("\"English\"")),
      FCreated(QLatin1Char('"') + ShortDate() + QStringLiteral(" Created by the 6350 language manager\""))
{
}

TLangManager::~TLangManager()
{
    FFormList.clear();
}

QString TLangManager::GetLanguageName(int Index) const
{
    if (Index < 0 || Index >= FLangList.size())
        return QString();
    return WideDequote(FLangList[Index]);
}

void TLangManager::SetLanguageFolder(const QString& Value)
{
    const QString folder = WithSlash(Value);
    if (!QFileInfo(folder).isDir())
        return;
    QStringList files, names;
    // The scan fills local lists, so a folder without a usable file leaves the old folder and both
    // old lists in place. FFileList and FLangList must change together: the index found in one is
    // used in the other.
    if (ScanLanguageFiles(folder, files, names)) {
        FLanguageFolder = folder;
        FFileList = files;
        FLangList = names;
    }
}

// A file counts when it has a section named after the application title, and the name and file
// lists grow in step.
bool TLangManager::ScanLanguageFiles(const QString& Folder, QStringList& FileList, QStringList& NameList)
{
    FileList.clear();
    NameList.clear();
    FResourceList.clear();
    QDir dir(Folder);
    // The extension is matched without regard to letter case.
    const QStringList entries =
        dir.entryList(QStringList{QLatin1Char('*') + FLangExtension}, QDir::Files | QDir::Readable, QDir::Name);
    const QString title = FApplicationTitle;
    for (const QString& name : entries) {
        if (!name.endsWith(FLangExtension, Qt::CaseInsensitive))
            continue;
        const TIniFile ini(dir.filePath(name));
        if (!ini.SectionExists(title))
            continue;
        NameList << ini.ReadProfileString(title, QStringLiteral("Language"));
        FileList << name;
    }
    return !FileList.isEmpty();
}

// Outside build mode this loads the file and takes over its header; in build mode it just notes
// the name. The common file named in the header is not opened here, so SetLanguage calls
// SetCommonLanguageFile afterwards.
void TLangManager::SetAppFileName(const QString& Value)
{
    FAppFileName = Value;
    if (!FBuildLanguage) {
        FIniApp = std::make_unique<TIniFile>(Value);
        const TIniFile& ini = *FIniApp;
        const QString t = FApplicationTitle;
        // The current values serve as defaults, so a header entry missing from the new file keeps
        // what was there before.
        FLanguage = ini.ReadString(t, QStringLiteral("Language"), FLanguage);
        FCreated = ini.ReadString(t, QStringLiteral("Created"), FCreated);
        FModified = ini.ReadString(t, QStringLiteral("Modified"), FModified);
        FVersion = ini.ReadString(t, QStringLiteral("Version"), FVersion);
        FCommonLanguageFile = ini.ReadString(t, QStringLiteral("CommonLanguageFile"), FCommonLanguageFile);
    }
    // With the list empty, MakeForm handles forms again even without ForceIt.
    FShownForms.clear();
}

void TLangManager::SetCommonLanguageFile(const QString& Value)
{
    // Value may be a reference to FCommonLanguageFile itself, as in SetLanguage, so the work is
    // done on a copy. A name read from a header can still have its quotes.
    QString name = Value.trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    FCommonLanguageFile = name;
    // Plain joining works because FLanguageFolder is stored with its trailing slash.
    const QString path = FLanguageFolder + name;
    // The object is created even when the file does not exist, so FIniCommon is not null
    // afterwards. Pointers taken earlier from IniCommon() are invalid from here on.
    FIniCommon = std::make_unique<TIniFile>(path);
    if (!FBuildLanguage && !QFileInfo::exists(path)) {
        // The common texts stay as compiled.
        MessageDlg(QStringLiteral("Error reading common language file :\r\n%1").arg(name), mtError, mbOK);
    }
}

void TLangManager::SetBuildLanguage(bool Value)
{
    FBuildLanguage = Value;
    // Turning build mode on can open the save dialog at once; turning it off does not undo an
    // earlier cancel.
    if (Value)
        PrepareOriginalFiles();
}

// Value may be quoted or not, and letter case is ignored. A name that is not in the scanned list
// changes nothing.
void TLangManager::SetLanguage(const QString& Value)
{
    const QString wanted = WideDequote(Value.trimmed());
    int index = -1;
    for (int i = 0; i < FLangList.size(); ++i)
        if (WideDequote(FLangList[i]).compare(wanted, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    if (index < 0)
        return;
    // The language of the file loaded before this switch decides whether
    // anything changes; the first switch after start always broadcasts.
    const QString previous = FLoadedLanguage;
    // The order matters: loading the file sets FLanguage and the common file name from its header,
    // and the next two steps use them.
    SetAppFileName(FLanguageFolder + FFileList[index]);
    FLoadedLanguage = WideDequote(FLanguage);
    SetCommonLanguageFile(FCommonLanguageFile);
    // Choosing the loaded language again still reloads both files, but the receivers hear nothing.
    if (FSwitchedOnce && previous.compare(wanted, Qt::CaseInsensitive) == 0)
        return;
    FSwitchedOnce = true;
    FLanguage = Value;
    if (OnBeforeLanguageChanged)
        OnBeforeLanguageChanged(this);
    // The handler may have called MakeForm, which marks forms as shown; clearing again lets the
    // receivers translate them anew.
    FShownForms.clear();
    SendLanguageChanged();
}

// Repeats the notification with the files already in memory, without loading anything.
void TLangManager::PerformLanguageChanged()
{
    if (OnBeforeLanguageChanged)
        OnBeforeLanguageChanged(this);
    FShownForms.clear();
    SendLanguageChanged();
}

void TLangManager::SendLanguageChanged()
{
    // Over a snapshot: a receiver may register or leave meanwhile; one that
    // left is skipped.
    const std::vector<TLangReceiver*> snapshot = FFormList;
    // The pointer is looked up in the live list before it is used, since a receiver that has
    // unregistered may already be destroyed. One that registers during the loop is not called in
    // this round.
    for (TLangReceiver* c : snapshot)
        if (std::find(FFormList.begin(), FFormList.end(), c) != FFormList.end())
            c->LanguageChangedMessage();
}

// The pointer must not be null, and duplicates are not filtered: a receiver registered twice is
// notified twice and has to unregister twice.
void TLangManager::RegisterLangComponent(TLangReceiver* c)
{
    FFormList.push_back(c);
}

void TLangManager::UnregisterLangComponent(TLangReceiver* c)
{
    const auto it = std::find(FFormList.begin(), FFormList.end(), c);
    if (it != FFormList.end())
        FFormList.erase(it);
}

bool TLangManager::SaveIni(TIniFile& ini)
{
    if (ini.UpdateFile())
        return true;
    MessageDlg(QStringLiteral("Error writing file :\r\n\t%1").arg(ini.FileName()), mtError, mbOK);
    return false;
}

// Asks once per manager where to record, then creates the original file and the common file with
// their headers. The translating calls run it first, so the files are set up before a text is
// recorded.
void TLangManager::PrepareOriginalFiles()
{
    if (!FFirst || !FBuildLanguage)
        return;
    // Cleared before the dialog and the notification, because either can lead back here through
    // MakeForm or MakeText.
    FFirst = false;
    QString proposed = FOriginalFile;
    if (proposed.isEmpty()) {
        QString prog = ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFile;
        // Only the last extension is cut off: Tool.v2.exe proposes Tool.v2.ori.
        proposed = QFileInfo(prog).completeBaseName() + QStringLiteral(".ori");
    }
    QString start = FLanguageFolder;
    if (start.isEmpty() || !QFileInfo(start).isDir()) {
        const QString prog = ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFile;
        start = WithSlash(QFileInfo(prog).absolutePath());
    }
    TDialogRequest r;
    r.Kind = TDialogKind::SaveFile;
    r.Caption = QStringLiteral("Build Language File");
    r.Filter = QStringLiteral("Original Language Files (*.ori)|*.ORI");
    r.Value = QFileInfo(proposed).isAbsolute() ? proposed : start + proposed;
    r.DefaultResult = mrCancel;
    const TDialogAnswer a = DialogService().Ask(r);
    if (a.Result == mrOk && !a.Value.isEmpty()) {
        QString chosen = a.Value;
        if (QFileInfo(chosen).suffix().isEmpty())
            chosen += QStringLiteral(".ori");
        FOriginalFile = chosen;
        const QString folder = WithSlash(QFileInfo(chosen).absolutePath());
        FLanguageFolder = folder;  // the common file lies beside the original
        // An older file is removed before the new one takes its name, so that recording does not
        // start from its texts.
        if (QFile::exists(chosen)) {
            QFile::remove(chosen);
            DelayMs(100);
        }
        FIniApp = std::make_unique<TIniFile>();
        FIniApp->SetFileName(chosen);
        FAppFileName = chosen;
        const QString t = FApplicationTitle;
        const QString date = ShortDate();
        FIniApp->WriteString(t, QStringLiteral("Language"), Quoted(QStringLiteral("ORIGINAL")));
        FIniApp->WriteString(t, QStringLiteral("Created"), date);
        FIniApp->WriteString(t, QStringLiteral("Modified"), date);
        FIniApp->WriteString(t, QStringLiteral("Version"), QStringLiteral("0.0.0"));
        FIniApp->WriteString(t, QStringLiteral("CommonLanguageFile"), Quoted(FCommonLanguageFile));
        SaveIni(*FIniApp);
        const QString common = folder + FCommonLanguageFile;
        if (MessageDlg(QStringLiteral("Do you want to delete the common language file : \r\n\r\n%1").arg(FCommonLanguageFile),
                       mtConfirmation, mbYesNo)
            == mrYes) {
            QFile::remove(common);
            DelayMs(100);
        }
        // If the operator kept the common file, its texts are loaded here and stay beside the new
        // ones; just the four header values are replaced.
        FIniCommon = std::make_unique<TIniFile>(common);
        FIniCommon->WriteString(QStringLiteral("Common"), QStringLiteral("Language"), Quoted(QStringLiteral("ORIGINAL")));
        FIniCommon->WriteString(QStringLiteral("Common"), QStringLiteral("Created"), date);
        FIniCommon->WriteString(QStringLiteral("Common"), QStringLiteral("Modified"), date);
        FIniCommon->WriteString(QStringLiteral("Common"), QStringLiteral("Version"), QStringLiteral("0.0.0"));
        SaveIni(*FIniCommon);
    } else {
        // Nothing in this class resets the flag, so MakeForm, MakeText and MakeStringList record
        // nothing from then on.
        FCancelAll = true;
    }
    if (OnBeforeLanguageChanged)
        OnBeforeLanguageChanged(this);
    SendLanguageChanged();
}

QString TLangManager::FormSection(TComponent* AForm) const
{
    return (FOptions & lmClassNames) ? AForm->ClassName() : AForm->Name();
}

// Handles a form once per Name until the list of shown forms is cleared; ForceIt skips that check.
// Without a loaded application file nothing is done and the form is not marked.
void TLangManager::MakeForm(TComponent* AForm, bool ForceIt, bool UseCommonFile)
{
    if (!AForm)
        return;
    FIsLoading = true;
    PrepareOriginalFiles();
    if (FIniApp && (ForceIt || !FShownForms.contains(AForm->Name()))) {
        if (!FBuildLanguage)
            ReadForm(AForm, UseCommonFile);
        else if (!FCancelAll)
            WriteForm(AForm, UseCommonFile);
        FShownForms << AForm->Name();
    }
    FIsLoading = false;
}

void TLangManager::ReadForm(TComponent* AForm, bool UseCommonFile)
{
    if (!AForm || AForm->Name().isEmpty() || !gFormTexts)
        return;
    gFormTexts->WalkComponentTree(*this, AForm->Name(), FormSection(AForm), AForm, false, UseCommonFile);
}

void TLangManager::WriteForm(TComponent* AForm, bool UseCommonFile)
{
    if (!AForm)
        return;
    if (gFormTexts)
        gFormTexts->WalkComponentTree(*this, AForm->Name(), FormSection(AForm), AForm, true, UseCommonFile);
    // Both files are saved after each form, whichever of them UseCommonFile selects.
    if (FIniApp)
        SaveIni(*FIniApp);
    if (FIniCommon)
        SaveIni(*FIniCommon);
}

void TLangManager::ReadComponent(TComponent* AComp, bool UseCommonFile)
{
    if (!AComp || !FIniApp || !FIniCommon || !gFormTexts)
        return;
    // The component's own Name serves as section here, even with lmClassNames set, and the shown
    // forms play no part.
    gFormTexts->WalkComponentTree(*this, AComp->Name(), AComp->Name(), AComp, false, UseCommonFile);
}

void TLangManager::WriteComponentTexts(const QString& FormName, const QString& SectionName, TComponent* AComponent,
                                       bool UseCommonFile)
{
    if (gFormTexts)
        gFormTexts->WriteComponentTexts(*this, FormName, SectionName, AComponent, UseCommonFile);
}

void TLangManager::ReadComponentTexts(const QString& FormName, const QString& SectionName, TComponent* AComponent,
                                      bool UseCommonFile)
{
    if (gFormTexts)
        gFormTexts->ReadComponentTexts(*this, FormName, SectionName, AComponent, UseCommonFile);
}

// When translating, a missing key leaves AValue as the caller passed it. When recording, AValue
// comes back with its line breaks encoded, and the file is saved after this one text.
void TLangManager::MakeText(const QString& ASection, const QString& AName, QString& AValue, bool UseCommonFile)
{
    FIsLoading = true;
    PrepareOriginalFiles();
    TIniFile* ini = FileFor(UseCommonFile);
    if (ini) {
        if (!FBuildLanguage) {
            if (ini->ValueExists(ASection, AName))
                AValue = WideDequote(LangDecodeBreaks(ini->ReadString(ASection, AName)));
        } else if (!FCancelAll) {
            AValue = LangEncodeBreaks(AValue);
            ini->WriteString(ASection, AName, Quoted(AValue));
            SaveIni(*ini);
        }
    }
    FIsLoading = false;
}

void TLangManager::MakeText(const QString& ASection, const QString& AName, QByteArray& AValue, bool UseCommonFile)
{
    QString wide = Win1252Decode(AValue);
    MakeText(ASection, AName, wide, UseCommonFile);
    AValue = Win1252Encode(wide);
}

void TLangManager::MakeStringList(const QString& ASection, const QString& AName, QStringList& AValue, bool Common)
{
    FIsLoading = true;
    PrepareOriginalFiles();
    TIniFile* ini = FileFor(Common);
    if (ini) {
        if (!FBuildLanguage) {
            // Entry 0 decides whether a translation exists; if it reads as empty, the caller's
            // list is kept. Reading ends at the first empty entry, so entries behind a gap are not
            // seen.
            if (!ini->ReadString(ASection, IniListKey(AName, 0)).isEmpty()) {
                AValue.clear();
                for (int i = 0;; ++i) {
                    const QString v = ini->ReadString(ASection, IniListKey(AName, i));
                    if (v.isEmpty())
                        break;
                    AValue << DecodeIniBreaks(ListDequote(v), false);
                }
            }
        } else if (!FCancelAll) {
            // The old list goes with the write (WriteStringsToIni).
            WriteStringsToIni(*ini, ASection, AName, AValue);
            SaveIni(*ini);
        }
    }
    FIsLoading = false;
}

QString TLangManager::GetFullName(const QString& ActComponentName, TComponent* AComponent)
{
    QString result;
    TComponent* c = AComponent;
    while (c && !c->Name().isEmpty() && c->ClassName().compare(ActComponentName, Qt::CaseInsensitive) != 0) {
        TComponent* owner = c->Owner();
        // The topmost component is left out, as its owner is missing or nameless. For a Button in
        // Panel on a form Main of class TMainForm, stopping at TMainForm, the result grows from
        // "Button." to "Panel.Button." and ends as "Panel.Button".
        if (owner && !owner->Name().isEmpty())
            result = c->Name() + QLatin1Char('.') + result;
        c = owner;
    }
    if (result.startsWith(QLatin1Char('.')))
        result.remove(0, 1);
    if (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result;
}
