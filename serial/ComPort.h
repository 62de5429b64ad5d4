#pragma once

// The serial adapter: a port of the PC, chosen as "Com1".."Com16", driven by
// QSerialPort with the device's line settings (9600 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control, DTR and RTS off). It offers the
// programming run the operations of a SerialLink and reports received data
// and a lost device as signals on the thread that owns it.
//
// It opens serial lines only: not a file, a folder, a FIFO, a device of
// another kind, nor the terminal the program runs in. While open, the device
// is locked (an advisory whole-file lock on the device itself, so every name
// of it counts, and root obeys it like anyone): a second opener is told the
// port is busy and by which process. What goes out is written by the adapter
// itself and what comes in passes through a one-byte buffer, so that no copy
// of a command (the password's) outlives the moment it is needed.
//
// The bytes that cross the line can be traced: the logging category
// "zivive.serial" at debug level (off unless turned on, e.g. with
// QT_LOGGING_RULES="zivive.serial.debug=true") gets one message per command
// sent and one per burst of bytes received, each with the time of day, and
// never the password (see TraceMask.h).

#include "Commands.h"
#include "PortMap.h"
#include "ProgrammingRun.h"
#include "SerialLink.h"
#include "SerialPorts.h"
#include "TraceMask.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTime>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

class QTimer;

Q_DECLARE_LOGGING_CATEGORY(SerialTrace)

namespace zivive {

class ComPort : public QObject, public SerialLink {
    Q_OBJECT

  public:
    // Bytes that may wait to go out. A send that would leave more waiting is refused whole.
    static constexpr qint64 OutSize = static_cast<qint64>(MaxCommandBytes);

    explicit ComPort(PortMap ports = PortMap(), QObject* parent = nullptr);
    ~ComPort() override;

    void Open(std::uint16_t number) override;
    // The number opened last.
    std::uint16_t ComNumber() const { return ComNumber_; }
    void Close() override;
    bool IsOpen() const override;
    void PutString(std::string_view text) override;
    char GetChar() override;
    void HideInTrace(std::string_view secret) override;

    // Bytes that PutString accepted and the system has not taken yet.
    qint64 BytesToWrite() const { return Waiting_; }

    const PortMap& Ports() const { return Ports_; }
    void SetWording(PortWording wording) { Wording_ = std::move(wording); }
    // Where the serial ports present come from when messages name them:
    // zivive::PresentPorts, unless given another source (an empty one puts
    // that back).
    using PresentPortsSource = std::function<std::vector<PresentPort>()>;
    void SetPresentPorts(PresentPortsSource source) {
        PresentPorts_ = source ? std::move(source) : zivive::PresentPorts;
    }
    // The device that the current entry opens.
    QString DeviceName() const { return QString::fromStdString(Ports_.Device(ComNumber_)); }
    // For a run on entry `number` that ended as `failure`: the advice to use
    // a USB adapter that is present, when the entry opened a port of the PC
    // that did not answer (see zivive::AdapterHint); else empty.
    QString AdapterHint(int number, const FailureReason& failure) const;

  signals:
    // `Count` received bytes are waiting; GetChar takes them one at a time.
    void TriggerAvail(zivive::ComPort* CP, quint16 Count);
    // The open port lost its device (adapter pulled out, far end closed); once
    // per opening. The port stays open until Close.
    void DeviceLost(const QString& message);

  private:
    void OpenLine();
    // Opens the adapter's own descriptor of `device`, checks that it is a
    // serial line and locks it; throws when it is not, or is held. -1 when the
    // system refuses the open: QSerialPort then tells why.
    int ClaimLine(const QString& device);
    void CloseLine();
    // Hands `size` bytes to the line; how many it is done with (a refused
    // send is dropped, and the line reported lost from the event loop).
    std::size_t Send(const char* data, std::size_t size);
    void SendWaiting();
    void DropWaiting();
    void DataArrived();
    void PortError(QSerialPort::SerialPortError error);
    // Reports the loss of the device once per opening.
    void Lose(const QString& reason);
    void WatchHangUp();
    void CheckHangUp();
    // The current port as messages name it.
    QString Describe() const;
    // Why the current entry did not open `device`, as the core words it.
    QString FailureMessage(const QString& device, const OpenFailure& failure,
                           bool withPresent = true) const;

    // The trace: one message of the category "zivive.serial", at `time`.
    void Trace(const QTime& time, const QString& what) const;
    void TraceSent(std::string_view text);
    void TraceReceived(char byte);
    // Traces the bytes received and not traced yet.
    void TraceReceivedSoFar();

    PortMap Ports_;
    PortWording Wording_;
    PresentPortsSource PresentPorts_ = zivive::PresentPorts;
    QSerialPort* Port_;
    std::uint16_t ComNumber_ = 0;
    bool Lost_ = false;
    // Counts the openings, so that a late report belongs to its own.
    quint64 Openings_ = 0;
    // The adapter's own descriptor of the open line: it holds the lock,
    // carries what is sent and shows a hang-up.
    int Line_ = -1;
    QSocketNotifier* HangUp_ = nullptr;
    QSocketNotifier* Writable_ = nullptr;
    // What the line has not taken yet, at the front; wiped as it goes out.
    std::array<char, OutSize> Out_{};
    qint64 Waiting_ = 0;
    // What the trace shows of each direction, and of the received bytes
    // not traced yet: a burst of them is one message, sent once the line
    // has been quiet for a moment.
    TraceMask SentTrace_{TraceMask::Side::Sent};
    TraceMask ReceivedTrace_{TraceMask::Side::Received};
    std::string ReceivedShown_;
    QTime ReceivedSince_;
    QTimer* ReceivedQuiet_;
};

} // namespace zivive
