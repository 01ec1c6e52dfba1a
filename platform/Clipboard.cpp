/*
 * Keeps clipboard text in the process until a service is installed; the service pointer is read on
 * each call and owns nothing.
 */
#include "platform/Clipboard.h"

namespace {

class TProcessClipboard : public IClipboardService {
public:
    bool HasText() const override { return FHas; }
    QString Text() const override { return FText; }
    void SetText(const QString& Text) override
    {
        FText = Text;
        FHas = true;
    }
    void Clear()
    {
        FText.clear();
        FHas = false;
    }

private:
    QString FText;
    bool FHas = false;
};

TProcessClipboard& ProcessClipboard()
{
    static TProcessClipboard clip;
    return clip;
}

IClipboardService* g_service = nullptr;

}  // namespace

void SetClipboardService(IClipboardService* service) { g_service = service; }

IClipboardService& ClipboardService() { return g_service ? *g_service : ProcessClipboard(); }

void ClearClipboard()
{
    // SetText with an empty string would leave the in-process HasText() true, so that store is
    // emptied through Clear, which also drops the flag.
    if (g_service)
        g_service->SetText(QString());
    else
        ProcessClipboard().Clear();
}
