// zivive-cli operators and presets: the table the program would use, and
// tables made from the mobile broadband provider database, which must read
// back with the operator table's own reader.

#include "CliProcess.h"
#include "CodePage.h"
#include "OperatorTable.h"

#include <QSet>
#include <QTest>

#include <variant>

namespace {

// Two countries; in the first a provider with two internet APNs (one with a
// user name and a password) and an MMS APN, one APN given twice with
// different user names plus once more exactly alike, a name in two
// languages, a name outside the code page, a password with a tab, a WAP-only
// provider and one without GSM.
const QByteArray SmallDatabase = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE serviceproviders SYSTEM "serviceproviders.2.dtd">
<serviceproviders format="2.0">
<country code="gb">
	<name>Britain</name>
	<provider>
		<name>Two Nets</name>
		<gsm>
			<network-id mcc="234" mnc="99"/>
			<apn value="contract.two.example">
				<plan type="postpaid"/>
				<usage type="internet"/>
				<name>Contract</name>
				<username>web</username>
				<password>pass&amp;word</password>
				<dns>192.0.2.1</dns>
			</apn>
			<apn value="mms.two.example">
				<usage type="mms"/>
				<username>mms</username>
				<mmsc>http://mms.two.example</mmsc>
			</apn>
			<apn value="prepay.two.example">
				<usage type="internet"/>
			</apn>
		</gsm>
	</provider>
	<provider>
		<name>Twin</name>
		<gsm>
			<apn value="twin.example"><plan type="postpaid"/><usage type="internet"/><name>Fast</name><username>fast</username></apn>
			<apn value="twin.example"><plan type="prepaid"/><usage type="internet"/><name>Fast, prepaid</name><username>fast</username></apn>
			<apn value="twin.example"><usage type="internet"/><username>slow</username></apn>
		</gsm>
	</provider>
	<provider>
		<name xml:lang="de">Einfach</name>
		<name>Simple Mobile</name>
		<gsm><apn value="simple.example"><usage type="internet"/><username>caf&#233;</username></apn></gsm>
	</provider>
	<provider>
		<name>&#321;&#243;d&#378; Mobile</name>
		<gsm><apn value="lodz.example"><usage type="internet"/></apn></gsm>
	</provider>
	<provider>
		<name>Tabbed</name>
		<gsm><apn value="tab.example"><usage type="internet"/><password>a&#9;b</password></apn></gsm>
	</provider>
	<provider>
		<name>WAP Only</name>
		<gsm><apn value="wap.example"><usage type="wap"/></apn></gsm>
	</provider>
	<provider>
		<name>Other Network</name>
		<cdma><sid value="1"/></cdma>
	</provider>
</country>
<country code="fr">
	<name>France</name>
	<provider>
		<name>Elsewhere</name>
		<gsm><apn value="fr.example"><usage type="internet"/></apn></gsm>
	</provider>
</country>
</serviceproviders>
)";

// What `presets` prints for gb from SmallDatabase, byte for byte. A provider left with one row is
// captioned by its name alone, one with several gets the APN in brackets. The first two Twin
// entries have the same APN, user name and password, so they make one row, named after the first
// one's "Fast"; the third differs by user name and has no name of its own, so it becomes "2". MMS,
// WAP and non-GSM entries give no row, and the name without a language wins over "Einfach".
const QByteArray SmallTableGb =
    "# Operator presets for gb (Britain), from the mobile broadband provider database.\n"
    "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
    "Custom\t\t\t\n"
    "Two Nets (contract.two.example)\tcontract.two.example\tweb\tpass&word\n"
    "Two Nets (prepay.two.example)\tprepay.two.example\t\t\n"
    "Twin (twin.example, Fast)\ttwin.example\tfast\t\n"
    "Twin (twin.example, 2)\ttwin.example\tslow\t\n"
    "Simple Mobile\tsimple.example\tcaf\xC3\xA9\t\n";

// Rows that cannot be carried are left out with a warning each, in database order. The d of the
// first name is written \x64 because a hex escape takes every hex digit that follows, so "\xB3d"
// would be read as one oversized escape.
const QByteArray SmallWarningsGb =
    "zivive-cli: warning: left out \"\xC5\x81\xC3\xB3\x64\xC5\xBA Mobile\": its name holds "
    "U+0141 '\xC5\x81', which the line cannot carry\n"
    "zivive-cli: warning: left out \"Tabbed\": its password holds a character, which the line "
    "cannot carry\n";

// The size is passed along, so a NUL inside the output would not cut the text short. The view
// points into `text`, which has to outlive the call.
std::variant<zivive::OperatorTable, zivive::TableError> Parse(const QByteArray& text) {
    return zivive::ParseOperatorTable(std::string_view(text.constData(), text.size()),
                                      "presets output");
}

// Why the text was refused; empty when it was not. (QVERIFY2 builds its
// message even when the check passes.)
std::string Refusal(const std::variant<zivive::OperatorTable, zivive::TableError>& parsed) {
    // get_if gives null when the variant holds a table. std::get would throw there, and this runs
    // on passing checks too.
    const auto* error = std::get_if<zivive::TableError>(&parsed);
    return error != nullptr ? error->Message() : std::string();
}

// The expected output of `operators`: one caption per line, each ended by a newline. Rows hold
// code page bytes while the program prints UTF-8, hence the conversion.
QByteArray Captions(const zivive::OperatorTable& table) {
    QByteArray list;
    for (const zivive::OperatorPreset& row : table) {
        list += QByteArray::fromStdString(zivive::CodePageToUtf8(row.Caption)) + '\n';
    }
    return list;
}

} // namespace

// Qt Test runs each private slot as a test, except that initTestCase comes first and a slot ending
// in _data supplies the rows for the slot it is named after. The tests that run the program make a
// ConfigHome of their own, so a table written by one is not there for the next.
class TablesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void operators_data();
    void operators();
    void presetsFromSmallDatabase();
    void presetsFromInstalledDatabase();
    void presetsRefused_data();
    void presetsRefused();
};

// When a check fails here, Qt Test runs none of the other slots, so a program that was not built
// shows up as one failure with its path.
void TablesTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
}

// Column names and types must match the QFETCH lines in operators(), which look them up at run
// time.
void TablesTest::operators_data() {
    QTest::addColumn<QByteArray>("userTable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The null QByteArray means that no user table is written. The expected list comes from the
    // table linked into this test, so a change to the built-in operators needs no change here.
    QTest::newRow("built in") << QByteArray() << 0 << Captions(zivive::BuiltInOperators())
                              << QByteArray();
    // The reader has to skip the "# mine" line, and the accented caption makes the whole trip:
    // UTF-8 in the file, one code page byte in the row, UTF-8 again on output.
    QTest::newRow("the user's table")
        << QByteArray("# mine\nCaption\tAPNServer\tAPNUserName\tAPNPassword\nCustom\t\t\t\n"
                      "Caf\xC3\xA9 Net\tcafe.example\t\t\n")
        << 0 << QByteArray("Custom\nCaf\xC3\xA9 Net\n") << QByteArray();
    QTest::newRow("the user's table refused: nothing listed")
        << QByteArray("Caption\tAPNServer\tAPNUserName\tAPNPassword\nNet\tonly.two.fields\n") << 2
        << QByteArray() << QByteArray("operators.tsv line 2: 2 fields, expected 4\n");
}

void TablesTest::operators() {
    QFETCH(QByteArray, userTable);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    ConfigHome config;
    // isNull, not isEmpty: a row holding "" would still write its file, an empty one.
    if (!userTable.isNull()) {
        QVERIFY(config.Write("operators.tsv", userTable));
    }
    const CliResult r = RunCli({"operators"}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Err);
    QCOMPARE(r.Out, out);
    // Only the end is compared, which leaves room for whatever the program prints ahead of the
    // file name.
    QVERIFY2(r.Err.endsWith(err), r.Err);
    // Every text ends with the empty string, so for rows that expect no message the check above
    // passes whatever was printed. This one catches stray output.
    QCOMPARE(r.Err.isEmpty(), err.isEmpty());
}

// Follows one table all the way round: printed by `presets`, read back by the operator table's
// reader, then installed as operators.tsv and listed by `operators`.
void TablesTest::presetsFromSmallDatabase() {
    ConfigHome config;
    const QString database = config.PrivateFile("serviceproviders.xml", SmallDatabase);

    // The country is given in capitals while the database has "gb", so the match must ignore case.
    // The table's heading still says gb.
    const CliResult gb = RunCli({"presets", "--country", "GB", "--database", database}, config);
    QVERIFY(gb.Finished);
    QVERIFY2(gb.ExitCode == 0, gb.Err);
    QCOMPARE(gb.Out, SmallTableGb);
    QCOMPARE(gb.Err, SmallWarningsGb);

    const auto parsed = Parse(gb.Out);
    QVERIFY2(std::holds_alternative<zivive::OperatorTable>(parsed), Refusal(parsed).c_str());
    const zivive::OperatorTable& rows = std::get<zivive::OperatorTable>(parsed);
    // Custom, two rows for Two Nets, two for Twin and one for Simple Mobile.
    QCOMPARE(rows.size(), 6u);
    QCOMPARE(rows[0], (zivive::OperatorPreset{"Custom", "", "", ""}));
    // The database spells the password pass&amp;word; the XML entity has to be resolved before the
    // row is written.
    QCOMPARE(rows[1], (zivive::OperatorPreset{"Two Nets (contract.two.example)",
                                              "contract.two.example", "web", "pass&word"}));
    // The output holds the é as the two UTF-8 bytes C3 A9; the reader turns them into the single
    // code page byte E9.
    QCOMPARE(rows[5], (zivive::OperatorPreset{"Simple Mobile", "simple.example", "caf\xE9", ""}));

    // A second country from the same file: its table has only its own provider, and the warnings
    // about British providers do not appear.
    const CliResult fr = RunCli({"presets", "--country", "fr", "--database", database}, config);
    QVERIFY2(fr.ExitCode == 0, fr.Err);
    QVERIFY(fr.Out.endsWith("Custom\t\t\t\nElsewhere\tfr.example\t\t\n"));
    QCOMPARE(fr.Err, QByteArray());

    // Put in place as the user's table, it is the one the program offers.
    QVERIFY(config.Write("operators.tsv", gb.Out));
    const CliResult listed = RunCli({"operators"}, config);
    QCOMPARE(listed.ExitCode, 0);
    QCOMPARE(listed.Out, Captions(rows));
}

// No --database here, so the program has to find the installed file by itself. Its contents belong
// to the package, so the test checks properties and a few well-known entries instead of the whole
// output.
void TablesTest::presetsFromInstalledDatabase() {
    if (!QFile::exists(ZIVIVE_PROVIDER_DATABASE)) {
        QSKIP("the provider database is not installed (apt-get install "
              "mobile-broadband-provider-info)");
    }
    ConfigHome config;
    const CliResult r = RunCli({"presets", "--country", "gb"}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);
    const auto parsed = Parse(r.Out);
    QVERIFY2(std::holds_alternative<zivive::OperatorTable>(parsed), Refusal(parsed).c_str());
    const zivive::OperatorTable& rows = std::get<zivive::OperatorTable>(parsed);
    // For information only. Each warning takes one line, so newlines are counted; the cast fits
    // the count to %lld whatever its type.
    qInfo("gb: %zu rows after Custom, %lld warnings", rows.size() - 1,
          static_cast<long long>(r.Err.count('\n')));

    QVERIFY2(rows.size() > 5, r.Out);
    QCOMPARE(rows[0], (zivive::OperatorPreset{"Custom", "", "", ""}));
    QSet<std::string> captions;
    for (const zivive::OperatorPreset& row : rows) {
        // `operators` lists captions and nothing else, so two rows with the same caption could not
        // be told apart.
        QVERIFY2(!captions.contains(row.Caption), row.Caption.c_str());
        captions.insert(row.Caption);
    }
    // The British networks the built-in table also knows.
    for (const char* server :
         {"mobile.o2.co.uk", "internet", "prepay.tesco-mobile.com", "goto.virginmobile.uk"}) {
        // APNServer is a std::string, so == compares the text, not the pointers. The server looked
        // for doubles as the failure message.
        QVERIFY2(
            std::any_of(rows.begin(), rows.end(),
                        [&](const zivive::OperatorPreset& row) { return row.APNServer == server; }),
            server);
    }
    // The built-in rows that carry the database's values carry them exactly:
    // a preset with another user name or password programs a wrong one.
    for (const char* caption : {"UK-O2", "Vodafone", "Tesco-Mobile"}) {
        const auto& builtIn = zivive::BuiltInOperators();
        const auto row = std::find_if(builtIn.begin(), builtIn.end(),
                                      [&](const auto& r) { return r.Caption == caption; });
        // Must come before the search below, which dereferences `row`. It fails when the built-in
        // row has been renamed or removed.
        QVERIFY2(row != builtIn.end(), caption);
        QVERIFY2(std::any_of(rows.begin(), rows.end(),
                             [&](const zivive::OperatorPreset& r) {
                                 // Captions are left out of the comparison: `presets` builds its
                                 // own from the provider's name, so they need not match the
                                 // built-in ones.
                                 return r.APNServer == row->APNServer &&
                                        r.APNUserName == row->APNUserName &&
                                        r.APNPassword == row->APNPassword;
                             }),
                 caption);
    }
}

// In `args`, {database} stands for the path of the file that presetsRefused() makes, since that
// path is not known until the test runs.
void TablesTest::presetsRefused_data() {
    QTest::addColumn<QStringList>("args");
    // The database file's text; none when the file is not made.
    QTest::addColumn<QByteArray>("database");
    // 1 when the database cannot supply a table, 2 when the command line itself is wrong.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("message");

    QTest::newRow("database missing")
        << QStringList{"--country", "gb", "--database", "{database}-missing"} << QByteArray() << 1
        << QStringList{"does not exist", "apt-get install mobile-broadband-provider-info"};
    // The path exists, so a test for existence alone would let it through.
    QTest::newRow("database is a folder") << QStringList{"--country", "gb", "--database", "/"}
                                          << QByteArray() << 1 << QStringList{"is a folder"};
    QTest::newRow("database not well-formed")
        << QStringList{"--country", "gb", "--database", "{database}"}
        << QByteArray("<serviceproviders>\n<country code=\"gb\">\n<provider>\n</country>\n") << 1
        << QStringList{"line 4"};
    // Well-formed XML, so the parser has no complaint; only the name of the root element gives it
    // away.
    QTest::newRow("database of something else")
        << QStringList{"--country", "gb", "--database", "{database}"}
        << QByteArray("<html><body/></html>") << 1 << QStringList{"not <serviceproviders>"};
    QTest::newRow("country not in the database")
        << QStringList{"--country", "zz", "--database", "{database}"} << SmallDatabase << 1
        << QStringList{"has no country \"zz\""};
    // The country is there but has only a WAP APN. A table with nothing but Custom in it would be
    // of no use, so this counts as an error.
    QTest::newRow("country without an internet APN the line can carry")
        << QStringList{"--country", "gb", "--database", "{database}"}
        << QByteArray("<serviceproviders><country code=\"gb\"><provider><name>W</name><gsm>"
                      "<apn value=\"wap\"><usage type=\"wap\"/></apn></gsm></provider>"
                      "</country></serviceproviders>")
        << 1 << QStringList{"no internet APN for \"gb\""};
    // No database is given: the code is refused for its form, whatever the database holds.
    QTest::newRow("country code of three letters")
        << QStringList{"--country", "gbr"} << QByteArray() << 2
        << QStringList{"not a two-letter country code"};
    QTest::newRow("no country") << QStringList{} << QByteArray() << 2
                                << QStringList{"needs --country"};
}

void TablesTest::presetsRefused() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, database);
    QFETCH(int, exitCode);
    QFETCH(QStringList, message);

    ConfigHome config;
    const QString file = config.PrivateFile("serviceproviders.xml", database);
    // QFETCH made a local copy of the list, so replacing in place leaves the row's data alone.
    for (QString& arg : args) {
        arg.replace(QStringLiteral("{database}"), file);
    }
    const CliResult r = RunCli(QStringList{"presets"} + args, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    QCOMPARE(r.Out, QByteArray()); // nothing half-made for the shell's "> operators.tsv"
    // Exactly one line, so a failure may not bring warnings or a second message with it.
    QCOMPARE(r.Err.count('\n'), 1);
    // Each phrase is looked for by itself, so the wording between them can change.
    for (const QString& words : message) {
        QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
    }
}

// The guiless main makes a QCoreApplication, so no display is needed. The .moc include after it is
// required because a Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TablesTest)
#include "tables_test.moc"
