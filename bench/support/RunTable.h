#pragma once
// The table the chart benchmarks draw from: columns "Run", "U" and "I" and
// Rows rows of ten runs' voltages and currents with their units.
#include "controls/FStringGridModel.h"

inline void FillRunTable(TFStringGridModel& g, int Rows)
{
    g.SetGridSize(1, 3);
    g.SetGridSize(0, Rows + 1);
    g.SetCells(0, 0, "Run");
    g.SetCells(1, 0, "U");
    g.SetCells(2, 0, "I");
    for (int r = 1; r <= Rows; ++r) {
        g.SetCells(0, r, QStringLiteral("run%1").arg(r / (Rows / 10)));
        g.SetCells(1, r, QString::number(r * 0.01) + " V");
        g.SetCells(2, r, QString::number(r * 1e-6) + " mA");
    }
}
