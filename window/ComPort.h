#pragma once

// The serial adapter: a port of the PC, chosen as "Com1".."Com16", driven by
// QSerialPort with the device's line settings (9600 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control, DTR and RTS off). It offers the
// programming run the operations of a SerialLink and reports received data
// and a lost device as signals on the thread that owns it.

#include "PortMap.h"
#include "ProgrammingRun.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <string_view>
#include <utility>

namespace zivive {

// How the adapter's messages speak of the port and of trying again. The
// defaults are the window's.
struct PortWording {
    // The user gave the port by its device path: messages name the device
    // alone and do not suggest mapping an entry to it.
    bool ByPath = false;
    // What the user does to try again.
    QString TryAgain = QStringLiteral("press Update again");
};

// The port as messages name it: "Com3 (/dev/ttyUSB0)", or the device alone
// when the port was given by its path.
QString PortLabel(int number, const QString& device, bool byPath = false);

class ComPort : public QObject, public SerialLink {
    Q_OBJECT

  public:
    // Bytes that may wait to go out. A send that would leave more waiting is refused whole.
    static constexpr qint64 OutSize = 4096;

    explicit ComPort(PortMap ports = PortMap(), QObject* parent = nullptr);
    ~ComPort() override;

    void SetComNumber(std::uint16_t number) override;
    std::uint16_t ComNumber() const { return ComNumber_; }
    void SetOpen(bool open) override;
    bool IsOpen() const override;
    void PutString(std::string_view text) override;
    char GetChar() override;

    const PortMap& Ports() const { return Ports_; }
    void SetWording(PortWording wording) { Wording_ = std::move(wording); }
    // The device that the current entry opens.
    QString DeviceName() const { return Ports_.Device(ComNumber_); }

  signals:
    // `Count` received bytes are waiting; GetChar takes them one at a time.
    void TriggerAvail(zivive::ComPort* CP, quint16 Count);
    // The open port lost its device (adapter pulled out, far end closed); once
    // per opening. The port stays open until SetOpen(false).
    void DeviceLost(const QString& message);

  private:
    void Open();
    void Close();
    void DataArrived();
    void PortError(QSerialPort::SerialPortError error);
    // Reports the loss of the device once per opening.
    void Lose(const QString& reason);
    void WatchHangUp();
    void CheckHangUp();
    // The current port as messages name it.
    QString Describe() const;

    PortMap Ports_;
    PortWording Wording_;
    QSerialPort* Port_;
    std::uint16_t ComNumber_ = 0;
    bool Lost_ = false;
    // A second descriptor of the open line and its notifier, to see a hang-up.
    int HangUpFd_ = -1;
    QSocketNotifier* HangUp_ = nullptr;
};

// Why entry `number` could not open `device`, in words that tell the user what
// to do. `error` and `systemText` are QSerialPort's; `accessible` tells whether
// this user may read and write the device (a lock held by another program is
// reported as a permission error too); `portsConf` is the file that maps entries,
// empty when the user has no configuration folder.
QString OpenFailureMessage(int number, const QString& device, QSerialPort::SerialPortError error,
                           const QString& systemText, bool accessible, const QString& portsConf,
                           const PortWording& wording = {});

} // namespace zivive
