// The preset table and the XML reader under it, on their own: what a
// well-formed document reads as, where and why a faulty one is refused, and
// the table made from a small provider database.

#include "Presets.h"
#include "XmlReader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using zivive::XmlReader;
using Token = XmlReader::Token;

// The document's tokens, one string each: "<name a=[value]>", "</name>",
// "text:..." (adjacent pieces of text as one), or the fault.
std::vector<std::string> Tokens(std::string_view document) {
    // Flattening the reader's output to plain strings lets a case compare a whole document in one
    // EXPECT_EQ and makes a failure readable. A fault becomes the last entry, after the tokens
    // read before it, so a document refused halfway still shows how far it got.
    XmlReader xml(document);
    std::vector<std::string> tokens;
    // True only while the token just before was text. A comment, an instruction or the border of a
    // CDATA section may split one run of text into several Text tokens. Joining them keeps the
    // expected lists free of how the reader cuts: "x<!-- y -->z<?p?>" is listed as "text:xz".
    bool inText = false;
    for (;;) {
        const Token token = xml.Next();
        if (token == Token::Text) {
            if (!inText) {
                tokens.emplace_back("text:");
            }
            // The last entry is sure to be the open text entry here: either it was pushed just
            // above, or inText says that the previous token was text too.
            tokens.back() += xml.Text();
            inText = true;
            continue;
        }
        inText = false;
        if (token == Token::StartElement) {
            std::string tag = "<" + std::string(xml.Name());
            for (const XmlReader::Attribute& attribute : xml.Attributes()) {
                // The brackets make blanks at either end of a value visible, and attributes keep
                // the order in which the reader lists them.
                tag += " " + std::string(attribute.Name) + "=[" + attribute.Value + "]";
            }
            tokens.push_back(tag + ">");
        } else if (token == Token::EndElement) {
            tokens.push_back("</" + std::string(xml.Name()) + ">");
        } else if (token == Token::Error) {
            // An error has to end the loop as the end of the document does: the reader goes on
            // returning Error once it has failed, so another turn would never finish.
            tokens.push_back("error: " + xml.Error());
            return tokens;
        } else {
            return tokens;
        }
    }
}

// One document and the complete token list expected from it. Name also becomes part of the test's
// name, so it must be unique within its suite and hold only what GoogleTest accepts there, which
// rules out blanks and dashes.
struct ReadCase {
    const char* Name;
    // A view, not a copy: the rows point into string literals, which live as long as the program.
    // A row made from a temporary std::string would dangle by the time the test runs.
    std::string_view Document;
    std::vector<std::string> Tokens;
};
// A row shows as its name in test listings.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Name;
}

class XmlRead : public testing::TestWithParam<ReadCase> {};

// The lists are compared whole, so a token too many fails as surely as a wrong one, and a document
// wrongly refused shows its "error: ..." entry in the output.
TEST_P(XmlRead, GivesTheTokens) {
    EXPECT_EQ(Tokens(GetParam().Document), GetParam().Tokens);
}

// References come out as UTF-8: &#65; is A, and &#xe9; and &#233; are both U+00E9, the bytes C3
// A9. A CDATA section ends at the first "]]>", so "]]]]>" leaves two brackets in the text. In an
// attribute a literal tab, line feed or CR LF pair turns into one space, while &#9; and &#10; keep
// their characters. An empty element such as <c/> gives a start and an end token, just like
// <b></b>.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, XmlRead,
    testing::Values(ReadCase{"PredefinedEntitiesAndCharacterReferences",
                             "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#xe9;&#233;&#x1F600;</a>",
                             {"<a>", "text:<>&'\"AB\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80", "</a>"}},
                    ReadCase{"CDataAsWritten",
                             "<a>x<![CDATA[<b>&amp;]]]]>y</a>",
                             {"<a>", "text:x<b>&amp;]]y", "</a>"}},
                    ReadCase{"DeclarationCommentsAndInstructionsPassedOver",
                             "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<!-- c -->\n"
                             "<?pi data?>\n<a>x<!-- y -->z<?p?></a>\n<!-- end -->\n<?q?>\n",
                             {"<a>", "text:xz", "</a>"}},
                    ReadCase{"DoctypeWithExternalIdentifierPassedOver",
                             "<!DOCTYPE a PUBLIC \"-//x//y\" 'a.dtd'>\n<a/>",
                             {"<a>", "</a>"}},
                    ReadCase{"ByteOrderMark", "\xef\xbb\xbf<a/>", {"<a>", "</a>"}},
                    ReadCase{"LineBreaksInTextAsNewLines",
                             "<a>1\r\n2\r3\n<![CDATA[4\r\n5\r]]></a>",
                             {"<a>", "text:1\n2\n3\n4\n5\n", "</a>"}},
                    ReadCase{"BlanksInAttributesAsSpacesButNotByReference",
                             "<a x=\"1\t2\r\n3\n4\" y='&#9;&#10;&lt;' z='\"' w=\"'\"/>",
                             {"<a x=[1 2 3 4] y=[\t\n<] z=[\"] w=[']>", "</a>"}},
                    ReadCase{"NamesBeyondLetters",
                             "<x:a-b.c_1 xml:lang='en'><\xc3\xa9t\xc3\xa9/></x:a-b.c_1>",
                             {"<x:a-b.c_1 xml:lang=[en]>", "<\xc3\xa9t\xc3\xa9>",
                              "</\xc3\xa9t\xc3\xa9>", "</x:a-b.c_1>"}},
                    ReadCase{"BlanksInsideTags", "<a  x = '1'\n></a\t>", {"<a x=[1]>", "</a>"}},
                    ReadCase{"BracketsInText", "<a>]] > ]</a>", {"<a>", "text:]] > ]", "</a>"}},
                    ReadCase{"NestedAndEmpty",
                             "<a><b></b><c/> </a>",
                             {"<a>", "<b>", "</b>", "<c>", "</c>", "text: ", "</a>"}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.Name; });

// A document that must be refused, with the place and part of the message. Line and Column count
// from 1, and columns count characters, not bytes: in "<a>\xc3\xa9\xe2\x82\xac</b>" three
// characters of tag and two of text put the end tag at column 6, though it is the ninth byte.
struct FaultCase {
    const char* Name;
    std::string_view Document;
    std::size_t Line;
    std::size_t Column;
    const char* Reason; // a part of the reason given
};
// A row shows as its name in test listings.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class XmlFault : public testing::TestWithParam<FaultCase> {};

// Reads to the fault and checks the reader's state there: the flag, the current token, the
// position and the message. The position checks print the whole message, so a wrong line or column
// can be traced without a debugger.
TEST_P(XmlFault, IsRefusedWhereItIs) {
    const FaultCase& c = GetParam();
    XmlReader xml(c.Document);
    // Both conditions are needed. A document wrongly accepted stops at EndOfDocument, and a
    // refused one at HasError(), because Next() would return Error for ever.
    while (xml.Next() != Token::EndOfDocument && !xml.HasError()) {
    }
    // Asserted, not just expected: without a fault the line, column and message below would mean
    // nothing.
    ASSERT_TRUE(xml.HasError());
    EXPECT_EQ(xml.Current(), Token::Error);
    EXPECT_EQ(xml.ErrorLine(), c.Line) << xml.Error();
    EXPECT_EQ(xml.ErrorColumn(), c.Column) << xml.Error();
    EXPECT_NE(xml.Error().find(c.Reason), std::string::npos) << xml.Error();
    EXPECT_EQ(xml.Next(), Token::Error); // and it stays stopped
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    NotWellFormed, XmlFault,
    testing::Values(
        FaultCase{"MismatchedEndTag", "<a>\n  <b>\n  </a>", 3, 3, "</a> where <b> of line 2"},
        FaultCase{"ElementLeftOpen", "<a>\n<b></b>\n", 3, 1, "<a> of line 1 still open"},
        FaultCase{"TagLeftOpen", "<a", 1, 3, "inside the tag <a>"},
        FaultCase{"TextAfterTheRoot", "<a/>\nx", 2, 1, "text after the root element"},
        FaultCase{"SecondRoot", "<a/><b/>", 1, 5, "a second root element"},
        FaultCase{"TextBeforeTheRoot", "x<a/>", 1, 1, "text before the root element"},
        FaultCase{"EmptyDocument", "", 1, 1, "no element"},
        FaultCase{"CommentAlone", "<!-- only -->\n", 2, 1, "no element"},
        FaultCase{"EndTagFirst", "</a>", 1, 2, "element's name"},
        FaultCase{"UnknownEntity", "<a>\n&nbsp;</a>", 2, 1, "&nbsp; is unknown"},
        FaultCase{"EntityOfAnExternalDtd", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a>&e;</a>", 2, 4,
                  "&e; is unknown"},
        FaultCase{"InternalSubset", "<!DOCTYPE a [<!ENTITY e \"boom\">]>\n<a>&e;</a>", 1, 13,
                  "DOCTYPE with declarations"},
        FaultCase{"NulByReference", "<a>&#0;</a>", 1, 4, "NUL"},
        FaultCase{"SurrogateByReference", "<a>&#xD800;</a>", 1, 4, "U+D800"},
        FaultCase{"ControlCharacterByReference", "<a x='&#x1b;'/>", 1, 7, "U+001B"},
        FaultCase{"ReferencePastUnicode", "<a>&#x110000;</a>", 1, 4, "past U+10FFFF"},
        FaultCase{"ReferenceTooLongForAnyInteger", "<a>&#99999999999999999999999;</a>", 1, 4,
                  "past U+10FFFF"},
        FaultCase{"ReferenceWithoutDigits", "<a>&#x;</a>", 1, 7, "hexadecimal digits"},
        FaultCase{"ReferenceWithoutSemicolon", "<a>&amp </a>", 1, 8, "';'"},
        FaultCase{"AmpersandAlone", "<a>a & b</a>", 1, 7, "&amp;"},
        FaultCase{"ColumnInCharacters", "<a>\xc3\xa9\xe2\x82\xac</b>", 1, 6, "</b>"},
        FaultCase{"ByteOrderMarkNotAColumn", "\xef\xbb\xbf<a></b>", 1, 4, "</b>"},
        FaultCase{"EveryLineBreak", "<a>\r\n\r<b></c>", 3, 4, "<b> of line 3"},
        FaultCase{"BytesNotUtf8", "<a>\xc3\xa9\xff</a>", 1, 5, "not UTF-8"},
        FaultCase{"OverlongUtf8", "<a>\xc0\xaf</a>", 1, 4, "not UTF-8"},
        FaultCase{"Utf8CutShort", "<a>\xe2\x82", 1, 4, "not UTF-8"},
        FaultCase{"Utf8InAName", "<a\xff>", 1, 3, "not UTF-8"},
        FaultCase{"EarlierFaultFirst", "<a></b>\xff", 1, 4, "</b>"},
        FaultCase{"Utf16", "\xff\xfe<\0a\0/\0>\0"sv, 1, 1, "UTF-16"},
        FaultCase{"ControlCharacter", "<a>\x01</a>", 1, 4, "U+0001"},
        FaultCase{"NulByte", "<a>\0</a>"sv, 1, 4, "NUL"},
        FaultCase{"NotACharacter", "<a>\xef\xbf\xbe</a>", 1, 4, "U+FFFE"},
        FaultCase{"LessThanInAttribute", "<a x='<'/>", 1, 7, "'<' in the value of x"},
        FaultCase{"AttributeTwice", "<a x='1' x='2'/>", 1, 10, "x twice"},
        FaultCase{"AttributeUnquoted", "<a x=1/>", 1, 6, "in quotes"},
        FaultCase{"AttributeWithoutValue", "<a x/>", 1, 5, "'='"},
        FaultCase{"AttributesRunTogether", "<a x='1'y='2'/>", 1, 9, "a blank"},
        FaultCase{"AttributeLeftOpen", "<a x='1/>", 1, 10, "inside the value of x"},
        FaultCase{"DoubleDashInComment", "<a><!-- a -- b --></a>", 1, 11, "\"--\""},
        FaultCase{"CommentLeftOpen", "<a><!-- x", 1, 10, "inside a comment"},
        FaultCase{"CDataEndInText", "<a>x]]>y</a>", 1, 5, "\"]]>\""},
        FaultCase{"CDataLeftOpen", "<a><![CDATA[x</a>", 1, 18, "inside a CDATA section"},
        FaultCase{"DeclarationNotFirst", " <?xml version=\"1.0\"?><a/>", 1, 2, "XML declaration"},
        FaultCase{"DeclarationWithoutVersion", "<?xml encoding='UTF-8'?><a/>", 1, 7, "version"},
        FaultCase{"OtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", 1, 21,
                  "ISO-8859-1, not UTF-8"},
        FaultCase{"DoctypeAfterTheRoot", "<a/><!DOCTYPE a>", 1, 5, "DOCTYPE after"},
        FaultCase{"DeclarationInsideAnElement", "<a><!ELEMENT a ANY></a>", 1, 4, "declaration"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.Name; });

// The text of <a> is gathered from its own level alone: x, z, the CDATA text <w> and v. Everything
// inside <b> is dropped, including the w that follows the nested <c/>, so the depth has to be
// tracked and not just the next end tag.
TEST(XmlReader, ElementTextPassesOverChildElements) {
    XmlReader xml("<a>x<b>y<c/>w</b>z<![CDATA[<w>]]><!--c-->v</a><!-- -->");
    ASSERT_TRUE(xml.NextStartElement());
    EXPECT_EQ(xml.ElementText(), "xz<w>v");
    // The call stops on the end tag of the element it was asked for, so a caller goes on with
    // whatever follows that element. Here that is a comment, which yields no token, and then the
    // end.
    EXPECT_EQ(xml.Current(), Token::EndElement);
    EXPECT_EQ(xml.Name(), "a");
    EXPECT_EQ(xml.Next(), Token::EndOfDocument);
}

// Fail() lets the reader's user refuse a well-formed document for its content, with the same
// position and the same final state as a fault in the syntax.
TEST(XmlReader, FailStopsAtTheCurrentToken) {
    XmlReader xml("<?xml version='1.0'?>\n  <html/>");
    ASSERT_TRUE(xml.NextStartElement());
    xml.Fail("not wanted");
    EXPECT_TRUE(xml.HasError());
    EXPECT_EQ(xml.Error(), "not wanted");
    EXPECT_EQ(xml.ErrorLine(), 2u);
    EXPECT_EQ(xml.ErrorColumn(), 3u);
    EXPECT_FALSE(xml.NextStartElement());
}

// Three providers with names in other languages, a country given twice (in
// capitals once), values with blanks around them, an APN given again alike,
// one APN with two user names, one value the line cannot carry, and another
// country.
constexpr std::string_view Database = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE serviceproviders SYSTEM "serviceproviders.2.dtd">
<serviceproviders format="2.0">
<country code="GB">
 <name xml:lang="de">Grossbritannien</name>
 <name> Britain </name>
 <provider>
  <name xml:lang="de">Eins</name>
  <name>One</name>
  <gsm>
   <network-id mcc="234" mnc="99"/>
   <apn value=" one.example&#10;"><usage type="internet"/></apn>
   <apn value="mms.one.example"><usage type="mms"/><username>mms</username></apn>
  </gsm>
 </provider>
 <provider>
  <name xml:lang="de">Zwei</name>
  <name xml:lang="en-GB">Two</name>
  <gsm>
   <apn value="a.two.example"><usage type="internet"/><username>&#xA0;u&#x2003;
   </username><password><![CDATA[p&w]]></password></apn>
   <apn value="b.two.example"><usage type="wap"/><usage type="internet"/></apn>
   <apn value="a.two.example"><usage type="internet"/><username>u</username><password>p&amp;w</password></apn>
  </gsm>
 </provider>
 <provider>
  <name xml:lang="de">Drei</name>
  <name xml:lang="fr">Trois</name>
  <gsm>
   <apn value="three.example"><usage type="internet"/><name>Contract</name><username>c</username></apn>
   <apn value="three.example"><usage type="internet"/><username>p</username></apn>
   <apn value="tab.example"><usage type="internet"/><password>a&#9;b</password></apn>
  </gsm>
 </provider>
</country>
<country code="fr"><name>France</name><provider><name>Ailleurs</name><gsm><apn value="fr.example"><usage type="internet"/></apn></gsm></provider></country>
<country code="gb">
 <name>Great Britain</name>
 <provider><name>Four</name><cdma/><gsm><apn value="four.example"><usage type="internet"/></apn></gsm></provider>
</country>
</serviceproviders>
)";

// The country is asked for as "gb" and found under both "GB" and "gb"; the rows of the two entries
// follow one another in document order, and the one for "fr" adds nothing.
TEST(Presets, TableOfTheCountry) {
    const auto made = zivive::cli::MakePresetTable(Database, "db.xml", "gb");
    // The result holds either the table or a message. The text after << is evaluated only when the
    // assertion fails, which is when the string is there to get; on success std::get<std::string>
    // would throw.
    ASSERT_TRUE(std::holds_alternative<zivive::cli::PresetTable>(made))
        << std::get<std::string>(made);
    const auto& table = std::get<zivive::cli::PresetTable>(made);
    // One has a single internet APN, so its caption is the bare name, and its mms APN is left out.
    // Two takes its en-GB name; its third APN equals the first once blanks are trimmed, which
    // leaves two rows told apart by server. Drei has neither a plain nor an English name, so the
    // first one given serves. Its two rows share a server: the first adds the APN's own name,
    // Contract, and the other the number 2.
    EXPECT_EQ(table.Text,
              "# Operator presets for gb (Britain), from the mobile broadband provider database.\n"
              "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
              "Custom\t\t\t\n"
              "One\tone.example\t\t\n"
              "Two (a.two.example)\ta.two.example\tu\tp&w\n"
              "Two (b.two.example)\tb.two.example\t\t\n"
              "Drei (three.example, Contract)\tthree.example\tc\t\n"
              "Drei (three.example, 2)\tthree.example\tp\t\n"
              "Four\tfour.example\t\t\n");
    // The tab in the password would break the tab-separated row, so that APN is dropped with a
    // warning while the rest of the table stands. The warning names the field and not the
    // character, which would give away part of a password.
    EXPECT_EQ(table.Warnings,
              (std::vector<std::string>{"left out \"Drei (tab.example)\": its password holds a "
                                        "character, which the line cannot carry"}));
}

// The name is in Greek letters, which Windows-1252 lacks. That costs the comment line its "(name)"
// part but does not refuse the country, because the name goes into no command.
TEST(Presets, CountryNameOutsideTheCodePageLeftOutOfTheComment) {
    const auto made = zivive::cli::MakePresetTable(
        "<serviceproviders><country code='gr'><name>\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce"
        "\xb1</name><provider><name>P</name><gsm><apn value='p'><usage type='internet'/></apn>"
        "</gsm></provider></country></serviceproviders>",
        "db.xml", "gr");
    ASSERT_TRUE(std::holds_alternative<zivive::cli::PresetTable>(made))
        << std::get<std::string>(made);
    EXPECT_TRUE(std::get<zivive::cli::PresetTable>(made).Text.starts_with(
        "# Operator presets for gr, from the mobile broadband provider database.\n"));
}

// A database and country for which no table can be made. Unlike the reason in FaultCase, Message
// is compared whole, so a change of wording in the program has to be repeated here.
struct RefusalCase {
    const char* Name;
    std::string_view Database;
    const char* Country;
    const char* Message;
};
// A row shows as its name in test listings.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.Name;
}

class PresetsRefused : public testing::TestWithParam<RefusalCase> {};

// The file name passed in is only a label for the messages: the database itself comes as text, and
// no db.xml is opened.
TEST_P(PresetsRefused, WithTheReason) {
    const RefusalCase& c = GetParam();
    const auto made = zivive::cli::MakePresetTable(c.Database, "db.xml", c.Country);
    ASSERT_TRUE(std::holds_alternative<std::string>(made));
    EXPECT_EQ(std::get<std::string>(made), c.Message);
}

// FaultAfterTheCountry asks for "fr", which is complete before the fault, and is refused all the
// same: the document is read to its end before its content is trusted. The column there is 19
// characters of <country code='gb'> and three of <x>, plus one, so 23. The last two rows share a
// message, as an APN of another usage and one outside the code page both leave no row to offer.
INSTANTIATE_TEST_SUITE_P(
    Database, PresetsRefused,
    testing::Values(
        RefusalCase{"NotWellFormed",
                    "<serviceproviders>\n<country code=\"gb\">\n<provider>\n</country>\n", "gb",
                    "db.xml line 4 column 1: </country> where <provider> of line 3 should end"},
        RefusalCase{"FaultAfterTheCountry",
                    "<serviceproviders><country code='fr'/>\n<country code='gb'><x></country>"
                    "</serviceproviders>",
                    "fr", "db.xml line 2 column 23: </country> where <x> of line 2 should end"},
        RefusalCase{"DocumentOfSomethingElse", "<?xml version='1.0'?>\n<html><body/></html>", "gb",
                    "db.xml line 2 column 1: the document is <html>, not <serviceproviders>"},
        RefusalCase{"CountryNotThere", Database, "zz", "db.xml has no country \"zz\""},
        RefusalCase{"NoInternetApn",
                    "<serviceproviders><country code='gb'><provider><name>W</name><gsm>"
                    "<apn value='wap'><usage type='wap'/></apn></gsm></provider></country>"
                    "</serviceproviders>",
                    "gb", "db.xml has no internet APN for \"gb\" that the line can carry"},
        RefusalCase{"NoApnTheLineCanCarry",
                    "<serviceproviders><country code='gb'><provider><name>G</name><gsm>"
                    "<apn value='\xce\xa9'><usage type='internet'/></apn></gsm></provider>"
                    "</country></serviceproviders>",
                    "gb", "db.xml has no internet APN for \"gb\" that the line can carry"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.Name; });

} // namespace
