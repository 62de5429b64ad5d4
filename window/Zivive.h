#pragma once

// The main window: the three value boxes, the port and operator choosers, the
// Update button, the status line and the progress bar. It owns the serial port
// and the 500 ms timer and routes their events to the programming run; every
// error that leaves a handler is shown in the error box. Enter in a value box
// or on the button presses Update; the status line keeps a colour that reads
// on the palette at hand.

#include "ComPort.h"
#include "FormPresenter.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "ProgrammingRun.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QSet>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <string_view>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QToolButton;
class ErrorBox;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public zivive::FormView {
    Q_OBJECT

  public:
    // `operators` fills the operator chooser; `ports` tells which device each port entry opens.
    TForm1(zivive::OperatorTable operators, zivive::PortMap ports, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's font.
    static QFont WindowFont();
    // The application's icon, drawn for 16 to 128 pixels.
    static QIcon AppIcon();
    // The colour the status line is drawn in for `colour` on `background`: the
    // designed green and red on a light window, lighter ones that read as well
    // on a dark one (zivive::StatusTextColour); invalid for the palette's own
    // text colour.
    static QColor StatusTextColour(zivive::StatusColour colour, const QColor& background);
    // Shows the window centred on its screen.
    void ShowCentred();
    // Shows `message` in the error box, or once the boxes before it are closed.
    void ReportError(const QString& message);
    void ShowError(std::string_view message);
    ErrorBox* Errors() const { return Errors_; }
    // The form's logic: the run, the port number, the operators, the errors' queue.
    zivive::FormPresenter& Presenter() { return Presenter_; }

    // The components, in the order of the window's description; the window owns them all.
    QLineEdit* APNServer = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* APNUserName = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* APNPassword = nullptr;
    QLabel* Label3 = nullptr;
    QFrame* Panel1 = nullptr;
    QToolButton* UpdateBtn = nullptr;
    QComboBox* PortCombo = nullptr;
    QComboBox* OperatorCombo = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    zivive::ComPort* ComPort = nullptr;
    QTimer* Timer1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* StatusLab = nullptr;

    // What the presenter reads and has drawn.
    std::string SettingValue(int step) const override;
    void Show(const zivive::RunState& state) override;
    void SetValues(const std::array<std::string, 3>& values) override;
    void ShowErrorBox(std::string_view message) override;

  public slots:
    void FormCreate();
    void UpdateBtnClick();
    void OperatorComboChange();
    void InputsEdited();
    void ComPortTriggerAvail(zivive::ComPort* CP, quint16 Count);
    void ComPortDeviceLost(const QString& message);
    void Timer1Timer();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Enter in a value box or on the Update button presses Update.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Parts of the creation: the components from the description, their fonts,
    // picture and anchors, and the entries of the two choosers.
    void TakeComponents();
    // The fonts of the window and the status line, narrowed where a caption
    // would not fit its place in the layout; measured on a copy of the form
    // that is never shown, so that the window's controls are made in their
    // font and not made again in another (the drop-down lists would build their
    // popup lists for a change of font).
    struct Fonts {
        QFont Window;
        QFont Status;
    };
    static Fonts FitFonts();
    void SetUpLook();
    void FillChoosers();
    // Looks at the ports present (adapters seen for the first time get their
    // entries) and describes each entry of the port chooser as it is now.
    // False when it had something new to tell, shown in the error box.
    bool RefreshPortChooser();
    // Parts of drawing the state.
    void SetStatusCaption(std::string_view caption);
    void SetStatusColour(zivive::StatusColour colour);
    void SetProgress(int position);
    void SetStatusReason(const zivive::RunState& state);
    void SetInputsLocked(bool locked);
    // Draws the status line in the colour of its state on the present palette.
    void ApplyStatusColour();

    std::unique_ptr<Ui::TForm1> ui;
    ErrorBox* Errors_ = nullptr;
    // Panel1's designed height, and ProgressBar1's distances from the panel's edges.
    int PanelHeight = 0;
    QMargins BarAnchors;
    // What the status line's colour stands for; drawn again when the palette changes.
    zivive::StatusColour StatusColour_ = zivive::StatusColour::WindowText;
    // What looking at the ports had to tell, each told once.
    QSet<QString> PortNotices_;
    // The run's step, attempts and received bytes live here.
    zivive::FormPresenter Presenter_;
};
