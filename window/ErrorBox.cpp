#include "ErrorBox.h"

#include "QtText.h"

#include <QCoreApplication>
#include <QFontDatabase>

ErrorBox::ErrorBox(QWidget* window, const zivive::ErrorQueue& queue)
    : QObject(window), Window_(window), Queue_(queue) {
    setObjectName(QStringLiteral("ErrorBox"));
}

QStringList ErrorBox::Pending() const {
    QStringList pending;
    for (const std::string& message : Queue_.Pending()) {
        pending << zivive::FromUtf8(message);
    }
    return pending;
}

void ErrorBox::Show(const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                                QMessageBox::Ok, Window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The desktop's font, as message boxes have, not the window's; and with
    // other fonts merged in, since a message may name a file in any script.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleStrategy(QFont::PreferDefault);
    // Its own width too, not the narrower one the window's font may have taken.
    font.setStretch(font.stretch());
    box->setFont(font);
    // Shown without a nested event loop, so that no handler runs inside another.
    box->setWindowModality(Qt::ApplicationModal);
    // Escape dismisses it, as OK does.
    box->setEscapeButton(QMessageBox::Ok);
    connect(box, &QDialog::finished, this, [this] {
        Current_ = nullptr;
        emit Closed();
    });
    Current_ = box;
    box->show();
}
