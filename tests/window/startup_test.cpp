// What start-up builds before the window is first drawn, in a process of its
// own (nothing else has loaded anything yet): the pictures come from memory,
// with no image plugin looked at, the drop-down lists have not built their popup
// lists, and what is drawn is still what the files hold and the fonts fitted.

#include "EmbeddedImages.h"
#include "StartUp.h"
#include "Zivive.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

#include <iterator>
#include <memory>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts every open of the folder of Qt's image-format plugins or of a file
// in it, from its making on: Qt's plugin loader lists the folder and opens
// each plugin to read its metadata (maps it only for that, so it leaves no
// trace in /proc/self/maps) before it loads any of them.
class FolderOpens {
  public:
    explicit FolderOpens(const QString& folder) : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        Watch =
            Fd >= 0 ? inotify_add_watch(Fd, QFile::encodeName(folder).constData(), IN_OPEN) : -1;
    }
    ~FolderOpens() {
        if (Fd >= 0) {
            close(Fd);
        }
    }
    FolderOpens(const FolderOpens&) = delete;
    FolderOpens& operator=(const FolderOpens&) = delete;

    bool Watching() const { return Watch >= 0; }
    // The names opened so far ("." for the folder itself).
    QStringList Opened() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(Fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names << (event->len ? QString::fromLocal8Bit(event->name) : QStringLiteral("."));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

  private:
    int Fd;
    int Watch = -1;
};

QString Source(const char* path) {
    return QStringLiteral(ZIVIVE_SOURCE_DIR "/") + QLatin1StringView(path);
}

struct CompiledIn {
    const char* Name;
    const zivive::EmbeddedImage& Image;
    const char* File;
};
const CompiledIn Pictures[] = {
    {"button", zivive::UpdateBtnImage, "window/UpdateBtn.bmp"},
    {"icon 16", zivive::Icon16Image, "window/icons/zivive-16.png"},
    {"icon 32", zivive::Icon32Image, "window/icons/zivive-32.png"},
    {"icon 48", zivive::Icon48Image, "window/icons/zivive-48.png"},
    {"icon 64", zivive::Icon64Image, "window/icons/zivive-64.png"},
    {"icon 128", zivive::Icon128Image, "window/icons/zivive-128.png"},
};

} // namespace

class StartUpTest : public QObject {
    Q_OBJECT

  private slots:
    // Starts the window as the program does, in a process in which nothing
    // has been loaded before.
    void initTestCase();
    void noImagePluginLooked();
    void noPopupListBuilt();
    void firstFrameIsComplete();
    void popupListsTakeTheWindowFont();
    void iconIsTheFilesPixels_data();
    void iconIsTheFilesPixels();
    void iconDrawsFromThePixelsCompiledIn_data();
    void iconDrawsFromThePixelsCompiledIn();
    void picturesCompiledInAreTheFiles_data();
    void picturesCompiledInAreTheFiles();

  private:
    std::unique_ptr<TForm1> Form;
    // What of the image-format plugins' folder start-up opened, when it is there.
    std::optional<QStringList> PluginOpens;
};

void StartUpTest::initTestCase() {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats";
    std::optional<FolderOpens> opens;
    if (QDir(plugins).exists()) {
        opens.emplace(plugins);
        QVERIFY(opens->Watching());
    }
    // As main() starts the window.
    QApplication::setWindowIcon(TForm1::AppIcon());
    Form = StartUp();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    if (opens) {
        PluginOpens = opens->Opened();
    }
}

void StartUpTest::noImagePluginLooked() {
    if (!PluginOpens) {
        QSKIP("no image-format plugins installed to be looked at");
    }
    QCOMPARE(*PluginOpens, QStringList());
}

void StartUpTest::noPopupListBuilt() {
    for (const QComboBox* combo : {Form->PortCombo, Form->OperatorCombo}) {
        QVERIFY2(combo->findChildren<QAbstractItemView*>().isEmpty(),
                 qPrintable(combo->objectName()));
    }
}

void StartUpTest::firstFrameIsComplete() {
    QCOMPARE(Form->PortCombo->count(), 16);
    for (int i = 0; i < Form->PortCombo->count(); ++i) {
        QVERIFY(!Form->PortCombo->itemData(i, Qt::ToolTipRole).toString().isEmpty());
    }
    QCOMPARE(Form->OperatorCombo->count(), int(Form->Presenter().Operators().size()));
    QVERIFY(!Form->UpdateBtn->icon().isNull());
    QVERIFY(!Form->windowIcon().isNull());
    // The window shows the application's icon, not a second one drawn for it.
    QCOMPARE(Form->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    QCOMPARE(Form->StatusLab->font().bold(), true);
}

void StartUpTest::popupListsTakeTheWindowFont() {
    for (QComboBox* combo : {Form->PortCombo, Form->OperatorCombo}) {
        combo->showPopup();
        QVERIFY(combo->view()->isVisible());
        QCOMPARE(combo->view()->font(), Form->font());
        combo->hidePopup();
    }
}

void StartUpTest::iconIsTheFilesPixels_data() {
    QTest::addColumn<int>("size");
    for (const int size : {16, 32, 48, 64, 128}) {
        QTest::addRow("%d", size) << size;
    }
}

void StartUpTest::iconIsTheFilesPixels() {
    QFETCH(int, size);
    const QIcon icon = TForm1::AppIcon();
    QCOMPARE(icon.availableSizes(),
             QList<QSize>({{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
    const QImage file(Source("window/icons/zivive-") + QString::number(size) + ".png");
    QCOMPARE(file.size(), QSize(size, size));
    QCOMPARE(icon.pixmap(QSize(size, size)).toImage(), QPixmap::fromImage(file).toImage());
}

void StartUpTest::iconDrawsFromThePixelsCompiledIn_data() {
    QTest::addColumn<int>("picture");
    for (std::size_t i = 0; i < std::size(Pictures); ++i) {
        if (QByteArrayView(Pictures[i].Name).startsWith("icon")) {
            QTest::newRow(Pictures[i].Name) << int(i);
        }
    }
}

// The icon's pixmaps hold no converted copy of their pictures (96 KiB of heap
// for the five sizes): each draws from the pixels compiled in.
void StartUpTest::iconDrawsFromThePixelsCompiledIn() {
    QFETCH(int, picture);
    const zivive::EmbeddedImage& image = Pictures[picture].Image;
    const QSize size(image.Width, image.Height);
    for (const QIcon& icon : {TForm1::AppIcon(), QApplication::windowIcon(), Form->windowIcon()}) {
        const QImage drawn = icon.pixmap(size).toImage();
        QCOMPARE(drawn.size(), size);
        QCOMPARE(static_cast<const void*>(drawn.constBits()),
                 static_cast<const void*>(image.Pixels));
    }
}

void StartUpTest::picturesCompiledInAreTheFiles_data() {
    QTest::addColumn<int>("picture");
    for (std::size_t i = 0; i < std::size(Pictures); ++i) {
        QTest::newRow(Pictures[i].Name) << int(i);
    }
}

void StartUpTest::picturesCompiledInAreTheFiles() {
    QFETCH(int, picture);
    const CompiledIn& row = Pictures[picture];
    const QImage::Format format =
        row.Image.Premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    const QImage decoded = QImage(Source(row.File)).convertToFormat(format);
    QVERIFY(!decoded.isNull());
    const QImage compiledIn(reinterpret_cast<const uchar*>(row.Image.Pixels), row.Image.Width,
                            row.Image.Height, row.Image.Width * 4, format);
    QCOMPARE(compiledIn, decoded);
}

QTEST_MAIN(StartUpTest)
#include "startup_test.moc"
