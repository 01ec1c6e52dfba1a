#pragma once
// The clipboard's text, behind an installable service: the GUI installs one
// over the system clipboard; without it (engine side, tests) the text is kept
// in the process. Main thread only.
#include <QString>

class IClipboardService {
public:
    virtual ~IClipboardService() = default;
    virtual bool HasText() const = 0;
    virtual QString Text() const = 0;
    virtual void SetText(const QString& Text) = 0;
};

void SetClipboardService(IClipboardService* service);  // nullptr: the in-process clipboard
IClipboardService& ClipboardService();

inline bool ClipboardHasText() { return ClipboardService().HasText(); }
inline QString ClipboardText() { return ClipboardService().Text(); }
inline void SetClipboardText(const QString& Text) { ClipboardService().SetText(Text); }
// Empties the clipboard (no text format afterwards).
void ClearClipboard();
