#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFontDatabase>

ErrorBox::ErrorBox(QWidget* window) : QObject(window), Window_(window) {
    setObjectName(QStringLiteral("ErrorBox"));
}

void ErrorBox::Show(const QString& message) {
    if (Current_) {
        if (Current_->text() != message && !Pending_.contains(message)) {
            Pending_ << message;
        }
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                                QMessageBox::Ok, Window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The desktop's font, as message boxes have, not the window's; and with
    // other fonts merged in, since a message may name a file in any script.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleStrategy(QFont::PreferDefault);
    box->setFont(font);
    // Shown without a nested event loop, so that no handler runs inside another.
    box->setWindowModality(Qt::ApplicationModal);
    // Escape dismisses it, as OK does.
    box->setEscapeButton(QMessageBox::Ok);
    connect(box, &QDialog::finished, this, &ErrorBox::Closed);
    Current_ = box;
    box->show();
}

void ErrorBox::Closed() {
    Current_ = nullptr;
    if (!Pending_.isEmpty()) {
        Show(Pending_.takeFirst());
    }
}
