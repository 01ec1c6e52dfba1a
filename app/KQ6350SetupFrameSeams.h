#pragma once
// What the setup page reaches of parts that come from elsewhere, each behind
// a small seam that the program installs:
//
// IKQSetupRemote: the remote control (the analyzer's command set with its
// parser and its two links). The page gives the link set-up frame the TCP
// server and the serial link, attaches the parser to the kind the frame
// holds, asks whether a controller holds the instrument and has the remote
// settings stored. Without one installed the page edits no link and nothing
// counts as remote-controlled.
//
// The serial panel printer's presence for this run. Without a printer the
// line-print option is hidden and nothing is printed in this run; the stored
// "LinePrintMode" keeps its value for a start with a printer.
//
// Main thread only.
#include "links/CommIFace.h"

#include <functional>

class ILANServerLink;
class TKQGlobal;
class TRS232Device;

class IKQSetupRemote {
public:
    virtual ~IKQSetupRemote() = default;
    // The links the link set-up frame shows and edits (may be null).
    virtual ILANServerLink* LANServer() = 0;
    virtual TRS232Device* RS232Device() = 0;
    // The parser works on the TCP server for dvLAN, on the serial link for
    // any other kind (the link is opened again with its present settings).
    virtual void SetActDevice(TComDevice Kind) = 0;
    // A controller holds the instrument.
    virtual bool RemoteControlled() const = 0;
    // Stores the remote settings in the settings file.
    virtual void StoreSettings() = 0;
};

// The program's remote control for the setup page (nullptr: none). Installed
// before the main window is made: the page loads the link settings when it
// is created.
void SetKQSetupRemote(IKQSetupRemote* Remote);
IKQSetupRemote* KQSetupRemote();

// The serial panel printer is present and working for this run. Unset (the
// printer is not in the program): no printer.
void SetPanelPrinterPresence(std::function<bool()> Present);
bool PanelPrinterPresent();

// The line-print mode in force for this run: the stored "LinePrintMode"
// with a panel printer, lpNoPrint (0) without one.
int EffectiveLinePrinterMode(TKQGlobal& Global);
