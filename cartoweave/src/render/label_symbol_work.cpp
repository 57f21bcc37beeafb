#include "cartoweave/src/render/label_symbol_work.h"

namespace cartoweave {

std::shared_ptr<const SymbolList> LabelSymbolWork::layout(const TilePaintData& tile, const Theme& theme,
                                                          double styleZoom) {
    // Screen labels: a layer is laid out from one zoom below its minimum.
    return std::make_shared<const SymbolList>(SymbolLayouter::layout(tile, false, theme, styleZoom));
}

}  // namespace cartoweave
