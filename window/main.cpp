// Zivive Programmer: stores the APN server, user name and password in a Zivive
// over a serial line.

#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage =
    R"(Usage: zivive-programmer [QT-OPTIONS]
       zivive-programmer -h|--help
       zivive-programmer -V|--version

Opens the window that stores the APN server, APN user name and APN password
in a Zivive device over its serial line: pick the port (Com1 to Com16) and an
operator, or type the three values, then press "Update Zivive".

Options:
  -h, --help     Shows this help.
  -V, --version  Shows the version: zivive-programmer )" ZIVIVE_VERSION R"(.

Qt's own options, such as -platform NAME or -style NAME, go to Qt.

Files: operators.tsv (the operator table) and ports.conf (the device of each
entry Com1 to Com16, one ComN=DEVICE line each) in
$XDG_CONFIG_HOME/zivive-programmer/ (~/.config/zivive-programmer/ when
XDG_CONFIG_HOME is not set). zivive-cli offers the same from a console.
)";

// Qt's options that take the next argument as their value; one of them may
// well be "-h".
bool TakesValue(std::string_view arg) {
    if (arg.starts_with("--")) {
        arg.remove_prefix(1);
    }
    for (const std::string_view option :
         {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
          "-qwindowicon", "-qwindowtitle", "-style", "-stylesheet", "-session", "-display",
          "-geometry", "-title", "-name"}) {
        if (arg == option) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before the application starts, so that they need no display.
    // Every other argument is Qt's.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::fputs("zivive-programmer " ZIVIVE_VERSION "\n", stdout);
            return 0;
        }
        if (TakesValue(arg)) {
            ++i;
        }
    }
    QApplication app(argc, argv);
    // Names the application; the error box takes its caption from it.
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
    // Lets the desktop match the window to its entry (and icon) on Wayland;
    // X11 matches it by StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zivive.Programmer"));
    // Every window of the application shows the icon, the error box too.
    QApplication::setWindowIcon(TForm1::AppIcon());
    const std::unique_ptr<TForm1> Form1 = StartUp();
    return QApplication::exec();
}
