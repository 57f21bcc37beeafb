// The composer's rules without a widget: the keys that send, file limits and
// content types, mention insertion, the client id of retries, the ids' form
// and the shared-address form of a body.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "application/app/chat/chat_composer_rules.h"
#include "application/app/chat/chat_ids.h"

using namespace korvelan;
using namespace korvelan::chat_composer;

TEST(ChatComposerRules, OnlyTheMainEnterWithoutShiftOrCompositionSends) {
    struct Case {
        const char* label;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool composing;
        bool sends;
    };
    // Qt reports the main Enter as Key_Return and the keypad's as Key_Enter, so the two can be
    // told apart by key alone. During a composition Enter belongs to the input method, which uses
    // it to accept the text being composed.
    const Case cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, false, true},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, false, false},
        {"the keypad's Enter", Qt::Key_Enter, Qt::KeypadModifier, false, false},
        {"Enter during a composition", Qt::Key_Return, Qt::NoModifier, true, false},
        {"a letter", Qt::Key_A, Qt::NoModifier, false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sendsOnEnter(c.key, c.modifiers, c.composing), c.sends) << c.label;
}

TEST(ChatComposerRules, FilesAreCheckedAndTypedByName) {
    // The limit itself is still accepted and one byte more is refused. Zero bytes are reported as
    // a file that could not be read, not as a matter of size.
    EXPECT_EQ(fileRefusal(kMaxFileBytes), std::nullopt);
    EXPECT_EQ(fileRefusal(kMaxFileBytes + 1), QStringLiteral("El archivo supera 10 MB."));
    EXPECT_EQ(fileRefusal(0), QStringLiteral("No se pudo leer el archivo."));
    struct Case {
        const char* name;
        bool pdf;
        const char* type;
    };
    // The pdf flag wins over the name, as "x.png" shows. Otherwise the ending decides without
    // regard to case, and a name with no extension counts as JPEG.
    const Case cases[] = {{"FOTO.PNG", false, "image/png"},         {"a.webp", false, "image/webp"},
                          {"a.jpeg", false, "image/jpeg"},          {"sin_extension", false, "image/jpeg"},
                          {"albaran.pdf", true, "application/pdf"}, {"x.png", true, "application/pdf"}};
    for (const Case& c : cases) EXPECT_EQ(contentTypeFor(QString::fromLatin1(c.name), c.pdf), c.type) << c.name;
}

TEST(ChatComposerRules, AMentionReplacesTheTypedAtOrTheSelection) {
    // Only the character just before the caret counts. In "hola @" with the caret at 6 that is the
    // @; at 5 it is the space, and at 0 there is none.
    EXPECT_TRUE(typedMention(QStringLiteral("hola @"), 6));
    EXPECT_FALSE(typedMention(QStringLiteral("hola @"), 5));
    EXPECT_FALSE(typedMention(QStringLiteral("@"), 0));
    struct Case {
        const char* label;
        const char* text;
        int start;
        int end;
        bool typed;
        const char* result;
        int caret;
    };
    // In the first case the @ at 5 is removed and the five characters of "@ana " go in its place,
    // so the caret lands on 10; the text's own space follows, hence two in a row. From the button
    // the @ at 5 stays and insertion starts at 6, giving 11. A selection of -1 counts as the end
    // of the text: 4 plus 5 is 9.
    const Case cases[] = {
        {"a typed @ is replaced", "hola @ qué tal", 6, 6, true, "hola @ana  qué tal", 10},
        {"the button inserts at the caret", "hola @", 6, 6, false, "hola @@ana ", 11},
        {"a selection is replaced", "hola pepe", 5, 9, false, "hola @ana ", 10},
        {"an invalid selection appends", "hola", -1, -1, false, "hola@ana ", 9},
    };
    for (const Case& c : cases) {
        const Insertion inserted =
            insertMention(QString::fromUtf8(c.text), c.start, c.end, c.typed, QStringLiteral("ana"));
        EXPECT_EQ(inserted.text, QString::fromUtf8(c.result)) << c.label;
        EXPECT_EQ(inserted.caret, c.caret) << c.label;
    }
}

TEST(ChatComposerRules, ARetryRepeatsTheClientIdAndAnEditMakesANewOne) {
    ClientIdMemory memory;
    const QString first = memory.idFor(QStringLiteral("hola"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(first).hasMatch());
    EXPECT_EQ(memory.idFor(QStringLiteral("hola")), first);
    const QString edited = memory.idFor(QStringLiteral("hola!"));
    EXPECT_NE(edited, first);
    // Forgetting is what follows a successful send: the same words written again are then a new
    // message and not a retry of the old one.
    memory.forget();
    EXPECT_NE(memory.idFor(QStringLiteral("hola!")), edited) << "a sent text's id is not reused";
    QSet<QString> ids;
    // A set drops repeats, so 200 entries mean that no two ids were equal.
    for (int i = 0; i < 200; ++i) ids.insert(newIdempotencyId());
    EXPECT_EQ(ids.size(), 200);
}

TEST(ChatComposerRules, TheSharedAddressFormNeedsItsPrefixSixLinesAndThePin) {
    // Builds a body of exactly the given number of lines: name, address, details numbered from 3,
    // and the last line. With 8 the details run from 3 to 7 and the pin is the eighth.
    const auto body = [](int lines, const char* last = "Pin Korvelan: 42") {
        QStringList parts{kSharedAddressPrefix + QStringLiteral("Almacén Norte"), QStringLiteral("Calle Mayor 1")};
        for (int i = 3; i < lines; ++i) parts << QStringLiteral("Detalle %1").arg(i);
        parts << QString::fromUtf8(last);
        return parts.join(QLatin1Char('\n'));
    };
    // Bodies of 6 and 7 lines are recognised, but their middle lines are not handed out as
    // details; that begins with 8 lines.
    for (int lines : {6, 7}) {
        const auto address = sharedAddress(body(lines), false);
        ASSERT_TRUE(address.has_value()) << lines;
        EXPECT_EQ(address->name, QStringLiteral("Almacén Norte"));
        EXPECT_EQ(address->address, QStringLiteral("Calle Mayor 1"));
        EXPECT_TRUE(address->details.isEmpty()) << lines;
    }
    const auto eight = sharedAddress(body(8), false);
    ASSERT_TRUE(eight.has_value());
    EXPECT_EQ(eight->details, (QStringList{"Detalle 3", "Detalle 4", "Detalle 5", "Detalle 6", "Detalle 7"}));
    EXPECT_FALSE(sharedAddress(body(8, "Pin: 42"), false)) << "the last line must be the pin";
    EXPECT_FALSE(sharedAddress(body(5), false)) << "too short";
    EXPECT_FALSE(sharedAddress(body(8), true)) << "a deleted message";
    // Six lines with the prefix and the pin in place, but the lines between them are blank, the
    // address among them.
    EXPECT_FALSE(sharedAddress(QStringLiteral("Dirección compartida: x\n\n\n\n\nPin Korvelan: 1"), false));
}
