#pragma once

#include "Zivive.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QStringList>

// How the inputs stand: each value box read-only ("ro") or not ("rw"), then
// the port and operator choosers enabled ("on") or not ("off").
inline QString Inputs(const TForm1& form) {
    QStringList state;
    for (const QLineEdit* box : {form.APNServer, form.APNUserName, form.APNPassword}) {
        state << (box->isReadOnly() ? "ro" : "rw");
    }
    for (const QComboBox* chooser : {form.PortCombo, form.OperatorCombo}) {
        state << (chooser->isEnabled() ? "on" : "off");
    }
    return state.join(' ');
}

// While a run holds the port, and when none does.
inline const QString Locked = QStringLiteral("ro ro ro off off");
inline const QString Unlocked = QStringLiteral("rw rw rw on on");
