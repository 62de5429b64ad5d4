#pragma once

#include <QList>
#include <QMessageBox>
#include <QWidget>

// The message boxes of `window` that are on screen.
inline QList<QMessageBox*> VisibleBoxes(const QWidget& window) {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            shown << box;
        }
    }
    return shown;
}
