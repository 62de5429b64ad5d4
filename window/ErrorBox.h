#pragma once

// The application's one error box: a modal message box with the error icon,
// captioned with the application's name, showing an error's message. The timer
// goes on ticking while it is open, so a repeating fault must not stack boxes:
// at most one is on screen, a message equal to the one shown is dropped, and a
// different one waits until the box is closed. OK and Escape close it.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

class ErrorBox : public QObject {
    Q_OBJECT

  public:
    // Boxes are centred over `window`.
    explicit ErrorBox(QWidget* window);

    void Show(const QString& message);

    // The box on screen, or null.
    QMessageBox* Current() const { return Current_; }
    // Messages waiting for the box on screen to close, oldest first.
    const QStringList& Pending() const { return Pending_; }

  private:
    void Closed();

    QWidget* Window_;
    QPointer<QMessageBox> Current_;
    QStringList Pending_;
};
