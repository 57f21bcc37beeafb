/*
 * Shows one legal bundle as three tabs under a title bar, with a button to the guide below. The
 * constructor lays out the fixed parts and hands build to UiStrings::localized; build sets the
 * texts and makes one empty holder per section, and fillTab puts the content in a holder the first
 * time its tab is needed. buildTab turns the JSON into a column of labels, which showInTurns
 * reveals in batches. Tabs, holders and section keys share one index, so their order must stay the
 * same.
 */
#include "application/account/legal_documents_page.h"
#include "application/account/account_security_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "application/account/legal_bundle.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

constexpr int kColumnWidth = 820;

// Ties a key of the bundle's provider map to its label in both languages. The pointers refer to
// string literals, so providerLabels can hand the keys out without copying them.
struct ProviderLine {
    const char* key;
    const char* spanish;
    const char* english;
};

// The order here is the order on the page. providerLabels and buildTab loop over this table, so a
// new line needs no other change in this file.
constexpr ProviderLine kProviderLines[] = {
    {"legal_name", "Prestador", "Provider"},
    {"tax_id", "NIF / CIF", "Tax ID"},
    {"address", "Dirección", "Address"},
    {"country", "País", "Country"},
    {"contact_email", "Contacto", "Contact"},
    {"privacy_email", "Contacto de privacidad", "Privacy contact"},
    {"registry", "Registro mercantil", "Business register"},
    {"governing_law", "Ley aplicable", "Applicable law"},
    {"courts", "Foro", "Forum"},
    {"retention_schedule", "Conservación", "Retention schedule"},
    {"hosting_locations", "Alojamiento", "Hosting locations"},
    {"subprocessors", "Subencargados", "Subprocessors"},
    {"international_transfers", "Transferencias internacionales", "International transfers"},
    {"return_deletion_procedure", "Devolución y supresión", "Return and deletion"},
    {"security_measures", "Medidas de seguridad", "Security measures"},
};

// The language of the labels that stand with the documents: English for an
// English bundle, Spanish for any other.
QString labelLanguage(bool english) { return english ? QStringLiteral("en") : QStringLiteral("es"); }

// A label in the documents' language, through the text tables.
QString label(bool english, const char* spanish, const char* englishForm) {
    // The table's literals hold accented letters such as those in "Dirección", so they are decoded
    // as UTF-8 before the lookup.
    return UiStrings::lookup(labelLanguage(english), QString::fromUtf8(english ? englishForm : spanish));
}

// Characters laid out in one turn of the event loop, about a few paragraphs.
constexpr qsizetype kCharactersPerTurn = 8'000;

// A document may be long, and every label of it is measured as it first
// shows: the widgets of a tab show a few thousand characters at a time, one
// turn of the event loop each, so the page keeps answering while the rest of
// it appears. `waiting` is in the order they show, top first.
void showInTurns(QWidget* column, QList<QWidget*> waiting) {
    qsizetype taken = 0;
    while (!waiting.isEmpty()) {
        QWidget* next = waiting.first();
        const auto* label = qobject_cast<QLabel*>(next);
        // Widgets other than labels, such as the divider, cost nothing. A section body is counted
        // with its markup.
        const qsizetype size = label ? label->text().size() : 0;
        // With labels of 5,000, 2,500 and 1,000 characters, the first two make 7,500 and the third
        // would make 8,500, so it waits for the next turn. The test on `taken` lets a label longer
        // than the limit through when nothing has been counted yet; without it that label would
        // wait forever.
        if (taken > 0 && taken + size > kCharactersPerTurn) break;
        taken += size;
        next->setVisible(true);
        waiting.removeFirst();
    }
    if (waiting.isEmpty()) return;
    // A child that was not hidden explicitly would appear together with its column, so the rest is
    // hidden before control returns to the event loop.
    for (QWidget* later : waiting) later->setVisible(false);
    // The column owns them: a tab made again drops what it still waits for.
    QTimer::singleShot(0, column, [column, waiting] { showInTurns(column, waiting); });
}

// The documents and the provider's details come from the service.
QLabel* text(const QString& content, QWidget* parent, const QString& objectName = {}) {
    // Cut as the label cuts it when it shows, before then: a label waiting
    // to show is counted by what it will show.
    auto* label = new WrapAnywhereLabel(WrapAnywhereLabel::capped(content), parent);
    label->setFont(theme::font(15));
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

}  // namespace

const QStringList& LegalDocumentsPage::sectionKeys() {
    // A key's position is its tab index. build sets the tab texts by number in this same order, so
    // a new key also needs a text there.
    static const QStringList keys{QStringLiteral("terms"), QStringLiteral("privacy"), QStringLiteral("dpa")};
    return keys;
}

QList<QPair<const char*, QString>> LegalDocumentsPage::providerLabels(const QString& language) {
    // Only the exact code "en" selects English; any other code, an empty one included, gets the
    // Spanish labels.
    const bool english = language == QLatin1String("en");
    QList<QPair<const char*, QString>> labels;
    for (const ProviderLine& line : kProviderLines)
        labels.append({line.key, label(english, line.spanish, line.english)});
    return labels;
}

LegalDocumentsPage::LegalDocumentsPage(Json bundle, const QString& initialSection, std::function<void()> onOpenGuide,
                                       Navigator* navigator, QWidget* parent)
    : QWidget(parent), _bundle(std::move(bundle)), _onOpenGuide(std::move(onOpenGuide)), _navigator(navigator) {
    theme::setUpPage(this, QStringLiteral("legal-documents-page"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const account_parts::TitleBar bar = account_parts::makeTitleBar(this, _navigator, QStringLiteral("legal-back"));
    _back = bar.back;
    _title = bar.title;
    outer->addWidget(bar.bar);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("legal-tabs"));
    _tabs->setExpanding(false);
    _tabs->setUsesScrollButtons(true);
    _tabs->setDrawBase(false);
    _tabs->setFont(theme::font(15, QFont::DemiBold));
    // The tabs start without text, because build names them and does so again whenever it runs.
    for (int i = 0; i < sectionKeys().size(); ++i) _tabs->addTab(QString());
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(16, 0, 16, 0);
    tabRow->addWidget(_tabs, 1);
    outer->addLayout(tabRow);

    _pages = new QStackedWidget(this);
    outer->addWidget(_pages, 1);

    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("legal-bottom"));
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 10, 16, 14);
    _guide = new QPushButton(bottom);
    _guide->setObjectName(QStringLiteral("legal-open-guide"));
    _guide->setIcon(bookIcon());
    _guide->setIconSize(QSize(20, 20));
    _guide->setCursor(Qt::PointingHandCursor);
    _guide->setFont(theme::font(15, QFont::DemiBold));
    bottomLayout->addWidget(_guide, 0, Qt::AlignHCenter);
    outer->addWidget(bottom);

    // The markers are filled by number in a single call, so a colour can serve several rules. The
    // :focus rule for buttons stands after the :flat one because both weigh the same and the later
    // wins; the other way round, a focused back button would keep a transparent border. The scroll
    // bar rules are appended after the substitution, so a percent sign in them is not taken for a
    // marker.
    setStyleSheet(
        QStringLiteral("#legal-documents-page QLabel#page-title { color: %1; }"
                       "#legal-documents-page QLabel#legal-pending { color: %4; background: %7; border: 1px solid %8;"
                       " border-radius: 10px; padding: 8px 12px; font-weight: 600; }"
                       "#legal-documents-page QLabel#legal-version, #legal-documents-page QLabel#legal-provider-line {"
                       " color: %2; }"
                       "#legal-documents-page QLabel#legal-empty { color: %2; }"
                       "#legal-documents-page QFrame#legal-divider { background: %5; }"
                       "#legal-documents-page QTabBar::tab { background: transparent; color: %2; padding: 10px 16px;"
                       " border: none; border-bottom: 3px solid transparent; font-weight: 600; }"
                       "#legal-documents-page QTabBar::tab:selected { color: %3; border-bottom-color: %3; }"
                       "#legal-documents-page QTabBar:focus { border: 1px dashed %3; }"
                       "#legal-documents-page QPushButton { background: transparent; color: %3; border: 1px solid %3;"
                       " border-radius: 20px; padding: 8px 18px; font-weight: 600; }"
                       "#legal-documents-page QPushButton:flat { border-color: transparent; border-radius: 8px;"
                       " padding: 6px 10px; }"
                       "#legal-documents-page QPushButton:focus { border: 2px solid %3; }"
                       "#legal-documents-page QFrame#legal-bottom { background: %6; border-top: 1px solid %5; }")
            .arg(theme::kInk.name(), theme::kInkMuted.name(), theme::kPrimary.name(), theme::kNoticeInk.name(),
                 theme::kCardBorder.name(), theme::kSurface.name(), theme::kNoticeFill.name(),
                 theme::kNoticeBorder.name()) +
        theme::scrollBarStyleSheet());

    // Connected only now because adding the first tab already emits currentChanged, at a time when
    // `_pages` does not exist yet. The handler fills the tab before switching to it, so an empty
    // holder is not what the user sees first.
    connect(_tabs, &QTabBar::currentChanged, this, [this](int index) {
        fillTab(index);
        _pages->setCurrentIndex(index);
    });
    connect(_guide, &QPushButton::clicked, this, [this] {
        // The callback may be empty; the button then stays visible and a click does nothing.
        if (_onOpenGuide) _onOpenGuide();
    });
    UiStrings::localized(this, [this] { build(); });
    // Comes after build has been handed over, since it fills one of the holders that build makes.
    openSection(initialSection);
}

QString LegalDocumentsPage::currentSection() const {
    // With no current tab the index is -1, and the fallback gives the first key, "terms".
    return sectionKeys().value(_tabs->currentIndex(), sectionKeys().first());
}

void LegalDocumentsPage::openSection(const QString& section) {
    const qsizetype index = sectionKeys().indexOf(section);
    // An unknown section opens the first tab. Setting the index that is already current emits no
    // signal, as when "terms" is opened on a new page, so the two lines below do the handler's
    // work themselves; when the handler did run, repeating it changes nothing.
    _tabs->setCurrentIndex(index < 0 ? 0 : static_cast<int>(index));
    fillTab(_tabs->currentIndex());
    _pages->setCurrentIndex(_tabs->currentIndex());
}

void LegalDocumentsPage::fillTab(int index) {
    QWidget* holder = _pages->widget(index);
    // A holder with an item in its layout is already filled, which makes repeated calls harmless.
    // The null check covers an index of -1 and a call made before the holders exist.
    if (!holder || holder->layout()->count() > 0) return;
    holder->layout()->addWidget(buildTab(sectionKeys().at(index)));
}

void LegalDocumentsPage::build() {
    // The title and the tabs follow the bundle's language, so they match the documents beside
    // them; the back and guide buttons get their text through tr instead.
    const bool english = legal::language(_bundle) == QLatin1String("en");
    _title->setText(label(english, "Información legal", "Legal information"));
    setShownText(_back, korvelan::tr("Volver"));
    // A tab text treats an ampersand as a shortcut marker, so the labels are escaped first.
    _tabs->setTabText(0, escapeMnemonics(label(english, "Términos", "Terms")));
    _tabs->setTabText(1, escapeMnemonics(label(english, "Privacidad", "Privacy")));
    _tabs->setTabText(2, escapeMnemonics(label(english, "Tratamiento de datos", "Data processing")));
    setShownText(_guide, korvelan::tr("Guía de uso"));

    // The tabs' contents are made again in the new language. A tab is made
    // when it is first opened: a document may be long, and laying out three
    // of them at once keeps the page from opening for seconds.
    const int current = _tabs->currentIndex();
    // removeWidget only takes a page out of the stack and does not delete it, hence the separate
    // deleteLater, which waits for the event loop in case the old page is still in use. Emptying
    // the stack does not touch `_tabs`, so the index read above still names the tab the user was
    // on.
    while (_pages->count() > 0) {
        QWidget* old = _pages->widget(0);
        _pages->removeWidget(old);
        old->deleteLater();
    }
    // Every key gets a holder even while it is empty; otherwise the stack's indexes would no
    // longer match those of the tabs.
    for (int i = 0; i < sectionKeys().size(); ++i) {
        auto* holder = new QWidget;
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        _pages->addWidget(holder);
    }
    fillTab(current < 0 ? 0 : current);
    _pages->setCurrentIndex(current < 0 ? 0 : current);
}

// Returns a scroll area without a parent, which fillTab's layout then adopts. Widgets are added
// from top to bottom, and that order is also the order in which they are revealed.
QWidget* LegalDocumentsPage::buildTab(const QString& section) {
    const bool english = legal::language(_bundle) == QLatin1String("en");
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("legal-tab-") + section);
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width; with the horizontal bar switched off, anything
    // wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(20, 16, 20, 24);
    auto* column = new QWidget(holder);
    column->setMaximumWidth(kColumnWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Only the column has a stretch factor, so it takes the width up to its maximum and the two
    // spacers share what remains. In a holder 1,000 wide, the margins leave 960: the column gets
    // 820 and each side 70.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    // setWidget takes ownership of the holder and turns its background filling on, so the call
    // that turns it off has to come afterwards.
    scroll->setWidget(holder);
    // The page's background shows through the scrolled column.
    holder->setAutoFillBackground(false);

    const Json* document = legal::document(_bundle, section);
    if (!document) {
        // A bundle without this document has nothing to show on the tab.
        layout->addWidget(text(korvelan::tr("Los documentos legales no están disponibles en este momento."), column,
                               QStringLiteral("legal-empty")));
        // Takes up the spare height, which keeps the message at the top of the tab.
        layout->addStretch(1);
        return scroll;
    }

    // Any status other than "approved", a missing one included, puts this notice above the title,
    // and the document is still shown below it.
    if (!legal::approved(_bundle)) {
        layout->addWidget(text(korvelan::tr("Información del prestador pendiente de completar."), column,
                               QStringLiteral("legal-pending")));
    }
    QLabel* heading = text(legal::title(*document), column, QStringLiteral("legal-title"));
    heading->setFont(theme::font(25, QFont::Bold));
    layout->addWidget(heading);
    // Version "3" of an English bundle reads "Version 3 · EN".
    layout->addWidget(text(label(english, "Versión", "Version") + QLatin1Char(' ') + legal::version(_bundle) +
                               QStringLiteral(" · ") + legal::language(_bundle).toUpper(),
                           column, QStringLiteral("legal-version")));
    layout->addWidget(text(legal::summary(_bundle), column, QStringLiteral("legal-summary")));
    for (const auto& [key, name] : providerLabels(legal::language(_bundle))) {
        // A missing and an empty value look the same to the reader: the line stays and says that
        // nothing was given, instead of disappearing.
        const QString value = legal::providerValue(_bundle, key).value_or(korvelan::tr("No indicado"));
        layout->addWidget(
            text(labelledText(name, value, labelLanguage(english)), column, QStringLiteral("legal-provider-line")));
    }
    auto* divider = new QFrame(column);
    divider->setObjectName(QStringLiteral("legal-divider"));
    // The line is a frame one pixel high, coloured through its object name in the style sheet.
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    for (const auto& [sectionHeading, body] : legal::sections(*document)) {
        QLabel* head = text(sectionHeading, column, QStringLiteral("legal-section-heading"));
        head->setFont(theme::font(18, QFont::Bold));
        layout->addWidget(head);
        // Rich text only for the line height: the body itself is escaped.
        QLabel* paragraph = text(QString(), column, QStringLiteral("legal-section-body"));
        paragraph->setTextFormat(Qt::RichText);
        // The order matters: the body is cut while still plain, so the cut cannot split an entity
        // or a tag, then escaped, and only then are its newlines replaced. Escaping last would
        // turn the inserted line breaks into visible text.
        paragraph->setText(QStringLiteral("<p style=\"line-height: 155%\">") +
                           WrapAnywhereLabel::capped(body).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
                           QStringLiteral("</p>"));
        paragraph->setFont(theme::font(16));
        layout->addWidget(paragraph);
    }
    layout->addStretch(1);
    QList<QWidget*> shown;
    for (int i = 0; i < layout->count(); ++i) {
        // The stretch at the end is a layout item without a widget, so it is passed over.
        if (QWidget* widget = layout->itemAt(i)->widget()) shown.append(widget);
    }
    // The first batch is chosen here, before the tab is returned, so the remaining labels are
    // already hidden when the tab goes into the page.
    showInTurns(column, shown);
    return scroll;
}

}  // namespace korvelan
