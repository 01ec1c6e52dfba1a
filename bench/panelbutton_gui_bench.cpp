// Repainting 300 panel buttons of one size whose glyphs come from the shared
// glyph cache (goal: under 20 ms).
#include "controls/gui/PanelButton.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Draws 300 buttons straight into an off-screen image through DrawItem, so no window is shown and
// no paint event is waited for. The buttons all point to one image list with a single glyph, and
// the timed loop holds only the drawing with its painter and canvas.
void BM_RepaintPanelButtonsFromGlyphCache(benchmark::State& state)
{
    TImageList images(32, 32);
    QImage glyph(32, 32, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    {
        QPainter p(&glyph);
        p.fillRect(4, 4, 24, 24, QColor(0, 120, 200));
    }
    images.Add(glyph);
    QWidget panel;
    panel.resize(1024, 768);
    std::vector<TPanelButton*> buttons;
    for (int i = 0; i < 300; ++i) {
        auto* b = new TPanelButton(nullptr, &panel);
        // Sixteen columns of 64 by 40 pixels: button 299 lands in column 11, row 18, at (704,
        // 720).
        b->setGeometry((i % 16) * 64, (i / 16) * 40, 62, 38);
        b->SetCaptionItems({MakeStateLine(QString::number(i), 0)});
        b->SetImageList(&images);
        buttons.push_back(b);
    }
    QImage screen(1024, 768, QImage::Format_RGB32);
    for (auto _ : state) {
        for (TPanelButton* b : buttons) {
            // A new painter starts at the origin; on a shared one the translations would add up.
            QPainter p(&screen);
            p.translate(b->pos());
            TCanvas c(&p);
            b->DrawItem(c, false, false);
        }
    }
    state.counters["glyph_slots"] = buttons[0]->GlyphList()->Capacity();
}
BENCHMARK(BM_RepaintPanelButtonsFromGlyphCache)->Unit(benchmark::kMillisecond);

}  // namespace
