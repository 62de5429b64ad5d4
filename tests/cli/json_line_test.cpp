// JSON lines as a strict parser reads them: every line parses (nlohmann-json
// refuses ill-formed UTF-8 and raw control characters), gives back the text
// it was made from, and carries no control character as it is: not C0, not
// DEL, not a C1 control in its UTF-8 form.

#include "JsonLine.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <string>

using zivive::cli::JsonLine;

namespace {

QString Character(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

// Where the first control character stands in `line` as it is, its final line
// break left out; -1 when there is none.
qsizetype RawControl(const QByteArray& line) {
    const qsizetype end = line.endsWith('\n') ? line.size() - 1 : line.size();
    for (qsizetype i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const auto next = i + 1 < end ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return i;
        }
    }
    return -1;
}

} // namespace

class JsonLineTest : public QObject {
    Q_OBJECT

  private slots:
    void textComesBackWhole_data();
    void textComesBackWhole();
};

void JsonLineTest::textComesBackWhole_data() {
    QTest::addColumn<QString>("text");

    QString controls;
    for (char32_t c = 0; c < 0x20; ++c) {
        QTest::addRow("C0 control U+%04X", unsigned(c)) << "a" + Character(c) + "b";
        controls += Character(c);
    }
    QTest::newRow("DEL U+007F") << "a" + Character(0x7F) + "b";
    controls += Character(0x7F);
    for (char32_t c = 0x80; c < 0xA0; ++c) {
        QTest::addRow("C1 control U+%04X", unsigned(c)) << "a" + Character(c) + "b";
        controls += Character(c);
    }
    QTest::newRow("every control character at once") << controls;
    QTest::newRow("quotes and backslashes") << R"(say "hi" \ \\ \" \u0041 "\")";
    QTest::newRow("text beyond ASCII, up to and past the C1 controls")
        << QString::fromUtf8("~\u00A0\u00FF Grüße – Ελληνικά – 日本語 – €");
    QTest::newRow("characters beyond the BMP")
        << QString::fromUtf8("x\U0001F600y\U00010348z\U0010FFFD");
    // A change of writing direction would turn the line around on a terminal.
    QTest::newRow("hidden characters: direction, zero-width, byte order mark, tag")
        << QString::fromUtf8("a\u202Eb\u2066c\u200Bd\uFEFFe\U000E0041f");
    QTest::newRow("all of it in one")
        << controls + QString::fromUtf8("\"\\ Grüße \U0001F600 \u0085\u009F") + controls;
}

// The text as a value and as a member's name, each given back as it was.
void JsonLineTest::textComesBackWhole() {
    QFETCH(QString, text);

    const QByteArray line =
        JsonLine({{QStringLiteral("value"), text}, {text, QStringLiteral("name")}});
    QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, line.constData());
    const qsizetype raw = RawControl(line);
    QVERIFY2(raw < 0, qPrintable(QStringLiteral("a raw control byte at %1 of %2")
                                     .arg(raw)
                                     .arg(QString::fromLatin1(line.toHex(' ')))));

    for (const char* hidden :
         {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xF3\xA0\x81\x81"}) {
        QVERIFY2(!line.contains(hidden), line.constData());
    }

    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(line.constData(), line.constData() + line.size());
    } catch (const nlohmann::json::exception& e) {
        QFAIL(qPrintable(
            QStringLiteral("%1\n%2").arg(e.what(), QString::fromLatin1(line.toHex(' ')))));
    }
    const std::string utf8 = text.toStdString();
    QVERIFY(parsed.is_object());
    QCOMPARE(parsed.size(), std::size_t(2));
    QCOMPARE(parsed.at("value").get<std::string>(), utf8);
    QVERIFY2(parsed.contains(utf8), "the member named by the text is missing");
    QCOMPARE(parsed.at(utf8).get<std::string>(), std::string("name"));
}

QTEST_GUILESS_MAIN(JsonLineTest)
#include "json_line_test.moc"
