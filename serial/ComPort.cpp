#include "ComPort.h"

#include "PortNumber.h"
#include "Wipe.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// Why an open failed, with the system's words for it.
OpenFailure Facts(OpenFailure::Kind what, std::string systemText = {}) {
    OpenFailure failure;
    failure.What = what;
    failure.SystemText = std::move(systemText);
    return failure;
}

bool MayReadAndWrite(const QString& device) {
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
}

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
OpenFailure HolderOf(const struct stat& st) {
    OpenFailure busy = Facts(OpenFailure::Kind::Busy);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return busy;
    }
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file) {
            busy.HolderPid = std::max<qint64>(fields[4].toLongLong(), 0);
            QFile comm(QStringLiteral("/proc/%1/comm").arg(busy.HolderPid));
            if (busy.HolderPid > 0 && comm.open(QIODevice::ReadOnly)) {
                busy.HolderProgram = QString::fromLocal8Bit(comm.readAll().trimmed()).toStdString();
            }
            return busy;
        }
    }
    return busy;
}

OpenFailure HolderOf(const QString& device) {
    struct stat st {};
    return ::stat(QFile::encodeName(device).constData(), &st) == 0 ? HolderOf(st)
                                                                   : Facts(OpenFailure::Kind::Busy);
}

// What QSerialPort's `error` (with its words `text`) means for an open: a
// permission error on a device this user may use is another program's lock.
OpenFailure FailureOf(QSerialPort::SerialPortError error, const QString& text,
                      const QString& device) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return Facts(OpenFailure::Kind::NoDevice);
    case QSerialPort::PermissionError:
        return MayReadAndWrite(device) ? HolderOf(device) : Facts(OpenFailure::Kind::NoPermission);
    case QSerialPort::ResourceError:
        return Facts(OpenFailure::Kind::NoPortAnswers, text.toStdString());
    default:
        return Facts(OpenFailure::Kind::Other, text.toStdString());
    }
}

} // namespace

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
        Fail(FailureMessage(device, FailureOf(error, text, device)));
    }
    // The name may have been given to another file between the two opens.
    struct stat ours {
    }, theirs{};
    if (Line_ < 0 || ::fstat(Line_, &ours) != 0 || ::fstat(int(Port_->handle()), &theirs) != 0 ||
        ours.st_rdev != theirs.st_rdev) {
        Close();
        Fail(FailureMessage(
            device, Facts(OpenFailure::Kind::Other, "the device changed while it was being opened"),
            false));
    }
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
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        return -1;
    }
    // Only a character device is opened at all: a FIFO would wait for a writer.
    if (!S_ISCHR(st.st_mode)) {
        Fail(FailureMessage(device, Facts(OpenFailure::Kind::NotSerial)));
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
        refuse(FailureMessage(device, Facts(OpenFailure::Kind::NotSerial)));
    }
    if (IsOwnTerminal(fd, st)) {
        refuse(FailureMessage(device, Facts(OpenFailure::Kind::OwnTerminal)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        refuse(error == EWOULDBLOCK
                   ? FailureMessage(device, HolderOf(st), false)
                   : FailureMessage(device,
                                    Facts(OpenFailure::Kind::Other,
                                          "cannot lock the device (" +
                                              qt_error_string(error).toStdString() + ")"),
                                    false));
    }
    return fd;
}

void ComPort::CloseLine() {
    if (Line_ >= 0) {
        ::close(Line_); // lets go of the lock
        Line_ = -1;
    }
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
                        .arg(Describe(), reason, QString::fromStdString(Wording_.TryAgain)));
}

// On Linux a line whose device is unplugged, or whose far end closes, is hung
// up: QSerialPort then reads an endless end of file and reports nothing until
// the next write fails. A notifier on the adapter's own descriptor of the line
// sees the hang-up at once; another one sends what waits when the line has room.
void ComPort::WatchHangUp() {
    HangUp_ = new QSocketNotifier(Line_, QSocketNotifier::Read, this);
    connect(HangUp_, &QSocketNotifier::activated, this, &ComPort::CheckHangUp);
    Writable_ = new QSocketNotifier(Line_, QSocketNotifier::Write, this);
    Writable_->setEnabled(false);
    connect(Writable_, &QSocketNotifier::activated, this, &ComPort::SendWaiting);
}

void ComPort::CheckHangUp() {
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
}

QString ComPort::Describe() const {
    return QString::fromStdString(
        PortLabel(ComNumber_, Ports_.Device(ComNumber_), Wording_.ByPath));
}

QString ComPort::FailureMessage(const QString& device, const OpenFailure& failure,
                                bool withPresent) const {
    return QString::fromStdString(
        OpenFailureMessage(ComNumber_, device.toStdString(), failure, PortsConfOf(Ports_), Wording_,
                           withPresent ? std::optional(PresentPorts_()) : std::nullopt, Ports_));
}

QString ComPort::AdapterHint(int number, const FailureReason& failure) const {
    return QString::fromStdString(
        zivive::AdapterHint(failure, number, Ports_, PresentPorts_(), Wording_));
}

} // namespace zivive
