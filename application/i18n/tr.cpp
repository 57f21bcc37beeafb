#include "application/i18n/tr.h"

namespace korvelan {

QString formatPlaceholders(const QString& text, const QStringList& args) {
    if (args.isEmpty()) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'{') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j].isDigit() && text[j].unicode() < 128) ++j;
            if (j > i + 1 && j < text.size() && text[j] == u'}') {
                bool ok = false;
                const int n = text.mid(i + 1, j - i - 1).toInt(&ok);
                if (ok && n >= 0 && n < args.size()) {
                    out += args[n];
                    i = j;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

QString tr(const QString& source, const QStringList& args) { return formatPlaceholders(source, args); }

}  // namespace korvelan
