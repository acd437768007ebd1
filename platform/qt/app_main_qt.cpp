// The process entry on Linux: answers --help and --version, makes sure a display is there, makes
// the Qt application, binds the window layer to it and runs the application object's
// InitInstance, as the class library's entry point does on Windows.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/qt/qt_backend.h"
#include "platform/window.h"

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Where the toolkit is told to draw: QT_QPA_PLATFORM and DISPLAY, or Qt's own options that
// stand for them (-platform NAME, -display DISPLAY).
struct DisplayChoice {
    std::string platform;
    std::string display;
};

DisplayChoice ChosenDisplay(int argc, char** argv) {
    DisplayChoice choice{Environment("QT_QPA_PLATFORM"), Environment("DISPLAY")};
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-platform" || option == "--platform")
            choice.platform = argv[++i];
        else if (option == "-display" || option == "--display")
            choice.display = argv[++i];
    }
    return choice;
}

// Whether an X server answers at `display`, authorisation included: Qt cannot be kept from ending
// the process when it does not.
bool XServerAnswers(const std::string& display) {
    if (display.empty()) return false;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// Whether a Wayland compositor listens at WAYLAND_DISPLAY.
bool WaylandAnswers() {
    const std::string name = Environment("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    const std::string path = name[0] == '/' ? name : Environment("XDG_RUNTIME_DIR") + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// Whether the toolkit will find what it draws on. A platform named in QT_QPA_PLATFORM is taken at
// its word unless it is a display server's; otherwise X (XWayland too) or Wayland must answer.
bool DisplayAvailable(const DisplayChoice& choice) {
    if (StartsWith(choice.platform, "xcb")) return XServerAnswers(choice.display);
    if (StartsWith(choice.platform, "wayland")) return WaylandAnswers();
    if (!choice.platform.empty()) return true;
    return XServerAnswers(choice.display) || WaylandAnswers();
}

// kestrova-split as the user would call it: beside this program when it is there, else by name.
std::string SplitCommand() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, static_cast<size_t>(length));
        path = path.substr(0, path.rfind('/') + 1) + "kestrova-split";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "kestrova-split";
}

void PrintUsage() {
    const std::string split = SplitCommand();
    std::printf(
        "Usage: kestrova\n"
        "Opens the Kestrova window, which splits a folder's files into numbered batch\n"
        "folders data1, data2, ... under a target folder. The window takes no options:\n"
        "it shows the folders of its last start.\n"
        "\n"
        "To split from a terminal or a script:\n"
        "  %s SOURCE TARGET\n"
        "  (%s --help tells more)\n"
        "\n"
        "  --help     show this help\n"
        "  --version  show the version\n",
        split.c_str(), split.c_str());
}

// What a user who started the window without a display is told, on one line.
void PrintNoDisplay(const DisplayChoice& choice) {
    const std::string where = choice.display.empty()
                                  ? "DISPLAY is not set"
                                  : "no display answers at DISPLAY=" + choice.display;
    std::fprintf(stderr,
                 "kestrova: the window needs a display (%s); to split from a terminal, run %s "
                 "SOURCE TARGET\n",
                 where.c_str(), SplitCommand().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // As Linux desktop programs do; any other argument is ignored, as it always was.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrova %s\n", KESTROVA_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    // Checked before the application object is made: without a display, Qt ends the process
    // inside its constructor.
    const DisplayChoice choice = ChosenDisplay(argc, argv);
    if (!DisplayAvailable(choice)) {
        PrintNoDisplay(choice);
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setDesktopFileName(QStringLiteral("kestrova"));
    InstallQtWindowBackend();

    CWinApp* app = AfxGetApp();
    if (app && app->InitInstance()) QApplication::exec();
    if (app) app->ExitInstance();

    UninstallQtWindowBackend();
    return 0;
}
