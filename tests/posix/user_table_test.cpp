// The user's folder and operators.tsv found with the system's own calls: the
// same answers, file by file, as the std::filesystem reading the command
// line uses.

#include "Config.h"
#include "OperatorTable.h"
#include "PortWords.h"
#include "TempFolder.h"
#include "UserTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the life of the object.
class EnvSetting {
  public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. Old stays without a value when the variable was not set, which the destructor
    // needs to know.
    EnvSetting(const char* name, const char* value) : Name(name) {
        if (const char* old = std::getenv(name)) {
            Old = old;
        }
        Set(value);
    }
    // A variable that was unset is unset again, while one that was set but empty goes back to
    // empty.
    ~EnvSetting() { Set(Old ? Old->c_str() : nullptr); }
    // A copy would put the old value back a second time, perhaps over a later setting.
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

  private:
    // Null means unset and "" means set to nothing; the folder rows test the two separately.
    void Set(const char* value) {
        if (value != nullptr) {
            ::setenv(Name, value, 1);
        } else {
            ::unsetenv(Name);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* Name;
    std::optional<std::string> Old;
};

TEST(UserFolder, TheSameAsConfigDir) {
    // A null Xdg or Home leaves that variable unset for the row.
    const struct {
        const char* Case;
        const char* Xdg;
        const char* Home;
    } rows[] = {
        {"XDG_CONFIG_HOME", "/x/config", "/home/u"},
        {"XDG_CONFIG_HOME ending in a slash", "/x/config/", "/home/u"},
        {"XDG_CONFIG_HOME the root", "/", "/home/u"},
        {"XDG_CONFIG_HOME with a doubled slash", "/x//config//", "/home/u"},
        {"XDG_CONFIG_HOME relative: HOME", "config", "/home/u"},
        {"XDG_CONFIG_HOME empty: HOME", "", "/home/u"},
        {"XDG_CONFIG_HOME unset: HOME", nullptr, "/home/u"},
        {"HOME ending in a slash", nullptr, "/home/u/"},
        {"HOME the root", nullptr, "/"},
        {"HOME relative", nullptr, "home/u"},
        {"HOME empty: none", nullptr, ""},
        {"HOME unset: none", nullptr, nullptr},
        {"XDG_CONFIG_HOME relative, HOME unset: none", "config", nullptr},
    };
    for (const auto& row : rows) {
        // Both settings last for one turn of the loop and are undone in reverse order, so no row
        // sees the values of the one before. They must be in place before either reading looks at
        // the environment.
        const EnvSetting xdg("XDG_CONFIG_HOME", row.Xdg);
        const EnvSetting home("HOME", row.Home);
        const std::string folder = zivive::posix::ConfigFolder();
        // The table holds no expected paths: what ConfigDir answers under the same environment is
        // the expected value.
        EXPECT_EQ(folder, zivive::ConfigDir().string()) << row.Case;
        EXPECT_EQ(zivive::posix::PortsConfIn(folder), zivive::PortsConfPath()) << row.Case;
    }
}

class UserTableRead : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise create and
    // remove files under an empty path.
    void SetUp() override { ASSERT_FALSE(Dir.empty()); }
    fs::path File() const { return Dir / "operators.tsv"; }
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

    // Both readings of `folder`, the table and the message each leads to.
    static void ExpectTheSame(const fs::path& folder, const char* what) {
        // The same folder is read both ways, and rows and message must agree. This shows only that
        // the two are equal, so the tests check the kind of file separately where it matters.
        const zivive::UserTableFile read = zivive::posix::ReadUserTable(folder.string());
        const zivive::LoadedOperators posix = zivive::LoadOperatorsFrom(read);
        const zivive::LoadedOperators streams = zivive::LoadOperators(folder);
        EXPECT_EQ(posix.Rows, streams.Rows) << what;
        EXPECT_EQ(posix.Error, streams.Error) << what;
    }

    // Temp must stay declared before Dir: members are initialised in the order of declaration, and
    // Dir is built from Temp's path.
    const TempFolder Temp{"zivive-table"};
    const fs::path Dir = Temp.Path();
};

TEST_F(UserTableRead, EachKindOfFileAsTheStreamReadingTellsIt) {
    const std::string good = "Caption\tAPN server\tAPN user name\tAPN password\n"
                             "Mine\tweb.example\tuser\tsecret\n";
    const struct {
        const char* Case;
        // Makes the file at the path given, where nothing exists yet. It is a std::function
        // because some rows capture the table text by reference.
        std::function<void(const fs::path&)> Make;
        zivive::UserTableFile::Found Kind;
    } rows[] = {
        {"no file", [](const fs::path&) {}, zivive::UserTableFile::Found::Nothing},
        {"a good table", [&](const fs::path& f) { std::ofstream(f) << good; },
         zivive::UserTableFile::Found::Text},
        {"an empty file", [](const fs::path& f) { std::ofstream{f}; },
         zivive::UserTableFile::Found::Text},
        {"a bad table", [](const fs::path& f) { std::ofstream(f) << "no tabs here\n"; },
         zivive::UserTableFile::Found::Text},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); },
         zivive::UserTableFile::Found::Folder},
        {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         zivive::UserTableFile::Found::NotRegular},
        {"too large",
         [](const fs::path& f) {
             // resize_file needs an existing file, so an empty one is created first and then
             // extended with zero bytes to one byte over the limit.
             std::ofstream{f};
             fs::resize_file(f, zivive::MaxOperatorFileSize + 1);
         },
         zivive::UserTableFile::Found::TooLarge},
        {"the largest allowed",
         [](const fs::path& f) {
             // Exactly the limit still counts as Text. The kind tells only that the content was
             // read, not that it is a valid table, as the empty and bad rows show too.
             std::ofstream{f};
             fs::resize_file(f, zivive::MaxOperatorFileSize);
         },
         zivive::UserTableFile::Found::Text},
        {"a link to a good table",
         [&](const fs::path& f) {
             // The link's target is a bare name, which the system resolves from the folder holding
             // the link, so the real table goes next to it.
             std::ofstream(f.parent_path() / "real.tsv") << good;
             fs::create_symlink("real.tsv", f);
         },
         zivive::UserTableFile::Found::Text},
        {"a link pointing nowhere", [](const fs::path& f) { fs::create_symlink("gone.tsv", f); },
         zivive::UserTableFile::Found::Unreadable},
        {"a link to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
         zivive::UserTableFile::Found::Unreadable},
    };
    for (const auto& row : rows) {
        std::error_code error;
        // Each row starts from an empty folder. A link left by an earlier row would make the next
        // one write through it, and a leftover pipe would block the writer.
        fs::remove_all(Dir, error);
        fs::create_directories(Dir);
        row.Make(File());
        // In the pipe row nobody writes to the other end, so a plain blocking open for reading
        // would hang the test here instead of failing it.
        const zivive::UserTableFile read = zivive::posix::ReadUserTable(Dir.string());
        EXPECT_EQ(read.What, row.Kind) << row.Case;
        // The full name is expected in every row, even where no file was found.
        EXPECT_EQ(read.Name, File().string()) << row.Case;
        ExpectTheSame(Dir, row.Case);
    }
}

TEST_F(UserTableRead, FoldersThatAreNotThereOrNotFolders) {
    std::ofstream(Dir / "plain") << "x";
    ExpectTheSame(Dir / "missing", "a folder that is not there");
    // Here the system reports that a part of the path is not a folder, a different error from a
    // missing file, yet both must end as Nothing.
    ExpectTheSame(Dir / "plain", "a file where the folder should be");
    EXPECT_EQ(zivive::posix::ReadUserTable(Dir.string() + "/plain").What,
              zivive::UserTableFile::Found::Nothing);
    EXPECT_EQ(zivive::posix::ReadUserTable("").What, zivive::UserTableFile::Found::Nothing);
}

TEST_F(UserTableRead, ARelativeFolderIsNamedFromTheWorkingFolder) {
    // The second line has no tabs, so the comparison takes in a table with a bad row.
    Write("Caption\tAPN server\tAPN user name\tAPN password\nbad line\n");
    const fs::path here = fs::current_path();
    // The working folder belongs to the whole process, so both readings happen before it is put
    // back. The checks between are non-fatal and do not return early past that step.
    fs::current_path(Dir.parent_path());
    const fs::path relative = Dir.filename();
    const zivive::UserTableFile read = zivive::posix::ReadUserTable(relative.string());
    ExpectTheSame(relative, "a relative folder");
    fs::current_path(here);
    // The folder was given as a relative name, but the file must be reported by its absolute path.
    EXPECT_EQ(read.Name, File().string());
}

TEST_F(UserTableRead, AnUnopenableFileAsTheStreamReadingTellsIt) {
    // Permission bits do not stop root from opening the file, so the case cannot be produced
    // there.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens a file without read permission";
    }
    Write("Caption\tAPN server\tAPN user name\tAPN password\n");
    fs::permissions(File(), fs::perms::none);
    EXPECT_EQ(zivive::posix::ReadUserTable(Dir.string()).What,
              zivive::UserTableFile::Found::Unopenable);
    ExpectTheSame(Dir, "no read permission");
    // Access is given back only after both readings have met the closed file.
    fs::permissions(File(), fs::perms::owner_all);
}

} // namespace
