#pragma once
// The clipboard service over the system clipboard (main thread only).
void InstallGuiClipboard();
