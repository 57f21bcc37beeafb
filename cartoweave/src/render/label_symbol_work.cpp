#include "cartoweave/src/render/label_symbol_work.h"

namespace cartoweave {

std::shared_ptr<const SymbolList> LabelSymbolWork::layout(const TilePaintData& tile, const Theme& theme,
                                                          double styleZoom) {
    // Screen labels: a layer is laid out from one zoom below its minimum.
    return std::make_shared<const SymbolList>(SymbolLayouter::layout(tile, false, theme, styleZoom));
}

void LabelSymbolWork::createWorker() {
    if (_worker || !_workerLoop) return;
    // The texts' measures go across as prewarming left them; the lookup
    // leaves the text cache's order of use alone.
    std::weak_ptr<LabelTextLayout> text = _text;
    _worker = std::make_unique<LabelWorker>(_workerLoop, [text](const SymbolInstance& s) {
        const std::shared_ptr<LabelTextLayout> layout = text.lock();
        return layout ? std::shared_ptr<const TextShape>(layout->peekText(s)) : nullptr;
    });
}

void LabelSymbolWork::disposeWorker() {
    if (!_worker) return;
    _worker->dispose();
    _worker.reset();
}

}  // namespace cartoweave
