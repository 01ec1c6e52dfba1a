// The partial-discharge detector's place in the global state: its creation
// with its link, its settings section and the copy of its values into the
// working result set at every evaluated block.
#include "engine/KQ63xxGlobals.h"

#include "engine/KQResults.h"
#include "links/CommIFaceLAN.h"
#include "links/DevPDM470b.h"
#include "platform/IniFile.h"

namespace {
const QString kPDSection = QStringLiteral("470b");
constexpr int kPDPort = 12352;
}  // namespace

void TKQGlobal::CreatePDDeviceAndSupervision()
{
    PDLink = std::make_unique<TLANDevice>();
    PDLink->SetHost(QStringLiteral("localhost"));
    PDLink->SetAddress(QStringLiteral("127.0.0.1"));
    PDLink->SetPort(kPDPort);
    PDDevice = std::make_unique<TDevicePDM470b>();
    PDDevice->SetLANDevice(PDLink.get());
    // The poll runs on the detector's own worker: a slow or silent detector
    // never holds the evaluation back. Disabled, each poll returns at once.
    PDDevice->StartPolling();
    ProcessHooks.UpdatePDDevice = [this](TKQResultsExt& AResults) {
        if (!PDDeviceEnabled())
            return;
        // A charge the detector's last poll did not read is no value of this
        // block (NaN): a recorded row never carries an older one.
        const TPDMValues v = PDDevice->Values();
        AResults.Values.PDValuePeak = v.Charge(false);
        AResults.Values.PDValueIEC = v.Charge(true);
    };
    CreatePowerAmpSuperVision();
}

bool TKQGlobal::PDDeviceEnabled() const { return PDDevice && PDDevice->Enabled(); }

void TKQGlobal::LoadPDDeviceSettings(const TIniFile& ini)
{
    if (PDDevice)
        PDDevice->LoadSettings(ini, kPDSection);
}

void TKQGlobal::StorePDDeviceSettings(TIniFile& ini)
{
    if (PDDevice)
        PDDevice->StoreSettings(ini, kPDSection);
}
