// The yardstick for start-up time and memory: a Qt Widgets window with the
// tool's controls where the tool has them (three line edits, five labels, a
// sunken panel with a button, a drop-down list of 16 entries and one of 7, a
// progress bar) and none of its logic: no font of its own, no pictures, no
// files read, no ports looked at. Built the same way as the tool.

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

namespace {

template <typename Control> Control* Place(Control* control, int x, int y, int width, int height) {
    control->setGeometry(x, y, width, height);
    return control;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare window");
    window.resize(398, 293);

    int y = 24;
    for (const char* caption : {"APN Server:", "APN User Name:", "APN Password:"}) {
        Place(new QLineEdit(&window), 112, y, 265, 21);
        Place(new QLabel(caption, &window), 16, y + 8, 81, 13);
        y += 32;
    }

    auto* panel = Place(new QFrame(&window), 0, 208, 398, 85);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* button = Place(new QToolButton(panel), 8, 8, 97, 49);
    button->setText("Update Zivive");
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    auto* ports = Place(new QComboBox(panel), 160, 8, 73, 21);
    for (int n = 1; n <= 16; ++n) {
        ports->addItem(QString("Com%1").arg(n));
    }
    auto* operators = Place(new QComboBox(panel), 160, 32, 225, 21);
    for (int n = 1; n <= 7; ++n) {
        operators->addItem(QString("Operator %1").arg(n));
    }
    Place(new QLabel("Com Port:", panel), 112, 13, 46, 13);
    Place(new QLabel("Operator:", panel), 112, 37, 44, 13);

    auto* bar = Place(new QProgressBar(panel), 8, 64, 377, 17);
    bar->setRange(0, 4);
    bar->setValue(0);
    bar->setTextVisible(false);

    window.show();
    return app.exec();
}
