#pragma once
// What the start screen shows of the instrument: the control box's I/O-board
// version field, the measuring unit's identification fields and the model's
// picture file. Pure functions, no window.
#include <QString>

// "6351-" followed by the fourth comma-separated field of the box's version
// text (empty when it has fewer fields).
QString Lan2IOLabel(const QString& Lan2IOVersion);

// The fourth to the second-to-last comma-separated fields of the unit's
// identification, each followed by a line break; empty for a blank text or
// one with fewer than five fields.
QString DeviceIdLines(const QString& DeviceId);

// The picture file of a model ("About6350.bmp"); empty for a model without
// a picture of its own.
QString ModelPictureFile(int Model);

// The picture to load from ProgramFolder (with a trailing "/"): the model's
// file when it exists there, else empty (the window keeps its own picture).
QString ModelPicturePath(const QString& ProgramFolder, int Model);
