#pragma once
// Application messages of the analyzer and the codes they carry.
//
// Every window learns about new results and changed state through these
// messages, broadcast on the notification bus of TKQGlobal. WParam carries a
// TOLStatus code (or a step/position), LParam a TChangeReason code.
//
// This header holds constants only and includes nothing but <cstdint>. It
// sits in core, beneath both the device drivers that raise the device
// notifications and the engine that relays them to the bus.
#include <cstdint>

// User base of window messages; 1425 is the user base plus 401.
constexpr uint32_t wm_UserBase = 0x0400;

// --- device notifications (through TKQGlobal::WndProc, not the bus) -----
constexpr uint32_t wm_ChRawData = 1376;              // FireWire unit: a normal raw-data block is complete (W channel)
constexpr uint32_t wm_NoiseCalculated = 1377;        // noise reduction computed a signal-to-noise value
constexpr uint32_t wm_PCACReInit = 1378;             // FireWire AC source: the talker must be started again
constexpr uint32_t wm_ChFastRawData = 1381;          // a raw-data block is complete (capture thread)
constexpr uint32_t wm_MixedCalculated = 1384;        // the mixed evaluation has new values
constexpr uint32_t wm_DeviceSettingsProgress = 1385; // step of a hardware-settings transfer: W position, L 5

// --- application messages of the bus -----------------------------------
constexpr uint32_t wm_Calculated = 1425;             // new results in CopyKQResults
constexpr uint32_t wm_SettingsChanged = 1426;        // W TOLStatus (or transfer step), L TChangeReason
constexpr uint32_t wm_NewDeviceStatus = 1427;        // named only
constexpr uint32_t wm_NotifyCOMClient = 1428;        // named only
constexpr uint32_t wm_SequenceChanged = 1429;
constexpr uint32_t wm_KQDocRead = 1430;              // W origin code, L sending grid or 0
constexpr uint32_t wm_KQDocWrite = 1431;             // W origin code
constexpr uint32_t wm_KQDocLoad = 1432;
constexpr uint32_t wm_KQDocSave = 1433;              // W save options (bit values 1, 8, 64)
// The saver's answer to wm_KQDocSave when the document file was not written
// (the operator or the controller is told): a sender that goes on as if
// saved looks at the bus's answer (TWinMsgList::SendNotifyAll) first.
constexpr intptr_t KQDocNotSaved = 1;
// Whether the bus's answer to a wm_KQDocSave says the file was written.
constexpr bool DocumentWritten(intptr_t Answer) { return (Answer & KQDocNotSaved) == 0; }
constexpr uint32_t wm_KQDocInit = 1434;
constexpr uint32_t wm_KQDocPrint = 1435;
constexpr uint32_t wm_KQDocRecord = 1436;
constexpr uint32_t wm_KQDocShowModified = 1437;      // named only
constexpr uint32_t wm_StatusChanged = 1438;          // W TOLStatus, L TChangeReason
constexpr uint32_t wm_StartupFinished = 1447;
constexpr uint32_t wm_AllWindowCreated = 1448;
constexpr uint32_t wm_SelectMenu = 1449;             // W page: 0 setup, 1 DC resistivity, 2 C tan delta, 3 sequence
constexpr uint32_t wm_ExecSequence = 1450;
constexpr uint32_t wm_StartUpMsg = 1451;             // carries the start-up progress text
constexpr uint32_t wm_LoadSettings = 1452;
constexpr uint32_t wm_KQDocSeqWrite = 1453;          // named only
constexpr uint32_t wm_KQDocSeqInit = 1454;           // named only
constexpr uint32_t wm_KQDocSeqProcess = 1455;        // named only
constexpr uint32_t wm_SimCalcMixedData = 1456;       // named only
constexpr uint32_t wm_ShowFatalErrorMessage = 1457;  // carries the error text; L 0 or 51 (fatal)
constexpr uint32_t wm_ShowAccuracyMessage = 1458;
constexpr uint32_t wm_ShowNoSignalCn = 1459;
constexpr uint32_t wm_ShowNoSignalCx = 1460;
constexpr uint32_t wm_ShowACSLevelReached = 1461;    // named only
constexpr uint32_t wm_AdjustColWidths = 1462;
constexpr uint32_t wm_NoCellFileAssigned = 1625;
constexpr uint32_t wm_SeqInterpret = 1626;           // named only: interpreters step on main-thread timers
constexpr uint32_t wm_SeqMessage = 1627;             // carries the runner's text; L heating 0 left, 1 right
constexpr uint32_t wm_ScopeChanged = 1724;
constexpr uint32_t WM_FW_SCAN_FINISHED = 2328;       // FireWire bus: the devices found by a scan are ready
constexpr uint32_t wm_FWFirstData = 2329;            // FireWire unit: the first fast blocks arrived
constexpr uint32_t wm_DeviceSettingsChanged = 2330;  // device: a hardware setting changed; relayed once handled, but a transfer step
constexpr uint32_t wm_DeviceStartup = 2331;          // device: one start-up step
constexpr uint32_t wm_LanguageChanged = 4044;
// The platform's close message (16) is WM_CLOSE of platform/Messages.h.

// Reason of a change (LParam of wm_SettingsChanged, wm_StatusChanged,
// wm_ShowFatalErrorMessage, wm_DeviceSettingsChanged, wm_DeviceSettingsProgress).
enum TChangeReason : uint16_t {
    lpByNormalOp = 0,
    lpRangeChanged = 1,
    lpDACChanged = 2,
    lpStatusChanged = 3,
    lpOverFlowChanged = 4,
    lpBlockReadWrite = 5,
    lpByRemote = 10,
    lpBySimulation = 11,
    lpUserModeChanged = 20,
    lpOpModeChanged = 30,
    lpRegModeChanged = 31,
    lpAutoRangeChanged = 32,
    lpAutoVoltageChanged = 33,
    lpFullScreenChanged = 34,
    lpByNoiseDetection = 35,
    lpByConnection = 36,
    lpFrequencyChanged = 37,
    lpByFreqVariation = 38,
    lpDefaultSettingsLoaded = 39,
    lpNoHWSettings = 40,
    lpSysMsgErrorInfo = 50,
    lpSysMsgErrorFatal = 51,
    lpByCalibration = 60,
    lpObjCreateDestroy = 61,
    lpDocChanged = 62,
    lpBySequence = 63,  // a sequence run's step made the change
};

// Object or status code (WParam of wm_SettingsChanged and wm_StatusChanged).
enum TOLStatus : int32_t {
    olNone = 0,
    olStatus = 100,
    olStatusTemp = 101,
    olStatusCell = 102,
    olStatusHV = 103,
    olHeatingSourceConnected = 104,
    olHeatingSourceActivated = 105,
    olCellChanged = 106,
    olHeatChanged = 107,
    olMegaOhm = 108,
    olHeatingOnOff = 109,
    olStartSequence = 110,
    olCellRemoved = 111,
    olFileLoaded = 112,
    olRefTempChanged = 113,
};
