#include "Zivive.h"

#include "CodePage.h"
#include "CodePageValidator.h"
#include "EmbeddedImages.h"
#include "ErrorBox.h"
#include "PortChooser.h"
#include "QtText.h"
#include "SerialPorts.h"
#include "StatusColours.h"
#include "ui_Zivive.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// A label is as wide as its caption, never narrower than designed: with a font
// other than the designed one a caption may need a few pixels more.
void FitToCaption(QLabel* label) {
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

// Captions and the width the layout leaves each of them.
struct CaptionRoom {
    QStringList Captions;
    int Width = 0;
};

// How wide a label in the font of `metrics` asks to be for `caption`: what its
// size hint takes.
int CaptionWidth(const QFontMetrics& metrics, const QString& caption) {
    return metrics
        .boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::TextSingleLine, caption)
        .width();
}

// The least share, in percent, of its width in `metrics` that brings each
// caption into its room (100 when all of them fit).
int FittingPercent(const QFontMetrics& metrics, const std::vector<CaptionRoom>& rooms) {
    int percent = 100;
    for (const CaptionRoom& room : rooms) {
        for (const QString& caption : room.Captions) {
            const int width = CaptionWidth(metrics, caption);
            if (width > room.Width) {
                percent = std::min(percent, 100 * room.Width / width);
            }
        }
    }
    return percent;
}

// `font` as it is when every caption fits its room. Otherwise the same family
// narrower, measured, never assumed: the stretch that scales the widest
// caption into its room (the family's own condensed face where it has one,
// else the same face drawn narrower), measured again and narrowed a step at a
// time where rounding left it too wide, down to Condensed; only if even that
// is too wide, smaller sizes. The layout itself stays as designed.
QFont Narrowed(const QFont& font, const std::vector<CaptionRoom>& rooms) {
    if (FittingPercent(QFontMetrics(font), rooms) == 100) {
        return font;
    }
    // A stretch is a share of the family's normal width, whatever width the
    // face found for `font` has: measure at the normal width.
    QFont narrower = font;
    narrower.setStretch(QFont::Unstretched);
    int stretch = std::clamp(FittingPercent(QFontMetrics(narrower), rooms), int(QFont::Condensed),
                             QFont::Unstretched - 1);
    for (;; --stretch) {
        narrower.setStretch(stretch);
        if (stretch == QFont::Condensed || FittingPercent(QFontMetrics(narrower), rooms) == 100) {
            break;
        }
    }
    constexpr int SmallestPixels = 8;
    while (narrower.pixelSize() > SmallestPixels &&
           FittingPercent(QFontMetrics(narrower), rooms) < 100) {
        narrower.setPixelSize(narrower.pixelSize() - 1);
    }
    return narrower;
}

// A picture compiled in, as an image over its pixels (read-only, not copied).
QImage Picture(const zivive::EmbeddedImage& image) {
    return QImage(
        reinterpret_cast<const uchar*>(image.Pixels), image.Width, image.Height, image.Width * 4,
        image.Premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
}

// The button's picture: one 32 x 16 bitmap, the normal image on the left and
// the disabled one on the right; the colour of its bottom-left pixel is clear.
QIcon UpdateGlyph() {
    QImage sheet = Picture(zivive::UpdateBtnImage).copy();
    const QRgb clear = sheet.pixel(0, sheet.height() - 1);
    for (int y = 0; y < sheet.height(); ++y) {
        for (int x = 0; x < sheet.width(); ++x) {
            if (sheet.pixel(x, y) == clear) {
                sheet.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
        }
    }
    const int half = sheet.width() / 2;
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(sheet.copy(0, 0, half, sheet.height())), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(sheet.copy(half, 0, half, sheet.height())), QIcon::Disabled);
    return icon;
}

// The window is a window to assistive technology too, not a plain pane
// (which is all Qt can tell of a QWidget that is a window).
QAccessibleInterface* WindowAccessible(const QString& key, QObject* object) {
    if (key == QLatin1StringView("TForm1") && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

} // namespace

// "MS Sans Serif", 11 pixels high, which every control but the status line
// inherits. Where that Windows font is missing, the first installed family that
// comes near it: the first of these has its line height and, mostly, its
// widths (the package recommends it). Asking for it by name saves a search for
// a family that is not there. Whatever is found, FitFonts narrows it where a
// caption would not fit.
QFont TForm1::WindowFont() {
    static const QString family = [] {
        // The installed families by name ("Family [Foundry]" where two makers
        // have one); asking the font system about aliases would cost a search each.
        QStringList installed = QFontDatabase::families();
        for (QString& name : installed) {
            name = name.section(QStringLiteral(" ["), 0, 0);
        }
        for (const char* name : {"MS Sans Serif", "DejaVu Sans Condensed", "Liberation Sans",
                                 "Arimo", "Nimbus Sans", "Arial"}) {
            if (installed.contains(QLatin1StringView(name), Qt::CaseInsensitive)) {
                return QString::fromLatin1(name);
            }
        }
        return QString();
    }();
    QFont font(family.isEmpty() ? QStringLiteral("MS Sans Serif") : family);
    font.setPixelSize(11);
    if (!family.isEmpty()) {
        // Every text the window shows is in the code page, which each of these
        // covers whole: no other font is merged in, and none is looked for.
        font.setStyleStrategy(QFont::NoFontMerging);
    }
    return font;
}

// Its pixmaps are made over the premultiplied pixels compiled in, the form a
// pixmap keeps: none of them copies its picture to the heap.
QIcon TForm1::AppIcon() {
    QIcon icon;
    for (const zivive::EmbeddedImage* image :
         {&zivive::Icon16Image, &zivive::Icon32Image, &zivive::Icon48Image, &zivive::Icon64Image,
          &zivive::Icon128Image}) {
        icon.addPixmap(QPixmap::fromImage(Picture(*image)));
    }
    return icon;
}

QColor TForm1::StatusTextColour(zivive::StatusColour colour, const QColor& background) {
    const QRgb rgb = background.rgb();
    const std::optional<zivive::Rgb> shown = zivive::StatusTextColour(
        colour, {static_cast<std::uint8_t>(qRed(rgb)), static_cast<std::uint8_t>(qGreen(rgb)),
                 static_cast<std::uint8_t>(qBlue(rgb))});
    return shown ? QColor(shown->Red, shown->Green, shown->Blue) : QColor();
}

TForm1::TForm1(zivive::OperatorTable operators, zivive::PortMap ports, QWidget* parent)
    : QWidget(parent), ComPort(new zivive::ComPort(std::move(ports), this)),
      Timer1(new QTimer(this)), ui(std::make_unique<Ui::TForm1>()),
      Presenter_(std::move(operators), *ComPort, *this) {
    // The font first, fitted: the controls then take it as they are made,
    // instead of every one of them being laid out again when it changes.
    const Fonts fonts = FitFonts();
    setFont(fonts.Window);
    static const bool accessible = [] {
        QAccessible::installFactory(WindowAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    Errors_ = new ErrorBox(this, Presenter_.Errors());
    ui->setupUi(this);
    TakeComponents();
    StatusLab->setFont(fonts.Status);
    SetUpLook();
    FillChoosers();

    connect(UpdateBtn, &QToolButton::clicked, this, &TForm1::UpdateBtnClick);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{APNServer, APNUserName, APNPassword, UpdateBtn}) {
        widget->installEventFilter(this);
    }
    // A pick by the user only: the program's own selection fills nothing.
    connect(OperatorCombo, &QComboBox::activated, this, &TForm1::OperatorComboChange);
    // The port the run opens, whoever chose it.
    connect(PortCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { Presenter_.Guarded([&] { Presenter_.ChoosePort(index + 1); }); });
    // Each time the port list opens, it shows the ports as they are now; it
    // stays closed for a message about them, which the error box shows.
    ui->PortCombo->BeforePopup = [this] { return RefreshPortChooser(); };
    // What the user changes by hand: a finished run's result no longer belongs to it.
    connect(PortCombo, &QComboBox::activated, this, &TForm1::InputsEdited);
    connect(Errors_, &ErrorBox::Closed, this, [this] { Presenter_.ErrorClosed(); });
    for (QLineEdit* box : {APNServer, APNUserName, APNPassword}) {
        connect(box, &QLineEdit::textEdited, this, &TForm1::InputsEdited);
    }
    connect(ComPort, &zivive::ComPort::TriggerAvail, this, &TForm1::ComPortTriggerAvail);
    connect(ComPort, &zivive::ComPort::DeviceLost, this, &TForm1::ComPortDeviceLost);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(zivive::TickMs);
    Timer1->start();

    FormCreate();
}

void TForm1::TakeComponents() {
    APNServer = ui->APNServer;
    Label1 = ui->Label1;
    APNUserName = ui->APNUserName;
    Label2 = ui->Label2;
    APNPassword = ui->APNPassword;
    Label3 = ui->Label3;
    Panel1 = ui->Panel1;
    UpdateBtn = ui->UpdateBtn;
    PortCombo = ui->PortCombo;
    OperatorCombo = ui->OperatorCombo;
    Label4 = ui->Label4;
    Label5 = ui->Label5;
    ProgressBar1 = ui->ProgressBar1;
    StatusLab = ui->StatusLab;
    ComPort->setObjectName(QStringLiteral("ComPort"));
    Timer1->setObjectName(QStringLiteral("Timer1"));
}

TForm1::Fonts TForm1::FitFonts() {
    QWidget copy;
    Ui::TForm1 form;
    form.setupUi(&copy);
    // A label's caption ends before the control it names.
    std::vector<CaptionRoom> labels;
    for (const QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5}) {
        labels.push_back({{label->text()}, label->buddy()->x() - label->x()});
    }
    Fonts fonts{Narrowed(WindowFont(), labels), WindowFont()};
    // The status line, bold and larger, takes every caption of the run up to
    // the panel's inner edge; it is fitted on its own.
    fonts.Status.setPixelSize(13);
    fonts.Status.setBold(true);
    // Its own stretch, not one the window's font may have taken.
    fonts.Status.setStretch(QFont::AnyStretch);
    CaptionRoom captions{{}, form.Panel1->contentsRect().right() + 1 - form.StatusLab->x()};
    for (const zivive::RunPhase phase : {zivive::RunPhase::Idle, zivive::RunPhase::Programming,
                                         zivive::RunPhase::Updated, zivive::RunPhase::Failed}) {
        captions.Captions << zivive::FromUtf8(zivive::StatusCaption(phase));
    }
    fonts.Status = Narrowed(fonts.Status, {captions});
    return fonts;
}

void TForm1::SetUpLook() {
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, StatusLab}) {
        FitToCaption(label);
    }
    UpdateBtn->setIcon(UpdateGlyph());
    // The application's icon, where the program has set one, is every
    // window's already: drawn once, not twice.
    if (QApplication::windowIcon().isNull()) {
        setWindowIcon(AppIcon());
    }
    // What a screen reader says of the status line and the bar; both follow the run.
    StatusLab->setAccessibleName(StatusLab->text());
    SetProgress(ProgressBar1->value());

    PanelHeight = Panel1->height();
    const QRect bar = ProgressBar1->geometry();
    BarAnchors = QMargins(bar.left(), bar.top(), Panel1->width() - bar.right() - 1,
                          Panel1->height() - bar.bottom() - 1);

    auto* validator = new CodePageValidator(this);
    for (QLineEdit* box : {APNServer, APNUserName, APNPassword}) {
        box->setValidator(validator);
    }
}

void TForm1::FillChoosers() {
    RefreshPortChooser();
    for (const zivive::OperatorPreset& row : Presenter_.Operators()) {
        OperatorCombo->addItem(zivive::FromCodePage(row.Caption));
    }
}

bool TForm1::RefreshPortChooser() {
    const zivive::ComPort::PortsLook look = ComPort->LookAtPorts();
    const std::vector<std::string> tips =
        zivive::PortToolTips(ComPort->Ports(), look.Present, zivive::DeviceIsThere);
    for (int i = 0; i < PortCombo->count() && i < static_cast<int>(tips.size()); ++i) {
        const QString tip = zivive::FromUtf8(tips[static_cast<std::size_t>(i)]);
        PortCombo->setItemData(i, tip, Qt::ToolTipRole);
        PortCombo->setItemData(i, tip, Qt::AccessibleDescriptionRole);
    }
    bool told = false;
    for (const QString& message : look.Messages) {
        if (!PortNotices_.contains(message)) {
            PortNotices_.insert(message);
            told = true;
            if (isVisible()) {
                ReportError(message);
            } else {
                // At start-up: once the window is on screen, like the other start-up messages.
                QTimer::singleShot(0, this, [this, message] { ReportError(message); });
            }
        }
    }
    return !told;
}

TForm1::~TForm1() {
    Timer1->stop();
    ComPort->disconnect(this);
    ComPort->Close();
}

void TForm1::ShowCentred() {
    const QPoint centre = screen()->availableGeometry().center();
    // Before the window is shown its frame may not be known: centre what is known,
    // then again with the frame once the window system has told it.
    for (const bool shown : {false, true}) {
        QRect frame = frameGeometry();
        frame.moveCenter(centre);
        move(frame.topLeft());
        if (!shown) {
            show();
        }
    }
}

void TForm1::ReportError(const QString& message) {
    Presenter_.Report(message.toStdString());
}

void TForm1::ShowError(std::string_view message) {
    Presenter_.Report(message);
}

void TForm1::ShowErrorBox(std::string_view message) {
    Errors_->Show(zivive::FromUtf8(message));
}

void TForm1::FormCreate() {
    PortCombo->setCurrentIndex(0);
    OperatorCombo->setCurrentIndex(0);
}

void TForm1::UpdateBtnClick() {
    Presenter_.Guarded([this] { Presenter_.Update(); });
}

void TForm1::OperatorComboChange() {
    Presenter_.Guarded([this] { Presenter_.PickOperator(OperatorCombo->currentIndex()); });
}

void TForm1::InputsEdited() {
    Presenter_.Guarded([this] { Presenter_.InputsChanged(); });
}

void TForm1::ComPortTriggerAvail([[maybe_unused]] zivive::ComPort* CP, quint16 Count) {
    Presenter_.Guarded([this, Count] { Presenter_.ReceivedData(Count); });
}

void TForm1::ComPortDeviceLost(const QString& message) {
    Presenter_.Guarded([this, &message] { Presenter_.DeviceGone(message.toStdString()); });
}

void TForm1::Timer1Timer() {
    Presenter_.Guarded([this] { Presenter_.Tick(); });
}

void TForm1::SetValues(const std::array<std::string, 3>& values) {
    // The password's copy on its way to the box is wiped, not just freed.
    std::string password = zivive::CodePageToUtf8(values[2]);
    const zivive::WipeOnExit wipeUtf8(password);
    APNServer->setText(zivive::FromCodePage(values[0]));
    APNUserName->setText(zivive::FromCodePage(values[1]));
    APNPassword->setText(zivive::FromUtf8(password));
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        ApplyStatusColour();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Whether Enter presses Update is the presenter's rule, the
            // same in every window; a held key's repeats never do.
            Presenter_.EnterPressed(key->isAutoRepeat());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Panel1 keeps to the bottom edge over the full width; ProgressBar1 keeps its
    // distances from all four edges of the panel.
    const zivive::PanelPlaces places = zivive::PlacePanel(
        width(), height(), PanelHeight,
        {BarAnchors.left(), BarAnchors.top(), BarAnchors.right(), BarAnchors.bottom()});
    for (const auto& [control, place] :
         {std::pair(static_cast<QWidget*>(Panel1), places.Panel),
          std::pair(static_cast<QWidget*>(ProgressBar1), places.Bar)}) {
        control->setGeometry(place.Left, place.Top, place.Width, place.Height);
    }
}

std::string TForm1::SettingValue(int step) const {
    const QLineEdit* boxes[] = {APNServer, APNUserName, APNPassword};
    const QLabel* labels[] = {Label1, Label2, Label3};
    if (step < 1 || step > 3) {
        throw std::out_of_range("no value box for step " + std::to_string(step));
    }
    // The password passes through here: its UTF-8 form is wiped, not just freed.
    QByteArray utf8 = boxes[step - 1]->text().toUtf8();
    const auto wipe = qScopeGuard([&utf8] { zivive::Wipe(utf8); });
    // Moved out, not copied: a copy would leave this buffer to be freed as it
    // is. What a short value leaves behind in it is wiped after the move.
    auto bytes =
        zivive::Utf8ToCodePage(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    const auto wipeBytes = qScopeGuard([&bytes] {
        if (bytes) {
            zivive::Wipe(*bytes);
        }
    });
    if (!bytes) {
        throw std::runtime_error(tr("The box \"%1\" holds a character that cannot be sent.")
                                     .arg(labels[step - 1]->text())
                                     .toStdString());
    }
    return std::move(*bytes);
}

void TForm1::Show(const zivive::RunState& state) {
    SetStatusCaption(zivive::StatusCaption(state.Phase));
    SetStatusColour(zivive::StatusColourOf(state.Phase));
    SetProgress(state.Progress);
    UpdateBtn->setEnabled(state.UpdateEnabled);
    SetStatusReason(state);
    SetInputsLocked(state.HoldsPort);
}

void TForm1::SetStatusCaption(std::string_view caption) {
    const QString text = zivive::FromUtf8(caption);
    if (text == StatusLab->text()) {
        return;
    }
    StatusLab->setText(text);
    StatusLab->setAccessibleName(text);
    FitToCaption(StatusLab);
}

void TForm1::SetStatusColour(zivive::StatusColour colour) {
    if (colour == StatusColour_) {
        return;
    }
    StatusColour_ = colour;
    ApplyStatusColour();
}

void TForm1::ApplyStatusColour() {
    if (!StatusLab) { // the palette may change while the components are made
        return;
    }
    if (StatusColour_ == zivive::StatusColour::WindowText) {
        StatusLab->setPalette(QPalette()); // all of it the window's
        return;
    }
    // Only the text colour is the status line's own; the rest follows the window.
    QPalette palette;
    palette.setColor(QPalette::WindowText,
                     StatusTextColour(StatusColour_, this->palette().color(QPalette::Window)));
    StatusLab->setPalette(palette);
}

void TForm1::SetProgress(int position) {
    if (position == ProgressBar1->value() && !ProgressBar1->accessibleName().isEmpty()) {
        return;
    }
    ProgressBar1->setValue(position);
    ProgressBar1->setAccessibleName(
        tr("Progress, step %1 of %2").arg(position).arg(ProgressBar1->maximum()));
}

void TForm1::SetStatusReason(const zivive::RunState& state) {
    // A silent device on an entry left to its default port may well be a USB
    // adapter nobody mapped: the advice then says which line to add.
    const QString text = zivive::FromUtf8(
        Presenter_.StatusTip(state, [this](int entry, const zivive::FailureReason& failure) {
            return ComPort->AdapterHint(entry, failure).toStdString();
        }));
    if (text == StatusLab->toolTip()) {
        return;
    }
    StatusLab->setToolTip(text);
    StatusLab->setAccessibleDescription(text);
}

void TForm1::SetInputsLocked(bool locked) {
    for (QLineEdit* box : {APNServer, APNUserName, APNPassword}) {
        box->setReadOnly(locked);
    }
    PortCombo->setEnabled(!locked);
    OperatorCombo->setEnabled(!locked);
}
