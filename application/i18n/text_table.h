#pragma once
// The compiled-in text table and the maps derived from it. Internal to the
// translation code; pages use tr and UiStrings.
//
// The rows live in application/i18n/table/*.json (compiled in as
// :/i18n/table/<name>.json). Each file is a JSON array of rows
//   {"es": "...", "en": "...", "ro": "...", "fr": "...", "it": "...",
//    "bg": "...", "de": "...", "pl": "..."}
// with an optional "source" when the text that the code passes differs from
// the Spanish one (English texts of the legal pages, English service
// messages, service texts with garbled accents), an optional "button"
// (true or false) that the glossary check reads: a button gives an order, a
// heading need not, and an optional "reorders" (["de", ...]) that names the
// languages whose text puts the placeholders in another order than the
// Spanish; the glossary check holds every other text to the Spanish order.
// Placeholders are filled by number, so a reordered text needs nothing more.
// Files are read in name order and the first row of a source text wins; the
// order of rows means nothing.
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>

namespace korvelan::i18n {

inline constexpr int kLanguageCount = 8;

// Language lists in the order in which the reverse map is filled.
inline const std::array<const char*, kLanguageCount> kLanguageOrder = {"es", "en", "ro", "fr", "it", "bg", "de", "pl"};

// Index of a normalised code in kLanguageOrder.
int languageIndex(const QString& normalisedCode);

struct TextRow {
    QString source;
    std::array<QString, kLanguageCount> entries;  // by kLanguageOrder
};

struct TextTemplate {
    QRegularExpression pattern;
    QString source;
    QList<int> placeholders;  // numbers in reading order
    int slotCount = 0;        // one more than the largest number
};

class TextTable {
public:
    // The table of the program, read from :/i18n/table/ at first use.
    static const TextTable& instance();

    // Reads every *.json of `directory` in name order; the first row of a
    // source text wins. Files that cannot be read are skipped with a warning.
    static TextTable fromDirectory(const QString& directory);

    const QList<TextRow>& rows() const { return _rows; }
    // Row number of a source text, or -1.
    int indexOf(const QString& source) const { return _indices.value(source, -1); }
    // Source text of any translation (the last one written wins), or none.
    const QString* sourceOfTranslation(const QString& text) const;
    // Templates, longest literal first.
    const QList<TextTemplate>& templates() const { return _templates; }

private:
    void addRow(TextRow row);
    void finish();

    QList<TextRow> _rows;
    QHash<QString, int> _indices;
    QHash<QString, QString> _reverse;
    QList<TextTemplate> _templates;
};

// Placeholder numbers of a text in reading order ("{", digits, "}").
QList<int> placeholderNumbers(const QString& text);

// The anchored expression that matches a received text against a template.
QRegularExpression templatePattern(const QString& source);

}  // namespace korvelan::i18n
