#pragma once
// Which row of a list a widget belongs to. A list that rebuilds its rows
// (references, stops, members, places, documents) makes controls that look
// alike in every row; what tells the "Borrar" of one reference from the
// "Borrar" of its neighbour is the row, named by a key of the list's own
// (a record's id, a position that does not shift). A row made anew under the
// same key is the same row: the scroll anchor keeps it under the pointer and
// a double click may finish on its rebuilt control; under another key it is
// another row, however alike.
#include <QString>

class QWidget;

namespace korvelan {

// Names `row` as the row `key` of its list.
void setRowIdentity(QWidget* row, const QString& key);
// The key `row` itself carries; empty when it names no row.
QString rowIdentity(const QWidget* row);
// The keys of every named row `widget` is or lies in, innermost first, joined
// (a stop's row inside a trip's card names both); empty when none.
QString rowIdentityAround(const QWidget* widget);

}  // namespace korvelan
