#include "ComPort.h"
#include "DeviceNode.h"

#include "OpenError.h"
#include "PortNumber.h"
#include "PortsFile.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <stdexcept>

Q_LOGGING_CATEGORY(SerialTrace, "zivive.serial", QtInfoMsg)

namespace zivive {

namespace {

// The time of day for the trace, in milliseconds since midnight.
std::int64_t Now() {
    return QTime::currentTime().msecsSinceStartOfDay();
}

[[noreturn]] void Fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

} // namespace

ComPort::ComPort(PortMap ports, QObject* parent)
    : QObject(parent), Ports_(std::move(ports)), ReceivedQuiet_(new QTimer(this)) {
    // Single shot and started again by each receipt that leaves bytes untraced, so it fires
    // QuietMs after the last bytes of a burst, not after the first.
    ReceivedQuiet_->setSingleShot(true);
    ReceivedQuiet_->setInterval(LineTrace::QuietMs);
    connect(ReceivedQuiet_, &QTimer::timeout, this, &ComPort::TraceReceivedSoFar);
}

ComPort::~ComPort() {
    Close();
}

void ComPort::Open(std::uint16_t number) {
    // Before the number changes: Close traces the closing through Describe, which reads ComNumber_
    // and must still name the old port.
    Close();
    ComNumber_ = number;
    OpenLine();
}

bool ComPort::IsOpen() const {
    return Line_.IsOpen();
}

void ComPort::OpenLine() {
    CheckPortNumber(ComNumber_);
    try {
        Line_.Open(Ports_.Device(ComNumber_));
    } catch (const posix::LineOpenError& e) {
        Fail(FailureMessage(e.Facts()));
    }
    // Counts successful openings only, and Close leaves it alone. Equal counts therefore mean "not
    // reopened", not "still open", which is why IsOpen is asked as well.
    ++Openings_;
    Readable_ = new QSocketNotifier(Line_.Fd(), QSocketNotifier::Read, this);
    connect(Readable_, &QSocketNotifier::activated, this, &ComPort::LineReadable);
    Writable_ = new QSocketNotifier(Line_.Fd(), QSocketNotifier::Write, this);
    // A line with room is writable nearly all the time, so this notifier would fire without pause;
    // it is on only while bytes wait to go out.
    Writable_->setEnabled(false);
    connect(Writable_, &QSocketNotifier::activated, this, &ComPort::LineWritable);
    if (SerialTrace().isDebugEnabled()) {
        Trace(LineTrace_.Opened(Now(), Describe().toStdString()));
    }
}

QString ComPort::FailureMessage(const OpenFailure& failure) const {
    // A busy line or an error of the system needs no list of the ports present.
    const bool withPresent =
        failure.What != OpenFailure::Kind::Busy && failure.What != OpenFailure::Kind::Other;
    return QString::fromStdString(OpenFailureMessage(
        ComNumber_, Ports_.Device(ComNumber_), failure, PortsConfOf(Ports_), Wording_,
        withPresent ? std::optional(PresentPorts_()) : std::nullopt, Ports_));
}

void ComPort::Close() {
    if (IsOpen() && SerialTrace().isDebugEnabled()) {
        Trace(LineTrace_.Closed(Now(), Describe().toStdString()));
    }
    ReceivedQuiet_->stop();
    LineTrace_.Forget();
    // The notifiers go before the descriptor they watch is closed. Null pointers make a second
    // Close, or one before any Open, harmless.
    delete Readable_;
    Readable_ = nullptr;
    delete Writable_;
    Writable_ = nullptr;
    Line_.Close(); // gives the line its settings back, lets go of it, wipes its buffers
}

void ComPort::PutString(std::string_view text) {
    if (!IsOpen()) {
        Fail(QString::fromStdString(NotOpenMessage(Describe().toStdString())));
    }
    if (!Line_.Send(text)) {
        Fail(QString::fromStdString(TooLongForBufferMessage(Describe().toStdString(), text.size(),
                                                            static_cast<std::size_t>(OutSize))));
    }
    if (SerialTrace().isDebugEnabled()) {
        ReceivedQuiet_->stop();
        Trace(LineTrace_.Sent(Now(), Describe().toStdString(), text));
    }
    // On only if Send could not pass everything to the system; LineWritable then sends the rest
    // and turns it off.
    Writable_->setEnabled(Line_.WantsWrite());
    if (Line_.HungUp()) {
        // Reported from the event loop: the caller may be the run, in the middle of a tick.
        QMetaObject::invokeMethod(
            this,
            [this, opening = Openings_] {
                // If opening 3 hung up and the port was reopened before this call runs, the count
                // is 4 and the report is dropped. If the port was merely closed, CheckHangUp
                // returns by itself.
                if (opening == Openings_) {
                    CheckHangUp();
                }
            },
            Qt::QueuedConnection);
    }
}

char ComPort::GetChar() {
    if (!IsOpen() || Line_.Waiting() == 0) {
        Fail(QString::fromStdString(NothingWaitingMessage(Describe().toStdString())));
    }
    return Line_.GetChar();
}

void ComPort::HideInTrace(std::string_view secret) {
    // Kept only while it is needed: a port that traces nothing keeps no copy.
    if (SerialTrace().isDebugEnabled()) {
        LineTrace_.SetSecret(secret);
    }
}

void ComPort::Trace(const LineTrace::Lines& lines) const {
    for (const std::string& line : lines) {
        qCDebug(SerialTrace).noquote() << QString::fromUtf8(line);
    }
}

void ComPort::TraceReceivedSoFar() {
    ReceivedQuiet_->stop();
    Trace(LineTrace_.Quiet(Now(), Describe().toStdString()));
}

void ComPort::LineReadable() {
    // Bytes the receiver left from earlier calls, already traced. With 3 left and 5 new ones,
    // Receive gives 8 and the trace starts at index 3.
    const std::size_t before = Line_.Waiting();
    std::size_t waiting = Line_.Receive();
    if (waiting > before && SerialTrace().isDebugEnabled()) {
        Trace(LineTrace_.Received(Now(), Describe().toStdString(), Line_.Unread().substr(before)));
        if (LineTrace_.Waiting()) {
            ReceivedQuiet_->start();
        } else {
            ReceivedQuiet_->stop();
        }
    }
    const quint64 opening = Openings_;
    // Signals again as long as the receiver takes something. With 8 waiting and 5 taken, a second
    // signal says 3; if none of those is taken, the loop ends instead of spinning. A count above
    // 65535 is capped, and the rest is announced in a later round.
    while (waiting > 0) {
        emit TriggerAvail(this, static_cast<quint16>(std::min<std::size_t>(
                                    waiting, std::numeric_limits<quint16>::max())));
        if (opening != Openings_ || !IsOpen()) {
            return; // the receiver closed the port, or moved it
        }
        const std::size_t left = Line_.Waiting();
        if (left >= waiting) {
            break; // the receiver left them; new data will call again
        }
        waiting = left;
    }
    // After the loop, so that the last bytes before a loss reach the receiver ahead of DeviceLost.
    CheckHangUp();
    // Tested anew because a receiver of DeviceLost may have closed the port, leaving Readable_
    // null, or reopened it, making Readable_ the new line's.
    if (opening == Openings_ && IsOpen() && Line_.HungUp()) {
        Readable_->setEnabled(false); // a hung-up line stays readable for ever
    }
}

void ComPort::LineWritable() {
    Line_.Flush();
    // Before CheckHangUp, whose receiver may close the port and so delete Writable_.
    Writable_->setEnabled(Line_.WantsWrite());
    CheckHangUp();
}

void ComPort::CheckHangUp() {
    if (!IsOpen()) {
        return;
    }
    // Taking the reason also marks it as told, so later calls for the same hang-up emit nothing.
    if (const std::optional<std::string> why = Line_.TakeHangUp()) {
        emit DeviceLost(
            QString::fromStdString(LineLostMessage(Describe().toStdString(), *why, Wording_)));
    }
}

QString ComPort::Describe() const {
    const std::string device = Ports_.Device(ComNumber_);
    return QString::fromStdString(
        PortLabel(ComNumber_, device, Wording_.ByPath, posix::DeviceNode(device)));
}

ComPort::PortsLook ComPort::LookAtPorts() {
    PortsLook look;
    look.Present = PresentPorts_();
    const GivenPorts given = zivive::GiveNewPorts(Ports_, look.Present);
    // An entry given again opens another adapter than it did: the user is told.
    for (const std::string& change : given.Changes) {
        look.Messages.push_back(QString::fromStdString(change));
    }
    for (const std::string& message : given.Messages) {
        look.Messages.push_back(QString::fromStdString(message));
    }
    return look;
}

QString ComPort::AdapterHint(int number, const FailureReason& failure) const {
    // The window asks at every tick while a failure shows; the ports are
    // looked at only where the advice may apply.
    return QString::fromStdString(
        zivive::AdapterHint(failure, number, Ports_, PresentPorts_, Wording_));
}

} // namespace zivive
