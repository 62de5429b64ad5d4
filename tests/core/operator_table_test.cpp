#include "OperatorTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <variant>

using zivive::BuiltInOperators;
using zivive::LoadOperators;
using zivive::OperatorPreset;
using zivive::OperatorTable;
using zivive::ParseOperatorTable;
using zivive::PickOperator;
using zivive::TableError;

namespace zivive {

// Rows in failure messages as text rather than bytes.
void PrintTo(const OperatorPreset& row, std::ostream* os) {
    *os << '{' << testing::PrintToString(row.Caption) << ", "
        << testing::PrintToString(row.APNServer) << ", " << testing::PrintToString(row.APNUserName)
        << ", " << testing::PrintToString(row.APNPassword) << '}';
}

} // namespace zivive

namespace {

const std::string kHeader = "Caption\tAPNServer\tAPNUserName\tAPNPassword\n";

// Order matters as much as content, because PickOperator addresses these rows by position.
// Inserting or moving a row shifts the meaning of the indexes after it and also breaks the Pick
// cases below.
TEST(BuiltInOperators, AreTheSevenDeliveredRowsInOrder) {
    const OperatorTable expected = {
        {"Custom", "", "", ""},
        {"UK-O2", "mobile.o2.co.uk", "o2web", "password"},
        {"Vodafone", "internet", "web", "web"},
        {"Orange", "orangeinternet", "", ""},
        {"Virgin Mobile", "goto.virginmobile.uk", "user", ""},
        {"T-Mobile", "general.t-mobile.uk", "user", "qzv"},
        {"Tesco-Mobile", "prepay.tesco-mobile.com", "tescowap", "password"},
    };
    const OperatorTable& table = BuiltInOperators();
    // Stops the test here on a size mismatch; the loop indexes table by the expected size and
    // would otherwise read past a shorter table.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Adds the row number to a failure inside the loop, since the field comparisons alone
        // don't tell which row differs.
        SCOPED_TRACE("ItemIndex " + std::to_string(i));
        EXPECT_EQ(table[i].Caption, expected[i].Caption);
        EXPECT_EQ(table[i].APNServer, expected[i].APNServer);
        EXPECT_EQ(table[i].APNUserName, expected[i].APNUserName);
        EXPECT_EQ(table[i].APNPassword, expected[i].APNPassword);
    }
}

// text is the whole file content as UTF-8; rows holds the expected fields in Windows-1252, one
// byte per character.
struct GoodCase {
    const char* name;
    std::string text;
    OperatorTable rows;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as GoodCase. It keeps whole tables out of the test listing and failure output.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseGood : public testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, YieldsEveryRow) {
    const GoodCase& c = GetParam();
    const auto parsed = ParseOperatorTable(c.text, "operators.tsv");
    // The message after << is evaluated only when the assertion fails, which is when the variant
    // holds a TableError; std::get would throw otherwise.
    ASSERT_TRUE(std::holds_alternative<OperatorTable>(parsed))
        << std::get<TableError>(parsed).Message();
    EXPECT_EQ(std::get<OperatorTable>(parsed), c.rows);
}

// Field text is kept as written: blanks and quotes stay, and empty fields count, so "B", "", "u",
// "" comes from two adjacent tabs and a trailing one. A line is skipped when it starts with # or
// holds only blanks, even if one of them is a tab, while a # later in a row is data. CrLf spells
// out its header because kHeader has no carriage return. In EightBitCharacters, é becomes the byte
// E9 and € the byte 80.
INSTANTIATE_TEST_SUITE_P(
    Tables, ParseGood,
    testing::Values(
        GoodCase{"OneRow", kHeader + "A\ts\tu\tp\n", {{"A", "s", "u", "p"}}},
        GoodCase{"NoFinalNewline", kHeader + "A\ts\tu\tp", {{"A", "s", "u", "p"}}},
        GoodCase{"EmptyFields",
                 kHeader + "A\t\t\t\nB\t\tu\t\n",
                 {{"A", "", "", ""}, {"B", "", "u", ""}}},
        GoodCase{"CommentsAndBlankLines",
                 "# presets\n\n" + kHeader + "# first\nA\ts\tu\tp\n\n \t \n#B\tx\ty\tz\nC\t\t\t\n",
                 {{"A", "s", "u", "p"}, {"C", "", "", ""}}},
        GoodCase{
            "CrLf",
            "# c\r\nCaption\tAPNServer\tAPNUserName\tAPNPassword\r\nA\ts\t\t\r\n\r\nB\tt\tu\tp\r\n",
            {{"A", "s", "", ""}, {"B", "t", "u", "p"}}},
        GoodCase{
            "ByteOrderMark", "\xEF\xBB\xBF" + kHeader + "A\ts\tu\tp\n", {{"A", "s", "u", "p"}}},
        GoodCase{"ByteOrderMarkBeforeComment",
                 "\xEF\xBB\xBF# c\n" + kHeader + "A\t\t\t\n",
                 {{"A", "", "", ""}}},
        GoodCase{"SpacesAndQuotesKept",
                 kHeader + " My net \t\"web\" \t a b \t\"\"\n",
                 {{" My net ", "\"web\" ", " a b ", "\"\""}}},
        GoodCase{"HashInsideRow", kHeader + "A#\t#s\tu\tp\n", {{"A#", "#s", "u", "p"}}},
        GoodCase{"EightBitCharacters",
                 kHeader + "Café €\tñ.net\t“u”\tÿ\n",
                 {{"Caf\xE9 \x80", "\xF1.net", "\x93u\x94", "\xFF"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// message is compared in full, so a change of wording in the parser has to be repeated here.
struct BadCase {
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseBad : public testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, IsRefusedWithOneMessage) {
    const BadCase& c = GetParam();
    const auto parsed = ParseOperatorTable(c.text, "operators.tsv");
    // Prints the input that was wrongly accepted, because the case name alone doesn't show it.
    ASSERT_TRUE(std::holds_alternative<TableError>(parsed)) << "accepted: " << c.text;
    EXPECT_EQ(std::get<TableError>(parsed).Message(), c.message);
}

const std::string kBadHeader = "the first line that is not a comment must be the header Caption, "
                               "APNServer, APNUserName, APNPassword, separated by tabs";
const std::string kNoByte = ", which has no byte in the Windows-1252 code page";
const std::string kUtf16 = "is UTF-16 text; save it as UTF-8 (Notepad: Save as, Encoding UTF-8; "
                           "PowerShell: Set-Content -Encoding UTF8 instead of > or Out-File)";

// ASCII `text` as UTF-16 after `mark`, each character's bytes in the order given.
std::string Utf16(const std::string& mark, const std::string& text, bool bigEndian) {
    std::string bytes = mark;
    for (const char c : text) {
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ParseBad,
    testing::Values(
        BadCase{"ThreeFields", "# c\n" + kHeader + "A\ts\tu\tp\nB\ts\tu\n",
                "operators.tsv line 4: 3 fields, expected 4"},
        BadCase{"FiveFields", kHeader + "A\ts\tu\tp\t\n",
                "operators.tsv line 2: 5 fields, expected 4"},
        BadCase{"OneField", kHeader + "Custom\n", "operators.tsv line 2: 1 field, expected 4"},
        BadCase{"SpacesNotTabs", kHeader + "A s u p\n",
                "operators.tsv line 2: 1 field, expected 4"},
        BadCase{"EmptyCaption", kHeader + "\ts\tu\tp\n", "operators.tsv line 2: empty caption"},
        BadCase{"EmptyCaptionCrLf", kHeader + "A\t\t\t\r\n\ts\t\t\r\n",
                "operators.tsv line 3: empty caption"},
        BadCase{"InvalidUtf8InRow", kHeader + "Caf\xE9\ts\tu\tp\n",
                "operators.tsv line 2: not valid UTF-8"},
        BadCase{"InvalidUtf8InComment", "# Caf\xE9\n" + kHeader + "A\t\t\t\n",
                "operators.tsv line 1: not valid UTF-8"},
        BadCase{"InvalidUtf8AfterGoodRows", kHeader + "A\t\t\t\nB\t\t\t\n\xC0\xAF\n",
                "operators.tsv line 4: not valid UTF-8"},
        BadCase{"SurrogateInValue", kHeader + "A\t\xED\xA0\x80\t\t\n",
                "operators.tsv line 2: not valid UTF-8"},
        BadCase{"NoByteInServer", kHeader + "A\tΩ.net\t\t\n",
                "operators.tsv line 2: APNServer holds character U+03A9 'Ω'" + kNoByte},
        BadCase{"NoByteInCaption", kHeader + "日本\t\t\t\n",
                "operators.tsv line 2: Caption holds character U+65E5 '日'" + kNoByte},
        BadCase{"NoByteInPasswordNotShown", kHeader + "A\t\t\tpΩq\n",
                "operators.tsv line 2: APNPassword holds a character" + kNoByte},
        BadCase{"ControlInPassword", kHeader + "A\t\t\tp\x01q\n",
                "operators.tsv line 2: APNPassword holds control character U+0001" + kNoByte},
        BadCase{"CarriageReturnInsideLine", kHeader + "A\t\tu\rv\t\n",
                "operators.tsv line 2: APNUserName holds a line break" + kNoByte},
        BadCase{"C1ControlInUserName", kHeader + "A\t\t\u0081\t\n",
                "operators.tsv line 2: APNUserName holds control character U+0081" + kNoByte},
        BadCase{"ByteOrderMarkNotAtStart",
                kHeader + "\xEF\xBB\xBF"
                          "A\t\t\t\n",
                "operators.tsv line 2: Caption holds invisible character U+FEFF" + kNoByte},
        BadCase{"NoHeader", "A\ts\tu\tp\n", "operators.tsv line 1: " + kBadHeader},
        BadCase{"HeaderAfterRow", "# c\nA\ts\tu\tp\n" + kHeader,
                "operators.tsv line 2: " + kBadHeader},
        BadCase{"HeaderWrongCase", "caption\tapnserver\tapnusername\tapnpassword\nA\t\t\t\n",
                "operators.tsv line 1: " + kBadHeader},
        BadCase{"HeaderExtraColumn",
                "Caption\tAPNServer\tAPNUserName\tAPNPassword\tNote\nA\t\t\t\n",
                "operators.tsv line 1: " + kBadHeader},
        BadCase{"HeaderOnly", "# c\n" + kHeader, "operators.tsv: no rows"},
        BadCase{"HeaderAndComments", kHeader + "# Custom\t\t\t\n\n", "operators.tsv: no rows"},
        BadCase{"Empty", "", "operators.tsv: no header and no rows"},
        BadCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", "operators.tsv: no header and no rows"},
        BadCase{"CommentsOnly", "# a\n\n# b\n", "operators.tsv: no header and no rows"},
        // PowerShell 5's > and Out-File write UTF-16; "line 1: not valid UTF-8" would not
        // say what to do.
        BadCase{"Utf16LittleEndian", Utf16("\xFF\xFE", kHeader + "A\ts\tu\tp\r\n", false),
                "operators.tsv: " + kUtf16},
        BadCase{"Utf16BigEndian", Utf16("\xFE\xFF", kHeader + "A\ts\tu\tp\n", true),
                "operators.tsv: " + kUtf16},
        BadCase{"Utf16MarkAlone", "\xFF\xFE", "operators.tsv: " + kUtf16}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks at the parts that Message() joins: the path goes through unshortened, and Reason repeats
// neither the path nor the line.
TEST(ParseOperatorTable, ErrorNamesTheFileAsGiven) {
    const auto parsed = ParseOperatorTable(kHeader + "A\n", "/home/u/.config/x/operators.tsv");
    ASSERT_TRUE(std::holds_alternative<TableError>(parsed));
    const TableError& error = std::get<TableError>(parsed);
    EXPECT_EQ(error.File, "/home/u/.config/x/operators.tsv");
    EXPECT_EQ(error.Line, 2);
    EXPECT_EQ(error.Reason, "1 field, expected 4");
}

// A folder of its own under the system's temporary folder, removed afterwards.
class UserTable : public testing::Test {
  protected:
    // The random suffix keeps test processes running at the same time out of each other's folders.
    void SetUp() override {
        std::random_device seed;
        dir_ = std::filesystem::temp_directory_path() /
               ("zivive-operators-test-" + std::to_string(seed()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Errors are collected here and ignored, because many tests leave no file behind and the
        // throwing overloads would then fail the teardown.
        std::error_code ec;
        // Gives back the owner rights that UnreadableFileIsRefused takes away, before the folder
        // is deleted.
        std::filesystem::permissions(File(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path File() const { return dir_ / "operators.tsv"; }
    // Binary mode keeps \r\n and \n exactly as given on each platform. The temporary stream is
    // closed at the end of the statement, so a load that follows sees the complete text.
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

    std::filesystem::path dir_;
};

// Having no table is normal and not an error, whether the folder lacks the file or the folder
// itself doesn't exist.
TEST_F(UserTable, AbsentMeansBuiltIn) {
    const auto loaded = LoadOperators(dir_);
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    EXPECT_FALSE(loaded.Error);

    const auto noDir = LoadOperators(dir_ / "missing");
    EXPECT_EQ(noDir.Rows, BuiltInOperators());
    EXPECT_FALSE(noDir.Error);
}

// The user's rows stand alone: two rows in the file give a table of two, with nothing merged in
// from the built-in one. The text also mixes line endings, \n after the header and \r\n after the
// rows.
TEST_F(UserTable, ReplacesTheBuiltInTable) {
    Write("\xEF\xBB\xBF" + kHeader + "Home\tweb.home\tme\tsecret\r\nCafé\t\t\t\r\n");
    const auto loaded = LoadOperators(dir_);
    EXPECT_FALSE(loaded.Error) << *loaded.Error;
    EXPECT_EQ(loaded.Rows,
              (OperatorTable{{"Home", "web.home", "me", "secret"}, {"Caf\xE9", "", "", ""}}));
}

TEST_F(UserTable, BadFileIsRefusedWholeAndNamedByFullPath) {
    Write(kHeader + "Home\tweb.home\tme\tsecret\nCustom\t\t\n");
    const auto loaded = LoadOperators(dir_);
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    // Has to be an ASSERT: the next line dereferences Error, which is undefined when the optional
    // is empty.
    ASSERT_TRUE(loaded.Error);
    EXPECT_EQ(*loaded.Error, File().string() + " line 3: 3 fields, expected 4");
}

// A file that exists but is empty counts as a mistake to report, unlike a file that is absent.
TEST_F(UserTable, EmptyFileIsRefused) {
    Write("");
    const auto loaded = LoadOperators(dir_);
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    ASSERT_TRUE(loaded.Error);
    EXPECT_EQ(*loaded.Error, File().string() + ": no header and no rows");
}

TEST_F(UserTable, FolderInPlaceOfTheFileIsRefused) {
    std::filesystem::create_directory(File());
    const auto loaded = LoadOperators(dir_);
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    ASSERT_TRUE(loaded.Error);
    EXPECT_EQ(*loaded.Error, File().string() + ": is a folder, not a file");
}

// A dangling link must not pass for an absent file, although a plain existence check, which
// follows links, would say that nothing is there.
TEST_F(UserTable, LinkToNowhereIsRefused) {
    std::error_code made;
    std::filesystem::create_symlink(dir_ / "elsewhere.tsv", File(), made);
    // Creating links can need a privilege or a file system that the test machine lacks; the test
    // is then skipped instead of failing.
    if (made) {
        GTEST_SKIP() << "no symbolic link here: " << made.message();
    }
    const auto loaded = LoadOperators(dir_);
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    ASSERT_TRUE(loaded.Error);
    // rfind with start position 0 can match only at the beginning, so this tests the prefix. The
    // reason after it is left open.
    EXPECT_EQ(loaded.Error->rfind(File().string() + ": ", 0), 0u) << *loaded.Error;
}

// Set in the copy of this program that RunAsNobody starts.
constexpr const char* kAsNobody = "ZIVIVE_TEST_AS_NOBODY";

// Runs the current test again in a copy of this program, as the user nobody
// (setpriv, from util-linux): root opens any file whatever its permissions,
// and CI runs as root. The copy's result is this test's. A skip where there
// is no such way (Windows, where a file's permissions do not stop its owner
// reading it).
void RunAsNobody(const std::filesystem::path& folder) {
    const std::filesystem::path setpriv = "/usr/bin/setpriv";
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !std::filesystem::exists(setpriv, error)) {
        GTEST_SKIP() << "this user reads files regardless of permissions, and cannot run the test "
                        "as another user (no setpriv)";
    }
    ASSERT_EQ(std::getenv(kAsNobody), nullptr) << "the user nobody reads a file it may not read";
    // A copy nobody may run, wherever the build folder is.
    const std::filesystem::path copy = folder / "core_tests";
    std::filesystem::copy_file(self, copy);
    using std::filesystem::perms;
    std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    std::filesystem::permissions(copy, perms::owner_all | perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    const std::filesystem::path output = folder / "as-nobody.txt";
    const std::string command = std::string(kAsNobody) + "=1 " + setpriv.string() +
                                " --reuid=nobody --regid=nogroup --clear-groups '" + copy.string() +
                                "' --gtest_filter=" + name + " > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output, std::ios::binary);
    const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(status, 0) << command << "\n" << said;
    // Passed, not skipped.
    EXPECT_NE(said.find("[       OK ] " + name), std::string::npos) << command << "\n" << said;
}

TEST_F(UserTable, UnreadableFileIsRefused) {
    Write(kHeader + "Home\t\t\t\n");
    std::filesystem::permissions(File(), std::filesystem::perms::none);
    if (std::ifstream(File()).is_open()) {
        RunAsNobody(dir_);
        return;
    }
    const auto loaded = LoadOperators(dir_);
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    ASSERT_TRUE(loaded.Error);
    EXPECT_EQ(*loaded.Error, File().string() + ": cannot be opened for reading");
}

TEST(LoadOperators, NoConfigFolderMeansBuiltIn) {
    const auto loaded = LoadOperators({});
    EXPECT_EQ(loaded.Rows, BuiltInOperators());
    EXPECT_FALSE(loaded.Error);
}

struct PickCase {
    const char* name;
    int itemIndex;
    // Server, user name and password in that order, without the caption. nullopt means that no row
    // was picked, which differs from a row whose three values are empty.
    std::optional<std::array<std::string, 3>> values;
};

void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.name;
}

class Pick : public testing::TestWithParam<PickCase> {};

TEST_P(Pick, GivesServerUserNamePasswordOrNothing) {
    EXPECT_EQ(PickOperator(BuiltInOperators(), GetParam().itemIndex), GetParam().values);
}

// The built-in table has seven rows, so 6 is the last valid index and 7 the first beyond it.
// Custom at index 0 yields three empty strings, whereas -1 yields nothing. The two extreme
// integers check that the range test holds for the whole int range.
INSTANTIATE_TEST_SUITE_P(
    Indexes, Pick,
    testing::Values(PickCase{"Custom", 0, {{"", "", ""}}},
                    PickCase{"UkO2", 1, {{"mobile.o2.co.uk", "o2web", "password"}}},
                    PickCase{"Orange", 3, {{"orangeinternet", "", ""}}},
                    PickCase{"LastRow", 6, {{"prepay.tesco-mobile.com", "tescowap", "password"}}},
                    PickCase{"NoneChosen", -1, std::nullopt},
                    PickCase{"PastTheEnd", 7, std::nullopt},
                    PickCase{"MostNegative", INT_MIN, std::nullopt},
                    PickCase{"Largest", INT_MAX, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 0 is valid in the built-in table, so this shows that the bound comes from the table passed
// in.
TEST(PickOperator, EmptyTableGivesNothing) {
    EXPECT_FALSE(PickOperator({}, 0));
}

} // namespace
