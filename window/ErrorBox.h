#pragma once

// The application's one error box: a modal message box with the error icon,
// captioned with the application's name, showing an error's message. The timer
// goes on ticking while it is open, so a repeating fault must not stack boxes:
// the presenter's ErrorQueue decides which message is shown when, this box
// shows it. OK and Escape close it.

#include "FormPresenter.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

class ErrorBox : public QObject {
    Q_OBJECT

  public:
    // Boxes are centred over `window`; `queue` holds the messages waiting.
    ErrorBox(QWidget* window, const zivive::ErrorQueue& queue);

    // Shows a box with `message`; one box at a time.
    void Show(const QString& message);

    // The box on screen, or null.
    QMessageBox* Current() const { return Current_; }
    // Messages waiting for the box on screen to close, oldest first.
    QStringList Pending() const;

  signals:
    // The box on screen was closed: the next message may be shown.
    void Closed();

  private:
    QWidget* Window_;
    const zivive::ErrorQueue& Queue_;
    QPointer<QMessageBox> Current_;
};
