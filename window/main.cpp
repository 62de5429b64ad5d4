// Zivive Programmer: stores the APN server, user name and password in a Zivive
// over a serial line.

#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What Qt says while the application is being made, held back until it
// stands: a platform plugin that finds no display server says so in a warning
// of its own before Qt gives up with a fatal message about reinstalling.
class HeldMessages {
  public:
    HeldMessages() { Previous = qInstallMessageHandler(Hold); }
    // Hands the messages held to the handler that was there before, in order.
    ~HeldMessages() {
        qInstallMessageHandler(Previous);
        const std::lock_guard lock(Mutex);
        for (const Message& message : Held) {
            Pass(message);
        }
        Held.clear();
    }
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

  private:
    struct Message {
        QtMsgType Type;
        std::optional<std::string> File, Function, Category;
        int Line;
        QString Text;
    };

    static std::optional<std::string> Copy(const char* text) {
        return text ? std::optional<std::string>(text) : std::nullopt;
    }
    static const char* Pointer(const std::optional<std::string>& text) {
        return text ? text->c_str() : nullptr;
    }
    static void Pass(const Message& message) {
        const QMessageLogContext context(Pointer(message.File), message.Line,
                                         Pointer(message.Function), Pointer(message.Category));
        Previous(message.Type, context, message.Text);
    }

    // The words of the xcb and Wayland platforms when no server answers.
    static bool SaysNoDisplay(const QString& text) {
        return text.contains(QLatin1StringView("could not connect to display")) ||
               text.contains(QLatin1StringView("Failed to create wl_display"));
    }

    static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const std::lock_guard lock(Mutex);
        Held.push_back({type, Copy(context.file), Copy(context.function), Copy(context.category),
                        context.line, text});
        if (type != QtFatalMsg) {
            return;
        }
        if (std::ranges::any_of(Held, [](const Message& m) { return SaysNoDisplay(m.Text); })) {
            // One line that says what to do instead of Qt's advice to reinstall.
            std::fputs("zivive-programmer: no display: set DISPLAY or WAYLAND_DISPLAY, or use "
                       "zivive-cli for the command line\n",
                       stderr);
            std::_Exit(1);
        }
        // Any other fatal message is Qt's as before, after what came ahead of it;
        // Qt ends the program when the handler returns.
        for (const Message& message : Held) {
            Pass(message);
        }
        Held.clear();
    }

    static inline QtMessageHandler Previous = nullptr;
    static inline std::mutex Mutex;
    static inline std::vector<Message> Held;
};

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
    std::optional<QApplication> application;
    {
        const HeldMessages held;
        application.emplace(argc, argv);
    }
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
