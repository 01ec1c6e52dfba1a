#pragma once
// The clipboard service over the system clipboard (main thread only).
#include <QImage>

void InstallGuiClipboard();
// Puts a picture on the system clipboard (replacing what it held).
void SetClipboardImage(const QImage& Image);
