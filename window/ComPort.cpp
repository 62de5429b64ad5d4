#include "ComPort.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <poll.h>
#include <unistd.h>
#endif

namespace zivive {

namespace {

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

} // namespace

QString PortLabel(int number, const QString& device, bool byPath) {
    return byPath ? device : QStringLiteral("Com%1 (%2)").arg(number).arg(device);
}

QString OpenFailureMessage(int number, const QString& device, QSerialPort::SerialPortError error,
                           const QString& systemText, bool accessible, const QString& portsConf,
                           const PortWording& wording) {
    const QString port = PortLabel(number, device, wording.ByPath);
    // A device given by its path is the one meant: no entry to map. Without
    // a configuration folder there is no file to map it in.
    const QString mapHint =
        wording.ByPath || portsConf.isEmpty()
            ? QString()
            : QStringLiteral("\nIf your device is another one, map Com%1 to it in %2 with a line "
                             "such as \"Com%1=/dev/ttyUSB0\".")
                  .arg(number)
                  .arg(portsConf);
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        if (wording.ByPath) {
            return QStringLiteral("Cannot open %1: the device does not exist.").arg(device);
        }
        return QStringLiteral("Cannot open Com%1: the device %2 does not exist.%3")
            .arg(number)
            .arg(device, mapHint);
    case QSerialPort::PermissionError:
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
            .arg(port, systemText, mapHint);
    default:
        return QStringLiteral("Cannot open %1: %2.").arg(port, systemText);
    }
}

ComPort::ComPort(PortMap ports, QObject* parent)
    : QObject(parent), Ports_(std::move(ports)), Port_(new QSerialPort(this)) {
    connect(Port_, &QSerialPort::readyRead, this, &ComPort::DataArrived);
    connect(Port_, &QSerialPort::errorOccurred, this, &ComPort::PortError);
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
    return Port_->isOpen();
}

void ComPort::Open() {
    if (ComNumber_ < 1 || ComNumber_ > PortCount) {
        Fail(QStringLiteral("Cannot open Com%1: choose a port from Com1 to Com%2.")
                 .arg(ComNumber_)
                 .arg(PortCount));
    }
    const QString device = DeviceName();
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
        Fail(OpenFailureMessage(ComNumber_, device, error, text, MayReadAndWrite(device),
                                Ports_.File().isEmpty() ? PortsConfPath() : Ports_.File(),
                                Wording_));
    }
    // A line without modem-control lines (a pseudo-terminal) refuses these; that is no fault.
    Port_->setDataTerminalReady(false);
    Port_->setRequestToSend(false);
    Port_->clearError();
    Lost_ = false;
    WatchHangUp();
}

void ComPort::Close() {
    delete HangUp_;
    HangUp_ = nullptr;
#ifndef Q_OS_WIN
    if (HangUpFd_ >= 0) {
        ::close(HangUpFd_);
        HangUpFd_ = -1;
    }
#endif
    Port_->close();
}

void ComPort::PutString(std::string_view text) {
    if (!IsOpen()) {
        Fail(QStringLiteral("Cannot send: %1 is not open.").arg(Describe()));
    }
    const auto size = static_cast<qint64>(text.size());
    if (Port_->bytesToWrite() + size > OutSize) {
        Fail(QStringLiteral("Cannot send to %1: the value is too long for the line's buffer "
                            "(the command takes %2 bytes, the buffer holds %3).")
                 .arg(Describe())
                 .arg(size)
                 .arg(OutSize));
    }
    if (Port_->write(text.data(), size) != size) {
        Fail(QStringLiteral("Cannot send to %1: %2.").arg(Describe(), Port_->errorString()));
    }
}

char ComPort::GetChar() {
    char c = 0;
    if (!Port_->getChar(&c)) {
        Fail(QStringLiteral("Cannot read from %1: no byte is waiting.").arg(Describe()));
    }
    return c;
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
// the next write fails. A notifier on a second descriptor of the line sees the
// hang-up at once.
void ComPort::WatchHangUp() {
#ifndef Q_OS_WIN
    HangUpFd_ = ::dup(int(Port_->handle()));
    if (HangUpFd_ < 0) {
        return; // without the watch a lost device is still seen at the next send
    }
    HangUp_ = new QSocketNotifier(HangUpFd_, QSocketNotifier::Read, this);
    connect(HangUp_, &QSocketNotifier::activated, this, &ComPort::CheckHangUp);
#endif
}

void ComPort::CheckHangUp() {
#ifndef Q_OS_WIN
    pollfd line{HangUpFd_, POLLIN, 0};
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

} // namespace zivive
