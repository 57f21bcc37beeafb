#pragma once
// A column of trip cards that follows the records without drawing it anew.
// Each pass places every block under its key with the inputs it is drawn
// from: a block whose inputs did not change stays as it is (same widget),
// the others are made anew, blocks not placed go, and the column takes the
// pass's order. A poll that changed nothing therefore makes no widget.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "application/app/workdays/driver_journey_cards.h"

class QBoxLayout;

namespace korvelan::dayboard {

class KeptCards {
public:
    // `layout` holds nothing but these blocks.
    explicit KeptCards(QBoxLayout* layout);
    ~KeptCards();
    KeptCards(const KeptCards&) = delete;
    KeptCards& operator=(const KeptCards&) = delete;

    // The block shown next under `key`: the kept one when it was drawn from
    // the same inputs (a block without inputs is kept as long as its key is
    // placed), else `make()`.
    QWidget* place(const QString& key, std::optional<CardInputs> inputs, const std::function<QWidget*()>& make);
    // Ends a pass: the blocks not placed leave the column (deleted once the
    // event loop runs again: one of their buttons may be the caller), the
    // others stand in the order they were placed.
    void finish();
    // Drops every block; the next pass makes them all.
    void clear();

    QWidget* card(const QString& key) const;
    const std::vector<QString>& keys() const { return _order; }
    // Blocks made by the last pass.
    int made() const { return _made; }

private:
    struct Drawn {
        std::optional<CardInputs> inputs;
        QPointer<QWidget> widget;
    };
    static void drop(QWidget* widget, QBoxLayout* layout);

    QBoxLayout* _layout;
    std::map<QString, Drawn> _drawn;
    std::map<QString, Drawn> _placed;
    std::vector<QString> _order;
    std::vector<QString> _pass;
    int _made = 0;
    int _passMade = 0;
};

}  // namespace korvelan::dayboard
