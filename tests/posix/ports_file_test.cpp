// ports.conf written back with the lines for adapters seen for the first
// time: the user's lines kept, the file replaced whole, and the entries kept
// for the run when the file cannot be written. And the system console, which
// is no port to program through.

#include "NewPorts.h"
#include "OwnTerminal.h"
#include "PortsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string FtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
const zivive::PresentPort Ftdi{
    "/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1", {}, false, {}, {}};
const std::string FtdiLines =
    "# FT232R USB UART (FTDI), first seen TIME: given Com1\nCom1=" + FtdiById + "\n";

// `text` with the time each comment the program wrote gives as "TIME", when
// that time is the clock's now (within a minute); else as "WRONG TIME".
std::string Timed(std::string text) {
    const std::time_t now = std::time(nullptr);
    const std::string earliest = zivive::GivenTime(now - 60);
    const std::string latest = zivive::GivenTime(now + 60);
    const std::string seen = ", first seen ";
    const std::size_t size = earliest.size();
    for (std::size_t at = text.find(seen); at != std::string::npos; at = text.find(seen, at + 1)) {
        const std::string when = text.substr(at + seen.size(), size);
        if (text.compare(at + seen.size() + size, 1, ":") == 0) {
            text.replace(at + seen.size(), size,
                         when >= earliest && when <= latest ? "TIME" : "WRONG TIME");
        }
    }
    return text;
}

// A folder of the test's own, removed with everything in it.
class Folder {
  public:
    Folder() {
        std::string name = (fs::temp_directory_path() / "zivive-ports-XXXXXX").string();
        Path_ = ::mkdtemp(name.data()) != nullptr ? name : std::string();
    }
    ~Folder() {
        std::error_code error;
        fs::permissions(Path_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(Path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& Path() const { return Path_; }

  private:
    std::string Path_;
};

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in `folder`.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct SaveCase {
    const char* Name;
    std::string Before; // the file's text; "-" for no file
    mode_t ModeBefore;
    std::string After;
    mode_t ModeAfter;
};

class SavedLines : public testing::TestWithParam<SaveCase> {};

TEST_P(SavedLines, KeepTheUsersLinesAndAddTheNewOnes) {
    const SaveCase& c = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string file = folder.Path() + "/zivive-programmer/ports.conf";
    if (c.Before != "-") {
        fs::create_directory(folder.Path() + "/zivive-programmer");
        Write(file, c.Before);
        ASSERT_EQ(::chmod(file.c_str(), c.ModeBefore), 0);
    }
    zivive::PortMap map = zivive::LoadPortMap(file);
    const zivive::GivenPorts given = zivive::GiveNewPorts(map, {Ftdi});
    EXPECT_TRUE(given.Saved);
    EXPECT_TRUE(given.Messages.empty()) << given.Messages.front();
    ASSERT_EQ(given.Given.size(), 1U);
    EXPECT_EQ(map.Device(given.Given.front().Number), FtdiById);
    EXPECT_EQ(Timed(Read(file)), c.After);
    EXPECT_EQ(Mode(file), c.ModeAfter);
    // Nothing is left beside it: the new text went to its place by a rename.
    EXPECT_EQ(Names(folder.Path() + "/zivive-programmer"), std::vector<std::string>{"ports.conf"});
    // Seen again, the adapter is known: the file stays as it is.
    zivive::PortMap again = zivive::LoadPortMap(file);
    EXPECT_TRUE(zivive::GiveNewPorts(again, {Ftdi}).Given.empty());
    EXPECT_EQ(Timed(Read(file)), c.After);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SavedLines,
    testing::Values(SaveCase{"NoFileNorFolder", "-", 0, FtdiLines, 0644},
                    SaveCase{"EmptyFile", "", 0600, FtdiLines, 0600},
                    SaveCase{"UserLinesKeptByteForByte",
                             "# mine\r\n  com2 = /dev/ttyACM0  \r\nnonsense\t\r\n", 0640,
                             "# mine\r\n  com2 = /dev/ttyACM0  \r\nnonsense\t\r\n"
                             "# FT232R USB UART (FTDI), first seen TIME: given Com1\r\nCom1=" +
                                 FtdiById + "\r\n",
                             0640},
                    SaveCase{"NoFinalLineBreak", "Com2=/dev/ttyACM0", 0644,
                             "Com2=/dev/ttyACM0\n" + FtdiLines, 0644},
                    // Notepad's "UTF-8 with BOM": the mark stays first, nothing else changes.
                    SaveCase{"ByteOrderMarkKept", "\xEF\xBB\xBF# mine\r\nCom2=/dev/ttyACM0\r\n",
                             0644,
                             "\xEF\xBB\xBF# mine\r\nCom2=/dev/ttyACM0\r\n"
                             "# FT232R USB UART (FTDI), first seen TIME: given Com1\r\nCom1=" +
                                 FtdiById + "\r\n",
                             0644}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.Name; });

// A link to the file stays a link; the file it points to gets the lines.
TEST(SavedLines, ALinkStaysALink) {
    Folder folder;
    const std::string real = folder.Path() + "/real.conf";
    const std::string link = folder.Path() + "/ports.conf";
    Write(real, "# mine\n");
    fs::create_symlink(real, link);
    zivive::PortMap map = zivive::LoadPortMap(link);
    EXPECT_TRUE(zivive::GiveNewPorts(map, {Ftdi}).Saved);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Timed(Read(real)), "# mine\n" + FtdiLines);
}

// What GiveNewPorts came to, where the file cannot be written.
struct Unsaved {
    std::string Device; // of Com1 in the map afterwards
    std::string Message;
};

Unsaved GiveAndTell(const std::string& file) {
    zivive::PortMap map = zivive::LoadPortMap(file);
    const zivive::GivenPorts given = zivive::GiveNewPorts(map, {Ftdi});
    return {map.Device(1), given.Messages.empty() ? "(none)" : given.Messages.front()};
}

// As another user than root, for whom folder permissions count: the result
// comes back through a pipe.
Unsaved GiveAndTellAsNobody(const std::string& file) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const Unsaved result = GiveAndTell(file);
        const std::string text = result.Device + '\n' + result.Message;
        const bool written =
            ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) {
        return {};
    }
    return {text.substr(0, end), text.substr(end + 1)};
}

TEST(UnsavedLines, TheEntryHoldsForTheRunAndTheUserIsToldWhy) {
    Folder folder;
    // A folder that its user may not write to.
    const std::string locked = folder.Path() + "/locked";
    fs::create_directory(locked);
    Write(locked + "/ports.conf", "# mine\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const Unsaved denied = ::geteuid() == 0 ? GiveAndTellAsNobody(locked + "/ports.conf")
                                            : GiveAndTell(locked + "/ports.conf");
    EXPECT_EQ(denied.Device, FtdiById);
    EXPECT_EQ(denied.Message, "Com1 opens FT232R USB UART (FTDI), at " + FtdiById + ", for now.\n" +
                                  locked +
                                  "/ports.conf could not be saved (Permission denied). To keep "
                                  "it, add this line to the file:\n  Com1=" +
                                  FtdiById);
    EXPECT_EQ(Read(locked + "/ports.conf"), "# mine\n");
    EXPECT_EQ(Names(locked), std::vector<std::string>{"ports.conf"});

    // A folder that cannot be made: a file has its name.
    Write(folder.Path() + "/plain", "");
    const Unsaved noFolder = GiveAndTell(folder.Path() + "/plain/ports.conf");
    EXPECT_EQ(noFolder.Device, FtdiById);
    EXPECT_NE(noFolder.Message.find(folder.Path() + "/plain/ports.conf could not be saved (Not a "
                                                    "directory)"),
              std::string::npos)
        << noFolder.Message;
}

TEST(UnsavedLines, AFileNotReadGetsNothing) {
    Folder folder;
    fs::create_directory(folder.Path() + "/ports.conf");
    const Unsaved result = GiveAndTell(folder.Path() + "/ports.conf");
    EXPECT_EQ(result.Device, "/dev/ttyS0");
    EXPECT_EQ(result.Message, "(none)");
}

// A UTF-16 file is not read, and UTF-8 lines are not added to it.
TEST(UnsavedLines, AUtf16FileIsToldOnceAndLeftAsItIs) {
    Folder folder;
    const std::string file = folder.Path() + "/ports.conf";
    const std::string utf16("\xFF\xFE#\0 \0m\0i\0n\0e\0\r\0\n\0", 18);
    Write(file, utf16);
    const zivive::PortMap map = zivive::LoadPortMap(file);
    EXPECT_EQ(map.Errors(), std::vector<std::string>{
                                file + ": is UTF-16 text; save it as UTF-8 (Notepad: Save as, "
                                       "Encoding UTF-8; PowerShell: Set-Content -Encoding UTF8 "
                                       "instead of > or Out-File)"});
    const Unsaved result = GiveAndTell(file);
    EXPECT_EQ(result.Device, "/dev/ttyS0");
    EXPECT_EQ(result.Message, "(none)");
    EXPECT_EQ(Read(file), utf16);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"ports.conf"});
}

// A save that fails after the new file was made leaves nothing beside the
// old one, no hidden temporary either: here the rename fails, for
// ports.conf is a folder that holds a file.
TEST(UnsavedLines, AFailedSaveLeavesNoTemporaryFile) {
    Folder folder;
    const std::string file = folder.Path() + "/ports.conf";
    fs::create_directory(file);
    Write(file + "/inside", "x");
    const std::string why = zivive::ReplaceFile(file, "Com1=" + FtdiById + "\n");
    EXPECT_EQ(why, "Is a directory");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"ports.conf"});
    EXPECT_EQ(Names(file), std::vector<std::string>{"inside"});
}

// A /sys of the test's own: the kernel names 4:64 ttyS0, 4:65 ttyS1 and 188:0
// ttyUSB0, and lists `active` as its consoles.
void FakeSys(const std::string& sys, const std::string& active) {
    fs::create_directories(sys + "/dev/char");
    fs::create_directories(sys + "/class/tty/console");
    for (const auto& [numbers, name] :
         {std::pair("4:64", "ttyS0"), std::pair("4:65", "ttyS1"), std::pair("188:0", "ttyUSB0")}) {
        fs::create_symlink(std::string("../../devices/platform/tty/") + name,
                           sys + "/dev/char/" + numbers);
    }
    Write(sys + "/class/tty/console/active", active);
}

TEST(SystemConsole, IsTheConsoleDeviceAVirtualConsoleOrAnActiveOne) {
    const struct {
        const char* Active;
        dev_t Device;
        bool Console;
    } cases[] = {
        {"ttyS0 tty0\n", ::makedev(4, 64), true},  // a serial console
        {"ttyS0 tty0\n", ::makedev(4, 65), false}, // a serial port beside it
        {"ttyS0 tty0\n", ::makedev(188, 0), false},
        {"ttyUSB0\n", ::makedev(188, 0), true}, // a console on an adapter
        {"tty0\n", ::makedev(4, 64), false},    // ttyS0 while the console is elsewhere
        {"tty0\n", ::makedev(4, 1), true},      // tty1, a virtual console
        {"tty0\n", ::makedev(4, 63), true},     // tty63, the last one
        {"", ::makedev(5, 1), true},            // /dev/console
        {"ttyS0", ::makedev(136, 3), false},    // a pseudo-terminal, unknown to /sys
    };
    for (const auto& c : cases) {
        Folder folder;
        FakeSys(folder.Path(), c.Active);
        EXPECT_EQ(zivive::posix::IsSystemConsole(c.Device, folder.Path()), c.Console)
            << "active \"" << c.Active << "\", device " << ::major(c.Device) << ':'
            << ::minor(c.Device);
    }
}

} // namespace
