#pragma once
// The badge of a trailer row that tells how likely an unconfirmed empty
// trailer is to be loaded. The service works the estimate out; the client
// only decides from the row whether to show it, the three-hour note, or
// nothing.
#include <QString>
#include <QWidget>
#include "application/components/ui_theme.h"

#include "application/core/json_value.h"

namespace korvelan {

struct LoadEstimateView {
    enum class Kind { Nothing, Badge, Note };
    Kind kind = Kind::Nothing;
    QString percent;  // as the service wrote it, for the badge
};

LoadEstimateView loadEstimateView(const Json& row);

class TrailerLoadEstimate : public QWidget {
public:
    static inline const QColor& kBadgeFill = theme::kLoadBadgeFill;
    static inline const QColor& kBadgeInk = theme::kLoadBadgeInk;

    explicit TrailerLoadEstimate(const Json& row, QWidget* parent = nullptr);

    LoadEstimateView view() const { return _view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LoadEstimateView _view;
};

}  // namespace korvelan
