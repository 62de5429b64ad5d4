#include "ComPort.h"

// The core's port facts name a PresentPort of their own, which SerialPorts.h
// still defines in Qt's types: here they only give OpenFailure.
#define PresentPort CorePresentPort
#include "OpenError.h"
#undef PresentPort

#include <QFile>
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

QString PortLabel(int number, const QString& device, bool byPath) {
    return byPath ? device : QStringLiteral("Com%1 (%2)").arg(number).arg(device);
}

namespace {

// What the user can do about an entry that does not reach their device: with
// the ports present known, the advice that names them; else how to map the
// entry. A device given by its path is the one meant: no entry to map.
// Without a configuration folder there is no file to map it in.
QString MapHint(int number, const QString& device, const QString& portsConf,
                const PortWording& wording, const std::optional<QList<PresentPort>>& present,
                const PortMap& map) {
    if (present) {
        return AdapterAdvice(number, device, map, *present, portsConf, wording);
    }
    if (wording.ByPath || portsConf.isEmpty()) {
        return {};
    }
    return QStringLiteral("\nIf your device is another one, map Com%1 to it in %2 with a line "
                          "such as \"Com%1=/dev/ttyUSB0\".")
        .arg(number)
        .arg(portsConf);
}

} // namespace

QString NotSerialMessage(int number, const QString& device, bool ownTerminal,
                         const QString& portsConf, const PortWording& wording,
                         const std::optional<QList<PresentPort>>& present, const PortMap& map) {
    const QString what = ownTerminal ? QStringLiteral("the terminal this program runs in, not a "
                                                      "serial port")
                                     : QStringLiteral("not a serial port");
    const QString mapHint = MapHint(number, device, portsConf, wording, present, map);
    if (wording.ByPath) {
        return QStringLiteral("Cannot open %1: it is %2.%3").arg(device, what, mapHint);
    }
    return QStringLiteral("Cannot open Com%1: %2 is %3.%4")
        .arg(QString::number(number), device, what, mapHint);
}

QString OpenFailureMessage(int number, const QString& device, QSerialPort::SerialPortError error,
                           const QString& systemText, bool accessible, const QString& portsConf,
                           const PortWording& wording, const PortHolder& holder,
                           const std::optional<QList<PresentPort>>& present, const PortMap& map) {
    const QString port = PortLabel(number, device, wording.ByPath);
    const auto mapHint = [&] { return MapHint(number, device, portsConf, wording, present, map); };
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        if (wording.ByPath) {
            return QStringLiteral("Cannot open %1: the device does not exist.%2")
                .arg(device, mapHint());
        }
        return QStringLiteral("Cannot open Com%1: the device %2 does not exist.%3")
            .arg(QString::number(number), device, mapHint());
    case QSerialPort::PermissionError:
        if (accessible && holder.Pid > 0) {
            const QString program =
                holder.Program.isEmpty() ? QString() : holder.Program + QStringLiteral(", ");
            return QStringLiteral("Cannot open %1: the port is busy. Another program (%2process "
                                  "%3) holds it; close that program and %4.")
                .arg(port, program)
                .arg(holder.Pid)
                .arg(wording.TryAgain);
        }
        if (accessible) {
            return QStringLiteral("Cannot open %1: the port is busy. Another program, such as a "
                                  "modem manager or a terminal, holds it; close that program and "
                                  "%2.")
                .arg(port, wording.TryAgain);
        }
        return QStringLiteral("Cannot open %1: permission denied. Add your user to the dialout "
                              "group (sudo adduser $USER dialout), then log out and in again.")
            .arg(port);
    case QSerialPort::ResourceError:
        // Opening /dev/ttyS<n> where the PC has no such port ends here ("Input/output error").
        return QStringLiteral("Cannot open %1: %2. No serial port answers at this device.%3")
            .arg(port, systemText, mapHint());
    default:
        return QStringLiteral("Cannot open %1: %2.").arg(port, systemText);
    }
}

ComPort::ComPort(PortMap ports, QObject* parent)
    : QObject(parent), Ports_(std::move(ports)), ReceivedQuiet_(new QTimer(this)) {
    ReceivedQuiet_->setSingleShot(true);
    ReceivedQuiet_->setInterval(QuietMs);
    connect(ReceivedQuiet_, &QTimer::timeout, this, &ComPort::TraceReceivedSoFar);
}

ComPort::~ComPort() {
    Close();
}

void ComPort::SetComNumber(std::uint16_t number) {
    if (number == ComNumber_) {
        return;
    }
    const bool wasOpen = IsOpen();
    SetOpen(false);
    ComNumber_ = number;
    if (wasOpen) {
        Open();
    }
}

void ComPort::SetOpen(bool open) {
    if (open && !IsOpen()) {
        Open();
    } else if (!open && IsOpen()) {
        Close();
    }
}

bool ComPort::IsOpen() const {
    return Line_.IsOpen();
}

void ComPort::Open() {
    if (ComNumber_ < 1 || ComNumber_ > PortCount) {
        Fail(QStringLiteral("Cannot open Com%1: choose a port from Com1 to Com%2.")
                 .arg(ComNumber_)
                 .arg(PortCount));
    }
    try {
        Line_.Open(QFile::encodeName(DeviceName()).toStdString());
    } catch (const posix::LineOpenError& e) {
        Fail(OpenMessage(e.Facts()));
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

QString ComPort::OpenMessage(const OpenFailure& facts) const {
    const QString device = DeviceName();
    const QString text = QString::fromLocal8Bit(facts.SystemText);
    const auto failure = [&](QSerialPort::SerialPortError error, bool accessible,
                             const PortHolder& holder = {}) {
        return OpenFailureMessage(ComNumber_, device, error, text, accessible, PortsConf(),
                                  Wording_, holder, PresentPorts_(), Ports_);
    };
    switch (facts.What) {
    case OpenFailure::Kind::NoDevice:
        return failure(QSerialPort::DeviceNotFoundError, true);
    case OpenFailure::Kind::Busy:
        return failure(QSerialPort::PermissionError, true,
                       {facts.HolderPid, QString::fromLocal8Bit(facts.HolderProgram)});
    case OpenFailure::Kind::NoPermission:
        return failure(QSerialPort::PermissionError, false);
    case OpenFailure::Kind::NoPortAnswers:
        return failure(QSerialPort::ResourceError, true);
    case OpenFailure::Kind::NotSerial:
    case OpenFailure::Kind::OwnTerminal:
        return NotSerialMessage(ComNumber_, device, facts.What == OpenFailure::Kind::OwnTerminal,
                                PortsConf(), Wording_, PresentPorts_(), Ports_);
    case OpenFailure::Kind::Other:
        break;
    }
    return failure(QSerialPort::UnknownError, true);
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
                            .arg(Describe(), QString::fromLocal8Bit(*why), Wording_.TryAgain));
    }
}

QString ComPort::Describe() const {
    return PortLabel(ComNumber_, DeviceName(), Wording_.ByPath);
}

QString ComPort::PortsConf() const {
    return PortsConfOf(Ports_);
}

QString ComPort::AdapterHint(const FailureReason& failure) const {
    return zivive::AdapterHint(failure, ComNumber_, Ports_, PresentPorts_(), Wording_);
}

} // namespace zivive
