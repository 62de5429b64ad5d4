#include "ComPort.h"

#include "PortNumber.h"
#include "Wipe.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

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

bool MayReadAndWrite(const QString& device) {
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    return true; // Windows answers "access denied" only for a port that is in use
#else
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
#endif
}

#ifndef Q_OS_WIN

// A terminal's device number as the kernel gives it out (major in bits 8-19,
// minor in bits 0-7 and 20-31); 0 for none.
unsigned EncodedDevice(dev_t device) {
    const unsigned minorNumber = ::minor(device);
    return (minorNumber & 0xffU) | (::major(device) << 8U) | ((minorNumber & ~0xffU) << 12U);
}

// The terminal behind `fd`: the real one for /dev/tty or /dev/console.
unsigned TerminalOf(int fd, const struct stat& st) {
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (::ioctl(fd, TIOCGDEV, &device) == 0) {
        return device;
    }
#endif
    return EncodedDevice(st.st_rdev);
}

// The process's controlling terminal; 0 for none.
unsigned ControllingTerminal() {
    char stat[1024] = {};
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const ssize_t size = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    // "pid (name) state ppid pgrp session tty_nr ...": the name may hold anything but the last ')'.
    const char* end = size > 0 ? std::strrchr(stat, ')') : nullptr;
    int terminal = 0;
    if (end == nullptr || std::sscanf(end + 1, " %*c %*d %*d %*d %d", &terminal) != 1) {
        return 0;
    }
    return static_cast<unsigned>(terminal);
}

// Whether `fd`, a terminal, is the one this program runs in: its controlling
// terminal (/dev/tty always is), or that of its standard input, output or error.
bool IsOwnTerminal(int fd, const struct stat& st) {
    if (st.st_rdev == ::makedev(5, 0)) {
        return true;
    }
    const unsigned terminal = TerminalOf(fd, st);
    if (terminal == ControllingTerminal()) {
        return true;
    }
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat other {};
        if (::isatty(standard) && ::fstat(standard, &other) == 0 &&
            TerminalOf(standard, other) == terminal) {
            return true;
        }
    }
    return false;
}

// The process holding a whole-file lock on the file `st` describes, as
// /proc/locks shows it: "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF".
PortHolder HolderOf(const struct stat& st) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return {};
    }
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file) {
            PortHolder holder{fields[4].toLongLong(), {}};
            QFile comm(QStringLiteral("/proc/%1/comm").arg(holder.Pid));
            if (comm.open(QIODevice::ReadOnly)) {
                holder.Program = QString::fromLocal8Bit(comm.readAll().trimmed());
            }
            return holder.Pid > 0 ? holder : PortHolder{};
        }
    }
    return {};
}

PortHolder HolderOf(const QString& device) {
    struct stat st {};
    return ::stat(QFile::encodeName(device).constData(), &st) == 0 ? HolderOf(st) : PortHolder{};
}

#endif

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
    : QObject(parent), Ports_(std::move(ports)), Port_(new QSerialPort(this)),
      ReceivedQuiet_(new QTimer(this)) {
    // QSerialPort frees its buffer without wiping it: a buffer of one byte
    // holds only the latest byte received, each overwriting the one before.
    Port_->setReadBufferSize(1);
    connect(Port_, &QSerialPort::readyRead, this, &ComPort::DataArrived);
    connect(Port_, &QSerialPort::errorOccurred, this, &ComPort::PortError);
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
    return Port_->isOpen();
}

void ComPort::OpenLine() {
    CheckPortNumber(ComNumber_);
    const QString device = DeviceName();
    Line_ = ClaimLine(device);
    Port_->setPortName(device);
    Port_->setBaudRate(QSerialPort::Baud9600);
    Port_->setDataBits(QSerialPort::Data8);
    Port_->setParity(QSerialPort::NoParity);
    Port_->setStopBits(QSerialPort::OneStop);
    Port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!Port_->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = Port_->error();
        const QString text = Port_->errorString();
        Port_->clearError();
        CloseLine();
        const bool accessible = MayReadAndWrite(device);
#ifdef Q_OS_WIN
        const PortHolder holder;
#else
        const PortHolder holder =
            error == QSerialPort::PermissionError && accessible ? HolderOf(device) : PortHolder{};
#endif
        Fail(OpenFailureMessage(ComNumber_, device, error, text, accessible, PortsConf(), Wording_,
                                holder, PresentPorts_(), Ports_));
    }
#ifndef Q_OS_WIN
    // The name may have been given to another file between the two opens.
    struct stat ours {
    }, theirs{};
    if (Line_ < 0 || ::fstat(Line_, &ours) != 0 || ::fstat(int(Port_->handle()), &theirs) != 0 ||
        ours.st_rdev != theirs.st_rdev) {
        Close();
        Fail(OpenFailureMessage(ComNumber_, device, QSerialPort::UnknownError,
                                QStringLiteral("the device changed while it was being opened"),
                                true, PortsConf(), Wording_));
    }
#endif
    // A line without modem-control lines (a pseudo-terminal) refuses these; that is no fault.
    Port_->setDataTerminalReady(false);
    Port_->setRequestToSend(false);
    Port_->clearError();
    Lost_ = false;
    ++Openings_;
    WatchHangUp();
    if (SerialTrace().isDebugEnabled()) {
        Trace(QTime::currentTime(), QStringLiteral("opened, 9600 bit/s 8N1"));
    }
}

int ComPort::ClaimLine(const QString& device) {
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    return -1;
#else
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        return -1;
    }
    // Only a character device is opened at all: a FIFO would wait for a writer.
    if (!S_ISCHR(st.st_mode)) {
        Fail(NotSerialMessage(ComNumber_, device, false, PortsConf(), Wording_, PresentPorts_(),
                              Ports_));
    }
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const auto refuse = [fd](const QString& message) {
        ::close(fd);
        Fail(message);
    };
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
        refuse(NotSerialMessage(ComNumber_, device, false, PortsConf(), Wording_, PresentPorts_(),
                                Ports_));
    }
    if (IsOwnTerminal(fd, st)) {
        refuse(NotSerialMessage(ComNumber_, device, true, PortsConf(), Wording_, PresentPorts_(),
                                Ports_));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        refuse(error == EWOULDBLOCK
                   ? OpenFailureMessage(ComNumber_, device, QSerialPort::PermissionError, {}, true,
                                        PortsConf(), Wording_, HolderOf(st))
                   : OpenFailureMessage(
                         ComNumber_, device, QSerialPort::UnknownError,
                         QStringLiteral("cannot lock the device (%1)").arg(qt_error_string(error)),
                         true, PortsConf(), Wording_));
    }
    return fd;
#endif
}

void ComPort::CloseLine() {
#ifndef Q_OS_WIN
    if (Line_ >= 0) {
        ::close(Line_); // lets go of the lock
        Line_ = -1;
    }
#endif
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
    delete HangUp_;
    HangUp_ = nullptr;
    delete Writable_;
    Writable_ = nullptr;
    Port_->close(); // gives the line its settings back while it is still ours
    DropWaiting();
    CloseLine();
}

void ComPort::PutString(std::string_view text) {
    if (!IsOpen()) {
        Fail(QStringLiteral("Cannot send: %1 is not open.").arg(Describe()));
    }
    const auto size = static_cast<qint64>(text.size());
    if (Waiting_ + size > OutSize) {
        Fail(QStringLiteral("Cannot send to %1: the value is too long for the line's buffer "
                            "(the command takes %2 bytes, the buffer holds %3).")
                 .arg(Describe())
                 .arg(size)
                 .arg(OutSize));
    }
    if (SerialTrace().isDebugEnabled()) {
        TraceSent(text);
    }
    // Nothing waits ahead of it: straight to the line, and only the rest waits.
    const std::size_t sent = Waiting_ == 0 ? Send(text.data(), text.size()) : 0;
    std::memcpy(Out_.data() + Waiting_, text.data() + sent, text.size() - sent);
    Waiting_ += static_cast<qint64>(text.size() - sent);
    if (Writable_ != nullptr) {
        Writable_->setEnabled(Waiting_ > 0);
    }
}

std::size_t ComPort::Send(const char* data, std::size_t size) {
#ifdef Q_OS_WIN
    Port_->write(data, qint64(size)); // QSerialPort keeps it until the line takes it
    return size;
#else
    ssize_t sent = -1;
    do {
        sent = ::write(Line_, data, size);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        return static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
    }
    // Reported from the event loop: the caller may be the run, in the middle of a tick.
    const QString reason = qt_error_string(errno);
    QMetaObject::invokeMethod(
        this,
        [this, reason, opening = Openings_] {
            if (opening == Openings_) {
                Lose(reason);
            }
        },
        Qt::QueuedConnection);
    return size;
#endif
}

void ComPort::SendWaiting() {
    const auto waiting = static_cast<std::size_t>(Waiting_);
    const std::size_t sent = Send(Out_.data(), waiting);
    std::memmove(Out_.data(), Out_.data() + sent, waiting - sent);
    WipeBytes(Out_.data() + (waiting - sent), sent);
    Waiting_ = static_cast<qint64>(waiting - sent);
    Writable_->setEnabled(Waiting_ > 0);
}

void ComPort::DropWaiting() {
    WipeBytes(Out_.data(), Out_.size());
    Waiting_ = 0;
}

char ComPort::GetChar() {
    char c = 0;
    if (!Port_->getChar(&c)) {
        Fail(QStringLiteral("Cannot read from %1: no byte is waiting.").arg(Describe()));
    }
    if (SerialTrace().isDebugEnabled()) {
        TraceReceived(c);
    }
    return c;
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

void ComPort::TraceReceived(char byte) {
    if (!ReceivedSince_.isValid()) {
        ReceivedSince_ = QTime::currentTime();
    }
    ReceivedShown_ += ReceivedTrace_.Feed(std::string_view(&byte, 1));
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

void ComPort::DataArrived() {
    if (HangUp_) {
        HangUp_->setEnabled(true);
    }
    qint64 waiting = Port_->bytesAvailable();
    while (waiting > 0) {
        emit TriggerAvail(this, static_cast<quint16>(std::min<qint64>(
                                    waiting, std::numeric_limits<quint16>::max())));
        const qint64 left = Port_->bytesAvailable();
        if (left >= waiting) {
            break; // the receiver left them; new data will call again
        }
        waiting = left;
    }
}

void ComPort::PortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::ResourceError) {
        Lose(Port_->errorString());
    }
}

void ComPort::Lose(const QString& reason) {
    if (!IsOpen() || Lost_) {
        return;
    }
    Lost_ = true;
    emit DeviceLost(QStringLiteral("Lost the connection to %1: %2. Check the cable or the adapter, "
                                   "then %3.")
                        .arg(Describe(), reason, Wording_.TryAgain));
}

// On Linux a line whose device is unplugged, or whose far end closes, is hung
// up: QSerialPort then reads an endless end of file and reports nothing until
// the next write fails. A notifier on the adapter's own descriptor of the line
// sees the hang-up at once; another one sends what waits when the line has room.
void ComPort::WatchHangUp() {
#ifndef Q_OS_WIN
    HangUp_ = new QSocketNotifier(Line_, QSocketNotifier::Read, this);
    connect(HangUp_, &QSocketNotifier::activated, this, &ComPort::CheckHangUp);
    Writable_ = new QSocketNotifier(Line_, QSocketNotifier::Write, this);
    Writable_->setEnabled(false);
    connect(Writable_, &QSocketNotifier::activated, this, &ComPort::SendWaiting);
#endif
}

void ComPort::CheckHangUp() {
#ifndef Q_OS_WIN
    pollfd line{Line_, POLLIN, 0};
    if (::poll(&line, 1, 0) != 1) {
        return;
    }
    if ((line.revents & (POLLHUP | POLLERR)) != 0) {
        HangUp_->setEnabled(false);
        Lose(QStringLiteral("the line was hung up"));
    } else if ((line.revents & POLLIN) != 0) {
        // Received bytes: QSerialPort reads them, and DataArrived wakes this again.
        HangUp_->setEnabled(false);
    }
#endif
}

QString ComPort::Describe() const {
    return PortLabel(ComNumber_, DeviceName(), Wording_.ByPath);
}

QString ComPort::PortsConf() const {
    return PortsConfOf(Ports_);
}

QString ComPort::AdapterHint(int number, const FailureReason& failure) const {
    return zivive::AdapterHint(failure, number, Ports_, PresentPorts_(), Wording_);
}

} // namespace zivive
