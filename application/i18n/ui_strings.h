#pragma once
// The text tables and everything around them: the current UI language,
// lookup, formatting with the trip-count plural, translation of texts that the
// service sends back, the generic failure text, notification titles, a
// trailer's parking presence and the date helpers.
//
// Every source text is written in the code in Spanish (a few in English) and
// looked up in the tables compiled in from :/i18n/table/*.json. All of this
// runs on the interface thread.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>

#include "application/core/json_value.h"

namespace korvelan {

// One argument of a formatted text: a value with a text form, an absent value
// (shown as the empty text) or an error (shown as UiStrings::serverError of
// its text form).
class TrArg {
public:
    enum class Kind { Absent, Text, Error };

    TrArg() = default;
    TrArg(std::nullptr_t) {}
    TrArg(const QString& text) : _kind(Kind::Text), _text(text) {}
    TrArg(const char* text) : _kind(text ? Kind::Text : Kind::Absent), _text(QString::fromUtf8(text)) {}
    TrArg(bool value) : _kind(Kind::Text), _text(value ? QStringLiteral("true") : QStringLiteral("false")) {}
    TrArg(int value) : _kind(Kind::Text), _text(QString::number(value)) {}
    TrArg(long value) : _kind(Kind::Text), _text(QString::number(value)) {}
    TrArg(long long value) : _kind(Kind::Text), _text(QString::number(value)) {}
    TrArg(unsigned value) : _kind(Kind::Text), _text(QString::number(value)) {}
    TrArg(unsigned long value) : _kind(Kind::Text), _text(QString::number(value)) {}
    TrArg(unsigned long long value) : _kind(Kind::Text), _text(QString::number(value)) {}
    TrArg(double value);
    // A service value: null is absent, texts and numbers as sent.
    TrArg(const Json& value);

    // An error argument. Errors that offer a toString() (the service client's
    // error does) are shown by it, others by what().
    template <typename E>
    requires std::derived_from<E, std::exception> TrArg(const E& error) : _kind(Kind::Error) {
        if constexpr (requires { QString(error.toString()); }) {
            _text = QString(error.toString());
        } else {
            _text = QString::fromUtf8(error.what());
        }
    }
    static TrArg error(const QString& textForm) {
        TrArg arg(textForm);
        arg._kind = Kind::Error;
        return arg;
    }

    Kind kind() const { return _kind; }
    const QString& text() const { return _text; }

private:
    Kind _kind = Kind::Absent;
    QString _text;
};

using TrArgs = QList<TrArg>;

// Emits languageChanged whenever the current UI language takes a new value.
class UiLanguageNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void languageChanged(const QString& language);
};

class UiStrings {
public:
    // The eight language codes, in the order of the table's language lists.
    static const QStringList& languageCodes();

    // One process-wide, always normalised code; "es" until set.
    static QString currentLanguage();
    // Normalises the code, stores it and, when it changed, tells every
    // component built through localized().
    static void setCurrentLanguage(const QString& code);

    static QString normalize(const QString& code);
    static QString lookup(const QString& language, const QString& text);
    // The text in `locale` (or the current language when empty) with its
    // placeholders filled; "{0} viajes" takes the plural form of its count.
    static QString format(const QString& text, const TrArgs& args = {}, const QString& locale = {});
    // A text received from the service, in the current language.
    static QString owned(const QString& text);
    // What to show for a failure message: its translation, the text itself
    // when it is known, or the generic failure text.
    static QString serverError(const QString& text);
    // The title of an inbox notification (reads "title" and "kind").
    static QString notice(const Json& notification);
    // One line for a trailer's presence in a parking; a null presence or one
    // that is not an object gives the empty text.
    static QString parkingPresence(const Json& presence);

    // Weekday, day, month name and (unless `year` is false) year, with the
    // first letter in upper case. A date-time is taken in local time.
    static QString fullDate(const QDate& date, bool year = true);
    static QString fullDate(const QDateTime& moment, bool year = true);
    // Abbreviated weekday names, Monday to Sunday.
    static QStringList weekdays();
    // Month name and year.
    static QString monthYear(const QDate& date);
    static QString monthYear(const QDateTime& moment);

    static UiLanguageNotifier* notifier();

    // Builds a component's texts now and again on every language change, for
    // as long as `context` lives. Calling it again on the same context (a
    // rebuild) replaces the builder that language changes run.
    template <typename Builder>
    static auto localized(QObject* context, Builder builder) -> std::invoke_result_t<Builder&> {
        registerLocalized(context, [builder]() mutable { (void)builder(); });
        return builder();
    }

private:
    static void registerLocalized(QObject* context, std::function<void()> rebuild);
};

// One UI language: its code and its name in that language.
struct KorvelanLanguage {
    QString code;
    QString name;
    // es, ro, en, fr, it, bg, de, pl, in that order.
    static const QList<KorvelanLanguage>& all();
};

// The time zone of the device at this moment as the platform names it (an
// IANA name such as "Europe/Madrid" where the platform has one).
QString deviceTimeZone();

}  // namespace korvelan
