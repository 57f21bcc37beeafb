// The sign-in page as a desktop user meets it, in each of the eight
// languages: texts shown as written ("&" included), nothing cut off at a
// wide or a narrow window, every control reachable by Tab in reading order
// and showing that it has the focus, and Escape taking a pushed page away.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "application/auth/login_page.h"
#include "application/components/gradient_button.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/enter_presses_buttons.h"
#include "platform/ui/navigator.h"
#include "tests/application/i18n/print_qstring.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// What a widget that takes mnemonics shows of its text: "&&" as "&", and a
// single "&" (the mnemonic marker) not at all.
QString shownText(const QString& text) {
    // Walks the text one character at a time: "Terms && privacy" gives "Terms & privacy", "A&B"
    // gives "AB", and a lone "&" at the end gives nothing.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') shown += u'&';
            // Steps onto the character after the marker, which is added here unless it is the
            // second "&" of a pair. The loop's own step then moves past it, so a pair is never
            // read as the start of another marker.
            ++i;
            if (i < text.size() && text[i] != u'&') shown += text[i];
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// A GradientButton is a button too but is left out, as its text is read from label() as it stands.
// QLabel gives "&" a special meaning only when it has a buddy.
bool takesMnemonics(const QWidget* widget) {
    if (qobject_cast<const QAbstractButton*>(widget)) return !qobject_cast<const GradientButton*>(widget);
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label && label->buddy();
}

// The GradientButton cast must come before the general button cast, which would match it as well
// and read text() instead. Widgets of other kinds give an empty string, which cutOff takes as
// nothing to check.
QString textOf(const QWidget* widget) {
    if (const auto* button = qobject_cast<const GradientButton*>(widget)) return button->label();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return shownText(button->text());
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->buddy() ? shownText(label->text()) : label->text();
    }
    return {};
}

class SignInPage : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        // The checks below compare pixel widths, which change with the font. A fatal failure in
        // SetUp keeps the test body from running with measures that mean nothing.
        ASSERT_EQ(QFontInfo(theme::font(15)).family(), QStringLiteral("DejaVu Sans"))
            << "the tests measure in DejaVu Sans";
        api = makeApi();
    }

    // The page as the root shows it: the first route of a window.
    LoginPage* open(bool passwordRequired = false) {
        // Builds the window, then the navigator on it, then the page that needs both. The language
        // callback really changes the UI language, as the program's root would, so a choice made
        // on the page takes effect.
        window = std::make_unique<QStackedWidget>();
        navigator = std::make_unique<Navigator>(window.get());
        page = new LoginPage(
            *api, [](const Json&) {}, [](const QString& code) { UiStrings::setCurrentLanguage(code); },
            passwordRequired, navigator.get());
        navigator->setRoot(page);
        window->resize(1280, 720);
        window->show();
        return page;
    }

    // A sign-out that could not forget the session: the keyring down, no
    // folder for the mark, the service out of reach.
    void leaveSessionOnDevice() {
        // The session is saved and restored while the storage still works; the sign-out needs one
        // to fail on.
        saveSession(QStringLiteral("m-drv1"));
        runTask(api->restore());
        // The mark's path treats "a-file" as a folder. The next lines create a plain file of that
        // name, so the folder cannot be made and the mark cannot be written.
        api->keepSignOutMarkIn(markFolder.filePath(QStringLiteral("a-file/signed-out.json")));
        QFile blocker(markFolder.filePath(QStringLiteral("a-file")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        storage->setUnavailable(true);
        // kAlways keeps dropping the connection, so a second attempt at signing out meets the same
        // failure as the first.
        service.script("POST", "/auth/logout", FakeReply::drop(), FakeKorvelanService::kAlways);
        EXPECT_ANY_THROW(runTask(api->logout()));
        // The storage comes back after the failed sign-out, since callers go on to store further
        // values and open the page.
        storage->setUnavailable(false);
        ASSERT_TRUE(api->sessionLeftOnDevice());
    }

    // The links share the object name "link" and are told apart by their linkKey property. An
    // unknown key gives null, which the text test uses to turn to field labels instead.
    QAbstractButton* link(const char* key) const {
        for (auto* button : page->findChildren<QAbstractButton*>(QStringLiteral("link"))) {
            if (button->property("linkKey").toString() == QLatin1String(key)) return button;
        }
        return nullptr;
    }

    // The first pass handles what a resize or language change has posted, the second delivers the
    // layout requests that came of it, and the third lets the widgets react to their new sizes.
    void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }

    // Members are destroyed from the last to the first: the navigator goes before the window it
    // works on, and the api outlives both, because the page in the window holds a reference to it.
    std::shared_ptr<KorvelanApi> api;
    QTemporaryDir markFolder;
    std::unique_ptr<QStackedWidget> window;
    std::unique_ptr<Navigator> navigator;
    QPointer<LoginPage> page;
};

// What is wrong with how `widget` shows its text in the room it was given
// (empty when nothing is cut off).
QString cutOff(QWidget* widget, QWidget* viewport) {
    const QString text = textOf(widget);
    if (text.trimmed().isEmpty()) return {};
    // The metrics must be those of the font the text is drawn in. For a GradientButton that is the
    // bold label font of the theme, not what font() returns.
    const QFontMetrics metrics(qobject_cast<GradientButton*>(widget)
                                   ? theme::font(GradientButton::kLabelPixelSize, QFont::Bold)
                                   : widget->font());
    QRect room = widget->contentsRect();
    bool wraps = false;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        wraps = label->wordWrap();
        // A QLabel's margin lies inside its contents rectangle, so it is taken off on all four
        // sides to get the room left for the text.
        room = room.marginsRemoved(QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
    } else if (auto* button = qobject_cast<TextButton*>(widget)) {
        wraps = true;
        // The button itself says how wide its text may run at its present width; the height loses
        // the padding above and below. Only the size of this rectangle is used later, so its
        // position does not matter.
        room = QRect(0, TextButton::kVerticalPadding, button->textWidthFor(button->width()),
                     button->height() - 2 * TextButton::kVerticalPadding);
    } else if (auto* button = qobject_cast<GradientButton*>(widget)) {
        wraps = true;
        // An icon takes its own width and the gap from the label's room; without an icon neither
        // is subtracted.
        const int iconPart = button->buttonIcon().isNull() ? 0 : GradientButton::kIconSize + GradientButton::kIconGap;
        room = QRect(0, GradientButton::kVerticalPadding,
                     button->width() - 2 * GradientButton::kHorizontalPadding - iconPart,
                     button->height() - 2 * GradientButton::kVerticalPadding);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // Other buttons are held to their own size hint, which covers text, icon and frame
        // together, so the measuring of lines further down does not apply to them.
        if (button->width() < button->sizeHint().width()) return QStringLiteral("narrower than its text");
        return {};
    }
    if (wraps) {
        // The box is over a million pixels high, so the height never limits the result and the
        // rectangle shows what the wrapped lines really need. Wrapping happens between words, so a
        // width beyond the room means that a single word does not fit.
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, text);
        if (needed.width() > room.width()) {
            return QStringLiteral("a word is wider than %1 px (needs %2)").arg(room.width()).arg(needed.width());
        }
        if (needed.height() > room.height()) {
            return QStringLiteral("%1 px high for %2 px of lines").arg(room.height()).arg(needed.height());
        }
    } else if (metrics.horizontalAdvance(text) > room.width()) {
        return QStringLiteral("%1 px wide for %2 px of text").arg(room.width()).arg(metrics.horizontalAdvance(text));
    }
    // Within every parent up to the visible area, left to right.
    for (QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        const QRect inOuter(widget->mapTo(outer, QPoint(0, 0)), widget->size());
        // QRect::right() is the last column inside, one less than left plus width. In a parent 420
        // wide, a child at 20 with width 400 ends at 419 and fits; with width 401 it ends at 420
        // and sticks out.
        if (inOuter.left() < 0 || inOuter.right() > outer->width() - 1) {
            return QStringLiteral("sticks out of %1 (%2..%3 of %4)")
                .arg(outer->objectName().isEmpty() ? QString::fromLatin1(outer->metaObject()->className())
                                                   : outer->objectName())
                .arg(inOuter.left())
                .arg(inOuter.right())
                .arg(outer->width());
        }
        // The viewport is still checked, and then the walk ends: what lies outside it has no
        // bearing on what can be seen.
        if (outer == viewport) break;
    }
    return {};
}

TEST_F(SignInPage, NoTextIsCutOffInAnyLanguageAtAWideOrANarrowWindow) {
    // Every text the page can show at once: the notices, all the links.
    leaveSessionOnDevice();
    // The stored receipt makes the deletion-receipt link appear. It is in place before the page
    // opens, as is the session left behind, so both extra texts take part in the measuring.
    store(QStringLiteral("korvelan_deletion_receipt"), QStringLiteral("receipt"));
    open(true);
    ASSERT_TRUE(page->findChild<QLabel*>(LoginController::kSessionKeptKey)->isVisible());
    ASSERT_TRUE(spinUntil([&] { return link("deletion-receipt")->isVisible(); }));
    QWidget* viewport = page->findChild<QScrollArea*>(QStringLiteral("login-scroll"))->viewport();
    QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOT_DIR));

    for (const QSize size : {QSize(1280, 720), QSize(420, 720)}) {
        window->resize(size);
        for (const QString& language : UiStrings::languageCodes()) {
            UiStrings::setCurrentLanguage(language);
            for (const bool registration : {false, true}) {
                // switchMode is a toggle, so it is called only when the page is in the other mode.
                // After the first language the page is still in registration and the next round
                // starts by switching back.
                if (page->controller().registrationMode() != registration) page->controller().switchMode();
                settle();
                SCOPED_TRACE(QStringLiteral("%1 at %2 px%3")
                                 .arg(language)
                                 .arg(size.width())
                                 .arg(registration ? QStringLiteral(", registration") : QString())
                                 .toStdString());
                // Content no wider than the viewport means that nobody has to scroll sideways to
                // read it.
                EXPECT_LE(viewport->findChild<QWidget*>(QStringLiteral("login-content"))->width(), viewport->width());
                for (QWidget* widget : page->findChildren<QWidget*>()) {
                    if (!widget->isVisible()) continue;
                    const QString fault = cutOff(widget, viewport);
                    EXPECT_TRUE(fault.isEmpty()) << textOf(widget).toStdString() << ": " << fault.toStdString();
                }
                if (auto* choice = page->findChild<QComboBox*>(QStringLiteral("language-choice"))) {
                    // A combo box shortens its text with dots instead of overflowing, which cutOff
                    // cannot see; being narrower than the size hint is the sign of it.
                    EXPECT_GE(choice->width(), choice->sizeHint().width()) << "the language name is elided";
                }
                // One language and one mode are enough for the pictures, which gives two files,
                // named by the widths 1280 and 420.
                if (language == QLatin1String("bg") && !registration) {
                    // The whole content, the part below the window included.
                    const QString path = QStringLiteral(KORVELAN_SCREENSHOT_DIR "/sign_in_bg_%1.png").arg(size.width());
                    EXPECT_TRUE(viewport->findChild<QWidget*>(QStringLiteral("login-content"))->grab().save(path));
                }
            }
        }
    }
}

TEST_F(SignInPage, ButtonsAndLabelsShowTheirTextAsWrittenInEveryLanguage) {
    store(QStringLiteral("korvelan_deletion_receipt"), QStringLiteral("receipt"));
    open();
    ASSERT_TRUE(spinUntil([&] { return link("deletion-receipt")->isVisible(); }));
    // The Spanish source text is the key for looking up the translation, so a row names where a
    // text stands and what it has to say in whichever language is set.
    const struct {
        const char* key;  // a link's key, or a field's object name for its label
        const char* source;
    } texts[] = {
        {"mode-switch", "Registrar una nueva empresa"},
        {"contractor-join", "Soy autónomo · Tengo una invitación"},
        {"legal", "Términos y privacidad / Terms & privacy"},
        {"user-guide", "Guía de uso"},
        {"password-recovery", "Recuperar contraseña"},
        {"account-deletion", "Eliminar mi cuenta"},
        {"deletion-receipt", "Ver justificante de eliminación"},
        {"language-choice", "Idioma"},
        {"company-code", "Código de empresa"},
        {"username", "Nombre de usuario"},
        {"password", "Contraseña"},
    };
    // The visible label of a field has no name of its own to search for; it is found through its
    // buddy, the field it belongs to.
    const auto labelFor = [&](const QString& name) -> QWidget* {
        for (auto* label : page->findChildren<QLabel*>()) {
            if (label->buddy() && label->buddy()->objectName() == name) return label;
        }
        return nullptr;
    };
    for (const QString& language : UiStrings::languageCodes()) {
        SCOPED_TRACE(language.toStdString());
        UiStrings::setCurrentLanguage(language);
        settle();
        for (const auto& row : texts) {
            QWidget* widget = link(row.key);
            if (!widget) widget = labelFor(QString::fromUtf8(row.key));
            ASSERT_NE(widget, nullptr) << row.key;
            // textOf undoes the escaping, so a text with "&" matches only if the widget holds it
            // as "&&". Set unescaped, the sign would vanish and the comparison would fail.
            EXPECT_EQ(textOf(widget), UiStrings::lookup(language, QString::fromUtf8(row.source))) << row.key;
        }
        // No button or label on the page carries a keyboard mnemonic, and
        // each of them renders.
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            // A mnemonic would come from a single "&" left in a text. The raw text is tested here,
            // not the shown one, from which the marker has already been removed.
            if (!takesMnemonics(widget)) continue;
            const QString text = qobject_cast<QAbstractButton*>(widget) ? qobject_cast<QAbstractButton*>(widget)->text()
                                                                        : qobject_cast<QLabel*>(widget)->text();
            EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
            if (widget->isVisible()) {
                EXPECT_FALSE(widget->grab().isNull());
            }
        }
    }
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // The loop compares the page with the same tables it draws from; this fixed English text
    // checks one entry independently of them.
    EXPECT_EQ(textOf(link("legal")), QStringLiteral("Terms & privacy"));
}

// The name a failure message gives a control.
QString nameOf(const QWidget* widget) {
    // The key is tried first, because the object name is the same for every link and would not
    // tell which one failed.
    const QString key = widget->property("linkKey").toString();
    return key.isEmpty() ? widget->objectName() : key;
}

TEST_F(SignInPage, TabGoesThroughEveryControlInReadingOrderAndEachShowsItsFocus) {
    store(QStringLiteral("korvelan_deletion_receipt"), QStringLiteral("receipt"));
    open();
    ASSERT_TRUE(spinUntil([&] { return link("deletion-receipt")->isVisible(); }));
    // Qt gives a widget the keyboard focus only in an active window; before that, focusWidget()
    // would return null.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* start = page->findChild<QComboBox*>(QStringLiteral("language-choice"));
    start->setFocus(Qt::TabFocusReason);

    QStringList order;
    QList<QWidget*> stops;
    QList<QImage> focused;
    // The walk ends when Tab comes round to the first stop, after 13 controls here. The limit of
    // 40 ends it if focus gets caught in a loop that leaves the first stop out.
    for (int i = 0; i < 40; ++i) {
        QWidget* current = QApplication::focusWidget();
        ASSERT_NE(current, nullptr);
        if (!stops.isEmpty() && current == stops.first()) break;
        order << nameOf(current);
        stops << current;
        EXPECT_TRUE(current->isVisible() && current->width() > 0 && current->height() > 0)
            << nameOf(current).toStdString() << " is an invisible tab stop";
        // The picture with focus is taken before Tab is pressed, as the key moves the focus on and
        // the control is then drawn without it.
        focused << current->grab().toImage();
        QTest::keyClick(current, Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"language-choice", "company-code", "username", "password", "password-toggle",
                                  "submit", "mode-switch", "contractor-join", "legal", "user-guide",
                                  "password-recovery", "account-deletion", "deletion-receipt"}));

    // Each stop looks different while it has the focus.
    for (qsizetype i = 0; i < stops.size(); ++i) {
        // Moving focus to the next stop takes it from stop i; the modulo makes the last one hand
        // it to the first. The control is then drawn again and must differ from its picture with
        // focus.
        stops[(i + 1) % stops.size()]->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_NE(stops[i]->grab().toImage(), focused[i]) << nameOf(stops[i]).toStdString() << " shows no focus";
    }

    // Shift+Tab from the first field goes back to the language choice.
    page->input(LoginController::Field::CompanyCode)->setFocus(Qt::TabFocusReason);
    // Shift with Tab reaches Qt as Key_Backtab, not as Key_Tab with a modifier.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), start);
}

TEST_F(SignInPage, EscapeClosesAPageOpenedFromALinkAndGivesTheLinkItsFocusBack) {
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QAbstractButton* guide = link("user-guide");
    guide->setFocus(Qt::TabFocusReason);
    QTest::keyClick(guide, Qt::Key_Space);
    // Depth 1 is the sign-in page alone and 2 adds the page just opened. The test stops here on
    // any other depth, since the next line would look at the wrong page.
    ASSERT_EQ(navigator->depth(), 2u);
    QWidget* opened = navigator->widgetOf(navigator->top());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(opened->isAncestorOf(QApplication::focusWidget())) << "the opened page has the keyboard";

    // The key goes to whatever has the focus inside the opened page, as it would from a real
    // keyboard, so it must find its way up from there to what closes the page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(navigator->depth(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), guide);

    // Escape on the sign-in page itself leaves it where it is.
    QTest::keyClick(guide, Qt::Key_Escape);
    EXPECT_EQ(navigator->depth(), 1u);
    EXPECT_EQ(window->currentWidget(), page.data());
}

// Escape leaves registration mode as "Ya tengo un código de empresa" does;
// Enter on a focused link presses it as Space does.
TEST_F(SignInPage, EscapeLeavesRegistrationAndEnterPressesTheFocusedLink) {
    // Installed before the first key is sent, because the Enter press on the link below depends on
    // it.
    EnterPressesButtons::install();
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QAbstractButton* modeSwitch = link("mode-switch");
    modeSwitch->setFocus(Qt::TabFocusReason);
    QTest::keyClick(modeSwitch, Qt::Key_Return);
    ASSERT_TRUE(page->controller().registrationMode()) << "Enter did not press the focused link";

    QWidget* field = page->findChild<QLineEdit*>(QStringLiteral("company-name"));
    // Escape is tried from inside a text field when the form shows one, the harder case, as the
    // field sees the key first. Otherwise the link takes its place.
    QWidget* target = field && field->isVisible() ? field : modeSwitch;
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_FALSE(page->controller().registrationMode());
    EXPECT_EQ(navigator->depth(), 1u);

    // In sign-in mode Escape changes nothing.
    QTest::keyClick(modeSwitch, Qt::Key_Escape);
    EXPECT_FALSE(page->controller().registrationMode());
    EXPECT_EQ(window->currentWidget(), page.data());
}

// In the default window of a full HD screen (1278 × 693 inside its frame)
// the language choice and the recovery link are in view without scrolling.
TEST_F(SignInPage, TheDefaultWindowShowsTheLanguageChoiceAndTheRecoveryLink) {
    open();
    window->resize(1278, 693);
    // The new size reaches the controls through layout requests, so their positions are read after
    // these have been handled.
    settle();
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("login-scroll"));
    ASSERT_NE(scroll, nullptr);
    const QRect visible = scroll->viewport()->rect();
    for (QWidget* wanted : {static_cast<QWidget*>(page->findChild<QComboBox*>(QStringLiteral("language-choice"))),
                            static_cast<QWidget*>(link("password-recovery"))}) {
        ASSERT_NE(wanted, nullptr);
        // Both rectangles are in the viewport's coordinates, and contains() asks for the whole
        // control: one cut by the lower edge, even by a pixel, counts as out of view.
        const QRect at(wanted->mapTo(scroll->viewport(), QPoint(0, 0)), wanted->size());
        EXPECT_TRUE(visible.contains(at))
            << wanted->objectName().toStdString() << " at " << at.y() << ".." << at.bottom() << " of "
            << visible.height() << ", content " << scroll->widget()->height();
    }
}

}  // namespace
