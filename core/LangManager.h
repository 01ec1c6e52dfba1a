#pragma once
// The translation manager: language files, the switch between languages and
// the translation (or, in build mode, the recording) of named texts.
//
// Language files are INI files read and written whole (TIniFile: the byte-order
// mark decides the encoding, else Windows-1252; a file is written back in the
// encoding it was read in). All files of an installation lie in the language
// folder. An application file ("*.lan", in build mode the original "*.ori")
// has a header section named after the application title with "Language",
// "Created", "Modified", "Version" and "CommonLanguageFile"; the common file
// ("Common.ori" unless the header names another) has the header [Common].
// Every value is stored in double quotes; line breaks are written "/r/n".
//
// Forms and their components are translated by the GUI side
// (core/gui/LangComponent.h), which installs the component walk and the
// per-class tables through SetLangFormTexts. Without it (no GUI) the form
// operations do nothing, and the file side and named texts still work.
//
// Main thread only, except where a member says otherwise.
#include "platform/Component.h"
#include "platform/IniFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Message number of the language switch, sent to every TLangComponent.
constexpr unsigned wm_LangComponentChanged = 4044;

enum TLMOption : unsigned { lmNumUnits = 1u << 0, lmClassNames = 1u << 1 };
using TLMSetOptions = unsigned;

class TLangManager;

// What the manager keeps of a registered TLangComponent: message 4044.
class TLangReceiver {
public:
    virtual ~TLangReceiver() = default;
    virtual void LanguageChangedMessage() = 0;
};

// The GUI side of the translation of forms: the component walk and the
// per-class reading and recording of texts.
class ILangFormTexts {
public:
    virtual ~ILangFormTexts() = default;
    // Section name of a form (its Name, or its class name with lmClassNames).
    virtual void WalkComponentTree(TLangManager& lm, const QString& formName, const QString& section,
                                   TComponent* root, bool write, bool useCommon) = 0;
    virtual void WriteComponentTexts(TLangManager& lm, const QString& formName, const QString& section,
                                     TComponent* comp, bool useCommon) = 0;
    virtual void ReadComponentTexts(TLangManager& lm, const QString& formName, const QString& section,
                                    TComponent* comp, bool useCommon) = 0;
};
void SetLangFormTexts(ILangFormTexts* texts);  // nullptr: none
ILangFormTexts* LangFormTexts();

// One pair of enclosing double quotes removed: when the text begins with a
// quote and the last quote in it lies at least two characters further on,
// the text between the two; anything else unchanged.
QString WideDequote(const QString& s);
// Line breaks <-> their four-character forms ("/r/n" for CR LF, "/c/r" and
// "/l/f" for lone ones, "/s/l" for a slash that would read as one of them);
// EncodeIniBreaks with the "/r/n" form.
QString LangDecodeBreaks(const QString& s);
QString LangEncodeBreaks(const QString& s);

class TLangManager : public TComponent {
public:
    explicit TLangManager(TComponent* AOwner = nullptr);
    ~TLangManager() override;
    QString ClassName() const override { return QStringLiteral("TLangManager"); }

    // Title of the application: the name of the header section of an
    // application file.
    QString ApplicationTitle() const { return FApplicationTitle; }
    void SetApplicationTitle(const QString& v) { FApplicationTitle = v; }

    // --- folders and files ----------------------------------------------------
    QString LanguageFolder() const { return FLanguageFolder; }
    // Taken (with a trailing slash) only when the folder holds a language file.
    void SetLanguageFolder(const QString& Value);
    // Lists folder + "*" + LangExtension (letter case ignored) that carry the
    // header; true when at least one does. Order: the file names, sorted.
    bool ScanLanguageFiles(const QString& Folder, QStringList& FileList, QStringList& NameList);
    int Count() const { return int(FLangList.size()); }
    QStringList LanguageList() const { return FLangList; }
    QString GetLanguageName(int Index) const;
    QString Language() const { return WideDequote(FLanguage); }
    void SetLanguage(const QString& Value);
    QString AppFileName() const { return FAppFileName; }
    void SetAppFileName(const QString& Value);
    QString CommonLanguageFile() const { return FCommonLanguageFile; }
    void SetCommonLanguageFile(const QString& Value);
    QString OriginalFile() const { return FOriginalFile; }
    void SetOriginalFile(const QString& v) { FOriginalFile = v; }
    QString LangExtension() const { return FLangExtension; }
    void SetLangExtension(const QString& v) { FLangExtension = v; }
    bool BuildLanguage() const { return FBuildLanguage; }
    void SetBuildLanguage(bool Value);
    TLMSetOptions Options() const { return FOptions; }
    void SetOptions(TLMSetOptions v) { FOptions = v; }
    QString Created() const { return FCreated; }
    QString Modified() const { return FModified; }
    QString Version() const { return FVersion; }
    bool CancelAll() const { return FCancelAll; }
    bool IsLoading() const { return FIsLoading; }
    QStringList ShownForms() const { return FShownForms; }
    // The program file's name (without folder) that build mode proposes
    // with ".ori"; the program folder is the fallback of the language folder.
    QString ProgramFile;

    // The in-memory files (nullptr when none is open).
    TIniFile* IniApp() const { return FIniApp.get(); }
    TIniFile* IniCommon() const { return FIniCommon.get(); }

    std::function<void(TLangManager* Sender)> OnBeforeLanguageChanged;

    // --- translating --------------------------------------------------------
    void MakeForm(TComponent* AForm, bool ForceIt, bool UseCommonFile);
    void ReadForm(TComponent* AForm, bool UseCommonFile);
    void WriteForm(TComponent* AForm, bool UseCommonFile);
    void ReadComponent(TComponent* AComp, bool UseCommonFile);
    // Translates (or records) one named text; the plain form goes through
    // the system code page.
    void MakeText(const QString& ASection, const QString& AName, QString& AValue, bool UseCommonFile);
    void MakeText(const QString& ASection, const QString& AName, QByteArray& AValue, bool UseCommonFile);
    void MakeStringList(const QString& ASection, const QString& AName, QStringList& AValue, bool Common);
    void PerformLanguageChanged();
    // The component path along the owner chain, up to ActComponentName.
    static QString GetFullName(const QString& ActComponentName, TComponent* AComponent);
    virtual void WriteComponentTexts(const QString& FormName, const QString& SectionName, TComponent* AComponent,
                                     bool UseCommonFile);
    virtual void ReadComponentTexts(const QString& FormName, const QString& SectionName, TComponent* AComponent,
                                    bool UseCommonFile);
    // Section of a form: its Name, or its class name with lmClassNames.
    QString FormSection(TComponent* AForm) const;

    // --- registered TLangComponents -------------------------------------------
    void RegisterLangComponent(TLangReceiver* c);
    void UnregisterLangComponent(TLangReceiver* c);  // first occurrence
    const std::vector<TLangReceiver*>& FormList() const { return FFormList; }

    // Saves a language file (build mode); a failure is shown once through
    // the dialog service.
    bool SaveIni(TIniFile& ini);

private:
    void PrepareOriginalFiles();
    void SendLanguageChanged();
    TIniFile* FileFor(bool common) const { return common ? FIniCommon.get() : FIniApp.get(); }

    bool FIsLoading = false;
    bool FFirst = true;
    bool FCancelAll = false;
    QString FLanguage;
    QString FLanguageFolder;
    QStringList FLangList;
    QStringList FFileList;
    QString FCreated, FModified, FVersion;
    std::unique_ptr<TIniFile> FIniApp, FIniCommon;
    QString FAppFileName;
    QString FCommonLanguageFile = QStringLiteral("Common.ori");
    QString FOriginalFile;
    QString FLangExtension = QStringLiteral(".lan");
    QStringList FResourceList;
    QStringList FShownForms;
    bool FBuildLanguage = false;
    TLMSetOptions FOptions = lmNumUnits;
    QString FApplicationTitle;
    std::vector<TLangReceiver*> FFormList;
    bool FSwitchedOnce = false;
    QString FLoadedLanguage;  // the header language of the file loaded last
};
