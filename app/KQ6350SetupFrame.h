#pragma once
// TKQ6350SetupFrame: the "Setup" page of the main window. Six tabs:
//  - "DUT Info": the specimen and test information (the document's
//    DUTGeneral section), with the mandatory-field check (TSetupWiz);
//  - "Settings": the liquid test cells (TKQ6350CellFrame), the solid cell's
//    plate distance, the measuring-cable lengths, the PT100 offsets of the
//    control box and the standard capacitor Cn (the last three groups in
//    expert mode only);
//  - " Heating Cell(s)  ": the heating places (TKQ6350HeatSetup);
//  - "Options": language, temperature unit, line print, keyboard, input
//    lists, mandatory fields, the acoustic high-voltage signal, factory
//    settings and the data folder;
//  - "Auxiliary": seven free title and text pairs;
//  - "XML": the document's text, in expert mode only.
//
// DataToFields fills the fields from the open document and the global state,
// FieldsToData writes them back; a new document gets InitKQDocData. Lengths
// are shown in m, or in ft while the temperature unit is degrees F, and
// always stored in metres. A change of a field is written at once
// (DoChangeFields: the document, the analyzer's and the global settings).
//
// The page is on the bus (Handle()): 1448 and 1452 load its settings and
// fill it, 1434 prepares a new document, 1430 reads one (an "AmbientTemp"
// holding F switches to degrees F first), 1431 writes the fields while the
// page shows, 1426 refreshes the expert groups on the first message and on
// a change of the user mode, 1447 posts 1426 (olCellChanged), 1438 refreshes
// the Cn fields. The remote control's messages (LParam lpByRemote) bring the
// unit switch a controller made. The heating setup is on the bus itself; the
// cell frame is refreshed from here. Main thread only.
#include "links/CommIFace.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QFrame>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class TAscEdit;
class TAscMemo;
class TImageList;
class TKQ6350CellFrame;
class TKQ6350HeatSetup;
class TKQI3ESetupDlg;
class TNumEdit;
class TPanelButton;
class TSetupWiz;
class TTabSheet;
class TXPPageControl;

// The frame panel around an edit: a click on the panel reaches the edit
// (NotifyChilds), which on a touch screen opens its keypad.
class TKQSetupPanel : public QFrame {
    Q_OBJECT
public:
    explicit TKQSetupPanel(QWidget* Parent = nullptr);
    std::function<void(QObject* Sender)> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class TKQ6350SetupFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static inline const QString Section = QStringLiteral("KQ6350Setup");
    // Feet per metre of the length fields.
    static constexpr double FeetLength = 0.3048;
    static inline const QString SMandatory =
        QStringLiteral("The information preceeded by an asteriks (*) is mandatory");
    static inline const QString SFactorySettings = QStringLiteral("Do you want to use factory settings");
    static inline const QString SUseDirectory =
        QStringLiteral("Do you want to use the directory\r\n'%s'\r\nfor storing data files?");
    static inline const QString SNewDataPath =
        QStringLiteral("The actual path for storing data is now \r\n%s.\r\nPlease copy all data files in this directory.");

    explicit TKQ6350SetupFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350SetupFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350SetupFrame"); }

    HWND Handle() const { return FHandle; }
    void WndProc(TMessage& Msg);

    // ---- components -------------------------------------------------------
    TXPPageControl* PageControl1 = nullptr;
    TImageList* ilTabs = nullptr;  // 0 to do, 1 done
    TTabSheet *tbEUTInfo = nullptr, *tbSettings = nullptr, *tbHeating = nullptr, *tbOptions = nullptr,
              *tbAuxiliary = nullptr, *tbXML = nullptr;
    // DUT Info
    QGroupBox *gbInsulation = nullptr, *gbTestInfo = nullptr, *gbApparatus = nullptr, *gbNotes = nullptr;
    TAscEdit *edApparatus = nullptr, *edLocation = nullptr, *edBuilt = nullptr, *edSerialNo = nullptr,
             *edUser = nullptr, *edManufacturer = nullptr, *edMaterial = nullptr, *edQuantity = nullptr,
             *edDescription = nullptr, *edContainer = nullptr, *edAnalysisNo = nullptr, *edOperator = nullptr,
             *edSupervisor = nullptr, *edJobNo = nullptr;
    TAscMemo* edNotes = nullptr;
    QLabel *lbSrNr = nullptr, *lbOp = nullptr;
    QLabel *lbSrNrStar = nullptr, *lbOpStar = nullptr, *lbCnSetStar = nullptr;
    QLabel *lbMandatory = nullptr, *lbSettingsMandatary = nullptr;
    QPlainTextEdit* txSetupWiz = nullptr;  // the hints of the mandatory-field check
    // Settings
    QGroupBox *gbCells = nullptr, *gbSolid = nullptr, *gbMeasuringCable = nullptr, *gbPT100Cal = nullptr,
              *gbExtCn = nullptr;
    TKQ6350CellFrame* KQ6350CellFrame1 = nullptr;
    TNumEdit *edSolidPlateDistance = nullptr, *edCableCxLength = nullptr;
    TNumEdit *edTemp1 = nullptr, *edRef1 = nullptr, *edTemp2 = nullptr, *edRef2 = nullptr;
    TNumEdit *edExtCnValue = nullptr, *edTgDCn50Hz = nullptr, *edExtCableCnLen = nullptr;
    QLabel* lbABHVGND = nullptr;  // "A, B, HVGND  " (6390 family)
    // Heating
    TKQ6350HeatSetup* KQ6350HeatSetup1 = nullptr;
    // Options
    TPanelButton *bnLanguage = nullptr, *bnTempUnit = nullptr, *bnStartup = nullptr, *bnLinePrinter = nullptr,
                 *sbUserInterface = nullptr, *sbUserInput = nullptr, *bnEnableMandats = nullptr,
                 *bnHVSignal = nullptr, *bnFactorySettings = nullptr, *bnDataPath = nullptr;
    QLabel *lbLanguage = nullptr, *lbTempUnit = nullptr, *lbStartup = nullptr, *lbLinePrinter = nullptr,
           *lbUserInterface = nullptr, *lbUserInput = nullptr, *lbEnableMandats = nullptr, *lbHVSignal = nullptr;
    QGroupBox* gbDataPath = nullptr;
    QLabel* lbMQRVPath = nullptr;
    // Auxiliary
    std::array<TAscEdit*, 7> edAuxTitle{};
    std::array<TAscEdit*, 7> edAuxText{};
    // XML
    QPlainTextEdit* mmXML = nullptr;
    // The frame panels around the edits (NotifyChilds).
    std::vector<TKQSetupPanel*> Panels;

    // The remote set-up dialog (made once, owned by the page).
    TKQI3ESetupDlg* RemoteSetupDlg = nullptr;

    // ---- state --------------------------------------------------------------
    bool Loading = false;
    std::unique_ptr<TSetupWiz> SetupWiz;

    // ---- fields and the document -------------------------------------------
    void DataToFields(bool ByRemote);
    // True when a text of the DUT Info or Auxiliary tab changed the document.
    bool FieldsToData();
    void InitKQDocData(bool WithDUTGeneral);
    void DoChangeSettings();
    void SetCnValues();
    void ChangeTemperatureUnits(bool ToCelsius);
    void ShowCellParams() {}

    // ---- settings ------------------------------------------------------------
    void LoadSettings();
    void StoreSettings();

    // ---- handlers ------------------------------------------------------------
    void DoChangeFields(QObject* Sender);
    void NotifyChilds(QObject* Sender);
    void bnTempUnitClick();
    void bnFactorySettingsClick();
    void bnDataPathClick();
    void edCableCxLengthChange();
    void edExtCableCnLenChange();
    void edExtCnValueEnter();
    void SetDone(QObject* Sender);
    void PageControl1Changing(bool& AllowChange);
    void PageControl1Change();
    void SetTabImages();
    void SaveXML();
    void LoadFromTemplate();
    void PageControl1Resize();
    void txSetupWizExit();

    // The language button's states: one per language of the translation
    // manager, the state shown kept.
    void SetLanguages(const QStringList& Names);
    // The "Settings" tab with the cell grid at a cell's document column (the
    // main window's way to a cell without a document).
    void ShowCellGrid(int Cell);

    // Bus messages.
    void WMAllWindowCreated();
    void WMKQDocInit(TMessage& Msg);
    void WMKQDocRead(TMessage& Msg);
    void WMKQDocWrite(TMessage& Msg);
    void WMLoadSettings();
    void WMSettingsChanged(TMessage& Msg);
    void WMStartupFinished();
    void WMStatusChanged();

protected:
    bool eventFilter(QObject* Watched, QEvent* e) override;
    // A click on the page itself (not on one of its controls) writes the fields.
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void CreateComponents();
    void CreateDUTInfo();
    void CreateSettings();
    void CreateOptions();
    void CreateAuxiliary();
    TKQSetupPanel* Panel(QWidget* Edit, QWidget* Parent);
    // The lengths: shown in m or ft (whole numbers), stored in metres. A
    // length field remembers the stored value it shows, so that a length the
    // operator did not change is written back as it was stored, not as the
    // rounded number the field shows.
    struct TShownLength {
        bool Valid = false;
        double Shown = 0;   // the field's value when it was filled
        double Metres = 0;  // the stored length it shows
    };
    bool LengthInFeet(const TNumEdit* Edit) const;
    double LengthToMetres(const TNumEdit* Edit) const;
    double MetresToLength(const TNumEdit* Edit, double Metres) const;
    void ShowLength(TNumEdit* Edit, double Metres);
    TShownLength& ShownLength(const TNumEdit* Edit);
    void SetLengthUnits(bool InFeet);
    void SetResultUnits(bool Fahrenheit);
    void ShowCnFields();
    // The measuring cable's length from the working result set.
    void ShowCableCxLength();
    // The document text in the XML tab (only while the tab is offered).
    void ShowXML(bool Formatted);
    bool RemoteControlled() const;

    HWND FHandle = 0;
    bool FFirstSettingsChange = true;
    bool FXMLFormatted = true;  // the XML tab's text is indented
    TShownLength FCableCx, FCableCn;
};
