/*
 * Loads translation rows from JSON files and derives the maps that lead from a source text to its
 * row, from a translation back to its source, and from a filled-in text back to its template and
 * arguments. Rows go in through addRow; finish must follow the last one, since it builds the
 * reverse map and the templates from the complete list. One placeholder scanner serves the
 * patterns, the slot numbers and the sorting, so they agree on what a placeholder is.
 */
#include "application/i18n/text_table.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>
#include <algorithm>
#include <climits>

namespace korvelan::i18n {

namespace {

// Placeholders with absurd numbers can never be filled; templates treat them
// as literal text so that a capture list stays small.
constexpr int kLargestTemplateSlot = 9999;

struct Placeholder {
    qsizetype at;
    qsizetype length;
    int number;
};

// A brace without digits and a closing brace after it is literal: "{}" and "{a}" give nothing,
// while "{{0}" gives the inner "{0}" at offset 1. The stored length counts both braces, so "{12}"
// has length 4.
QList<Placeholder> scanPlaceholders(const QString& text) {
    QList<Placeholder> found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{') continue;
        qsizetype j = i + 1;
        while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
        if (j == i + 1 || j >= text.size() || text[j] != u'}') continue;
        bool ok = false;
        int n = text.mid(i + 1, j - i - 1).toInt(&ok);
        // Digits that overflow an int get a number above kLargestTemplateSlot, so templates treat
        // them as literal text.
        if (!ok) n = INT_MAX;
        found.append({i, j - i + 1, n});
        i = j;
    }
    return found;
}

}  // namespace

int languageIndex(const QString& normalisedCode) {
    for (int i = 0; i < kLanguageCount; ++i) {
        if (normalisedCode == QLatin1String(kLanguageOrder[i])) return i;
    }
    // An unknown code falls back to index 0, which is Spanish.
    return 0;
}

QList<int> placeholderNumbers(const QString& text) {
    QList<int> numbers;
    for (const auto& p : scanPlaceholders(text)) numbers.append(p.number);
    return numbers;
}

QRegularExpression templatePattern(const QString& source) {
    QString pattern;
    qsizetype from = 0;
    for (const auto& p : scanPlaceholders(source)) {
        // Leaving `from` where it is makes the skipped placeholder part of the next escaped
        // literal.
        if (p.number > kLargestTemplateSlot) continue;
        pattern += QRegularExpression::escape(source.mid(from, p.at - from));
        // The class matches line breaks too, which a plain dot would not. Being lazy, the first
        // group takes as little as it can: "{0} · {1}" against "a · b · c" captures "a" and "b ·
        // c".
        pattern += QStringLiteral("([\\s\\S]*?)");
        from = p.at + p.length;
    }
    pattern += QRegularExpression::escape(source.mid(from));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// The pointer leads into the table's own hash, so it must not outlive the table.
const QString* TextTable::sourceOfTranslation(const QString& text) const {
    auto it = _reverse.constFind(text);
    return it == _reverse.constEnd() ? nullptr : &it.value();
}

void TextTable::addRow(TextRow row) {
    if (row.source.isEmpty() || _indices.contains(row.source)) return;
    // Taken before the append, the size is the position the row is about to get.
    _indices.insert(row.source, int(_rows.size()));
    _rows.append(std::move(row));
}

void TextTable::finish() {
    // Language by language, first row to last: a text that belongs to several
    // rows or languages maps to the last one written.
    for (int lang = 0; lang < kLanguageCount; ++lang) {
        for (const auto& row : _rows) {
            if (!row.entries[lang].isEmpty()) _reverse.insert(row.entries[lang], row.source);
        }
    }
    for (const auto& row : _rows) {
        QList<int> numbers;
        for (int n : placeholderNumbers(row.source)) {
            // The same limit as in templatePattern, so that capture k + 1 belongs to
            // placeholders[k].
            if (n <= kLargestTemplateSlot) numbers.append(n);
        }
        if (numbers.isEmpty()) continue;
        TextTemplate t;
        t.pattern = templatePattern(row.source);
        t.pattern.optimize();
        t.source = row.source;
        t.placeholders = numbers;
        // Sized by the largest number, not by the count: "{2} de {0}" needs 3 slots, although slot
        // 1 is never captured.
        t.slotCount = *std::max_element(numbers.begin(), numbers.end()) + 1;
        _templates.append(std::move(t));
    }
    auto literalLength = [](const TextTemplate& t) {
        qsizetype length = t.source.size();
        for (const auto& p : scanPlaceholders(t.source)) {
            if (p.number <= kLargestTemplateSlot) length -= p.length;
        }
        return length;
    };
    // Readers take the first template that matches, so the most specific must come first: "En {0}"
    // has 3 literal characters and precedes a bare "{0}" with none. Equal lengths keep row order.
    std::stable_sort(_templates.begin(), _templates.end(),
                     [&](const TextTemplate& a, const TextTemplate& b) { return literalLength(a) > literalLength(b); });
}

TextTable TextTable::fromDirectory(const QString& directory) {
    TextTable table;
    const QDir dir(directory);
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("text table %s cannot be read", qPrintable(name));
            continue;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            qWarning("text table %s is not a JSON array", qPrintable(name));
            continue;
        }
        for (const QJsonValue value : doc.array()) {
            // A value that is not an object becomes an empty one, whose row has no source and is
            // dropped by addRow.
            const QJsonObject object = value.toObject();
            TextRow row;
            const QString spanish = object.value(QLatin1String("es")).toString();
            for (int lang = 0; lang < kLanguageCount; ++lang) {
                const QString entry = object.value(QLatin1String(kLanguageOrder[lang])).toString();
                // A missing entry shows the Spanish text rather than nothing.
                row.entries[lang] = entry.isEmpty() ? spanish : entry;
            }
            const QString source = object.value(QLatin1String("source")).toString();
            row.source = source.isEmpty() ? spanish : source;
            table.addRow(std::move(row));
        }
    }
    table.finish();
    return table;
}

const TextTable& TextTable::instance() {
    static const TextTable table = fromDirectory(QStringLiteral(":/i18n/table"));
    return table;
}

}  // namespace korvelan::i18n
