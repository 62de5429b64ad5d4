// The yardstick for start-up time and memory: the smallest Qt Widgets window
// with one edit box and one button, built the same way as the tool.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare window");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit);
    layout->addWidget(new QPushButton("Button"));
    window.show();
    return app.exec();
}
