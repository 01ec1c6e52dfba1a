/*
 * Backs the program's clipboard service with Qt's system clipboard, and puts images on it
 * directly.
 */
#include "platform/gui/GuiClipboard.h"

#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

class TGuiClipboard : public IClipboardService {
public:
    bool HasText() const override
    {
        const QMimeData* d = QGuiApplication::clipboard()->mimeData();
        // Qt may return no mime data at all.
        return d && d->hasText();
    }
    QString Text() const override { return QGuiApplication::clipboard()->text(); }
    void SetText(const QString& Text) override
    {
        if (Text.isEmpty())
            QGuiApplication::clipboard()->clear();
        else
            QGuiApplication::clipboard()->setText(Text);
    }
};

}  // namespace

void InstallGuiClipboard()
{
    // Static because the service is registered by address and must outlive this call.
    static TGuiClipboard service;
    SetClipboardService(&service);
}

void SetClipboardImage(const QImage& Image) { QGuiApplication::clipboard()->setImage(Image); }
