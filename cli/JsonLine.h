#pragma once

// JSON for scripts: one compact object per line, its members in the order
// given. A control character in a string is written as an escape (DEL and
// the C1 controls too), and so is any other character Printable.h hides (a
// change of writing direction, a zero-width character, ...), so that it
// never reaches a terminal as it is.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace zivive::cli {

using Members = QList<std::pair<QString, QJsonValue>>;

// `members` as one object: strings, booleans, numbers, null, or objects and
// arrays (whose members Qt orders by name).
QByteArray JsonObject(const Members& members);

// The object on a line of its own.
QByteArray JsonLine(const Members& members);

} // namespace zivive::cli
