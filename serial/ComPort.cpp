#include "ComPort.h"

#include "OpenError.h"
#include "PortNumber.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <stdexcept>

Q_LOGGING_CATEGORY(SerialTrace, "zivive.serial", QtInfoMsg)

namespace zivive {

namespace {

// A burst of received bytes ends when the line has been quiet this long (at
// 9600 bit/s a byte takes about a millisecond).
constexpr int QuietMs = 10;
// Longest received text in one message; a longer burst takes several.
constexpr std::size_t ReceivedLineMax = 200;

[[noreturn]] void Fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

} // namespace

ComPort::ComPort(PortMap ports, QObject* parent)
    : QObject(parent), Ports_(std::move(ports)), ReceivedQuiet_(new QTimer(this)) {
    ReceivedQuiet_->setSingleShot(true);
    ReceivedQuiet_->setInterval(QuietMs);
    connect(ReceivedQuiet_, &QTimer::timeout, this, &ComPort::TraceReceivedSoFar);
}

ComPort::~ComPort() {
    Close();
}

void ComPort::Open(std::uint16_t number) {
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
    ++Openings_;
    Readable_ = new QSocketNotifier(Line_.Fd(), QSocketNotifier::Read, this);
    connect(Readable_, &QSocketNotifier::activated, this, &ComPort::LineReadable);
    Writable_ = new QSocketNotifier(Line_.Fd(), QSocketNotifier::Write, this);
    Writable_->setEnabled(false);
    connect(Writable_, &QSocketNotifier::activated, this, &ComPort::LineWritable);
    if (SerialTrace().isDebugEnabled()) {
        Trace(QTime::currentTime(), QStringLiteral("opened, 9600 bit/s 8N1"));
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
        // Bytes held back as the possible start of the password are hidden.
        ReceivedShown_ += ReceivedTrace_.Finish();
        TraceReceivedSoFar();
        Trace(QTime::currentTime(), QStringLiteral("closed"));
    }
    ReceivedQuiet_->stop();
    ReceivedShown_.clear();
    ReceivedSince_ = QTime();
    SentTrace_.Forget();
    ReceivedTrace_.Forget();
    delete Readable_;
    Readable_ = nullptr;
    delete Writable_;
    Writable_ = nullptr;
    Line_.Close(); // gives the line its settings back, lets go of it, wipes its buffers
}

void ComPort::PutString(std::string_view text) {
    if (!IsOpen()) {
        Fail(QStringLiteral("Cannot send: %1 is not open.").arg(Describe()));
    }
    if (!Line_.Send(text)) {
        Fail(QStringLiteral("Cannot send to %1: the value is too long for the line's buffer "
                            "(the command takes %2 bytes, the buffer holds %3).")
                 .arg(Describe())
                 .arg(text.size())
                 .arg(OutSize));
    }
    if (SerialTrace().isDebugEnabled()) {
        TraceSent(text);
    }
    Writable_->setEnabled(Line_.WantsWrite());
    if (Line_.HungUp()) {
        // Reported from the event loop: the caller may be the run, in the middle of a tick.
        QMetaObject::invokeMethod(
            this,
            [this, opening = Openings_] {
                if (opening == Openings_) {
                    CheckHangUp();
                }
            },
            Qt::QueuedConnection);
    }
}

char ComPort::GetChar() {
    if (!IsOpen() || Line_.Waiting() == 0) {
        Fail(QStringLiteral("Cannot read from %1: no byte is waiting.").arg(Describe()));
    }
    return Line_.GetChar();
}

void ComPort::HideInTrace(std::string_view secret) {
    // Kept only while it is needed: a port that traces nothing keeps no copy.
    if (SerialTrace().isDebugEnabled()) {
        SentTrace_.SetSecret(secret);
        ReceivedTrace_.SetSecret(secret);
    }
}

void ComPort::Trace(const QTime& time, const QString& what) const {
    qCDebug(SerialTrace).noquote()
        << time.toString(QStringLiteral("HH:mm:ss.zzz")) << Describe() << what;
}

void ComPort::TraceSent(std::string_view text) {
    // What came in before it is traced before it.
    TraceReceivedSoFar();
    std::string shown = SentTrace_.Feed(text);
    shown += SentTrace_.Finish(); // a command is whole
    Trace(QTime::currentTime(), QStringLiteral("sent: ") + QString::fromLatin1(shown));
}

void ComPort::TraceReceived(std::string_view bytes) {
    if (!ReceivedSince_.isValid()) {
        ReceivedSince_ = QTime::currentTime();
    }
    ReceivedShown_ += ReceivedTrace_.Feed(bytes);
    if (ReceivedShown_.size() >= ReceivedLineMax) {
        TraceReceivedSoFar();
    } else {
        ReceivedQuiet_->start();
    }
}

void ComPort::TraceReceivedSoFar() {
    ReceivedQuiet_->stop();
    if (!ReceivedShown_.empty()) {
        Trace(ReceivedSince_.isValid() ? ReceivedSince_ : QTime::currentTime(),
              QStringLiteral("received: ") + QString::fromLatin1(ReceivedShown_));
        ReceivedShown_.clear();
    }
    ReceivedSince_ = QTime();
}

void ComPort::LineReadable() {
    const std::size_t before = Line_.Waiting();
    std::size_t waiting = Line_.Receive();
    if (waiting > before && SerialTrace().isDebugEnabled()) {
        TraceReceived(Line_.Unread().substr(before));
    }
    const quint64 opening = Openings_;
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
    CheckHangUp();
    if (opening == Openings_ && IsOpen() && Line_.HungUp()) {
        Readable_->setEnabled(false); // a hung-up line stays readable for ever
    }
}

void ComPort::LineWritable() {
    Line_.Flush();
    Writable_->setEnabled(Line_.WantsWrite());
    CheckHangUp();
}

void ComPort::CheckHangUp() {
    if (!IsOpen()) {
        return;
    }
    if (const std::optional<std::string> why = Line_.TakeHangUp()) {
        emit DeviceLost(QStringLiteral("Lost the connection to %1: %2. Check the cable or the "
                                       "adapter, then %3.")
                            .arg(Describe(), QString::fromLocal8Bit(*why),
                                 QString::fromStdString(Wording_.TryAgain)));
    }
}

QString ComPort::Describe() const {
    return QString::fromStdString(
        PortLabel(ComNumber_, Ports_.Device(ComNumber_), Wording_.ByPath));
}

QString ComPort::AdapterHint(int number, const FailureReason& failure) const {
    return QString::fromStdString(
        zivive::AdapterHint(failure, number, Ports_, PresentPorts_(), Wording_));
}

} // namespace zivive
